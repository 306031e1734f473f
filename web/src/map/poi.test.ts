import { describe, expect, it } from 'vitest';
import {
  ALL_POI_CATEGORIES,
  DEFAULT_ON_POI_CATEGORIES,
  ellipseWorldPoints,
  ZONE_ENTRIES,
  zoneRingsInPercent,
} from '../shared/geometry';
import { latLngToPercent, worldToLatLng } from '../shared/map';
import { placeLabels, TIER_METRICS, widthKey, type LabelCandidate } from './labels';
import { buildPoiEntries, POI_BOUNDS, POI_TABLE, countEntriesBy } from './poi-table';
import {
  checkStateOf,
  chosenPlaceEntries,
  FILTER_STORAGE_KEY,
  labelCandidates,
  markerKindOf,
  readStoredFilter,
  tierOf,
  toggleCategories,
  VIEW_POIS,
  visibleEntries,
  writeStoredFilter,
} from './poi-view';
import { zonePolygons } from './zones';

describe('points-of-interest table', () => {
  const entries = POI_TABLE.entries;

  it('holds 1,111 entries with the counts per group and category', () => {
    expect(entries).toHaveLength(1111);
    expect(POI_TABLE.meta.count).toBe(1111);
    expect(countEntriesBy(entries, (e) => e.group)).toEqual({
      food: 852, air: 53, landmarks: 45, water: 34, salt_licks: 26, areas: 24, wallows: 23, patrol_zones: 19,
      caves: 18, migrations: 10, sanctuaries: 7,
    });
    const byCategory = countEntriesBy(entries, (e) => e.category);
    expect(byCategory).toMatchObject({
      food_boar: 62, food_deer: 86, food_gastro: 168, food_russula: 18, air_currents: 32, updrafts: 21,
      landmarks_surface: 44, mountains: 1, drinking_water_river_pond: 32, drinking_water_waterfall: 2,
      caves_surface: 9, caves_underwater: 2, cave_exits_up: 3, cave_exits_down: 4,
    });
    expect(countEntriesBy(entries.filter((e) => e.foodSubgroup), (e) => e.foodSubgroup!)).toEqual({
      terrestrial_prey: 260, aquatic: 174, earthworks: 168, other_plants: 75, fruits: 64, flowers: 61, mushrooms: 25,
      vegetables: 16, nuts: 9,
    });
    // Every category of the table except the dropped areas is one the filter knows.
    for (const c of Object.keys(byCategory)) if (c !== 'areas') expect(ALL_POI_CATEGORIES).toContain(c);
  });

  it('spans exactly the given bounds and carries the examples', () => {
    const xs = entries.map((e) => e.x);
    const ys = entries.map((e) => e.y);
    expect([Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)]).toEqual([
      POI_BOUNDS.minX, POI_BOUNDS.maxX, POI_BOUNDS.minY, POI_BOUNDS.maxY,
    ]);
    expect(entries).toContainEqual(expect.objectContaining({ name: 'Delta side', x: -18000, y: 228000, zoneDefinition: { kind: 'circle', radii: { rx: 11, ry: 11, rot: 0 } } }));
    expect(entries).toContainEqual(expect.objectContaining({ name: 'Central Dome(Hexagon)', category: 'landmarks_surface', x: 104000, y: -43000 }));
    expect(entries).toContainEqual(expect.objectContaining({ name: 'Boar 1', category: 'food_boar', x: -415000, y: 300000, species: 'Boar', foodSubgroup: 'terrestrial_prey' }));
  });

  it('takes its 36 zones, names, points and shapes, from the shared zone table', () => {
    const zoned = entries.filter((e) => e.zoneDefinition);
    expect(countEntriesBy(zoned, (e) => e.group)).toEqual({ sanctuaries: 7, migrations: 10, patrol_zones: 19 });
    const asZones = zoned.map(({ name, category, group, x, y, zoneDefinition }) => ({ name, category, group, x, y, zoneDefinition }));
    expect(asZones).toEqual(ZONE_ENTRIES);
    // No other entry of the zone groups exists beside them.
    expect(entries.filter((e) => ['sanctuaries', 'migrations', 'patrol_zones'].includes(e.group))).toHaveLength(36);
  });

  it('is the same at every start', () => {
    expect(buildPoiEntries()).toEqual(POI_TABLE.entries);
  });

  it('drops the areas and numbers the rest with map coordinates', () => {
    expect(VIEW_POIS).toHaveLength(1087);
    expect(VIEW_POIS.every((p, i) => p.id === i && p.group !== 'areas')).toBe(true);
    const delta = VIEW_POIS.find((p) => p.name === 'Delta side')!;
    expect(delta.latLng).toEqual(worldToLatLng(-18000, 228000));
  });

  it('has 63 place names among sanctuaries, water, migrations and patrol zones', () => {
    expect(chosenPlaceEntries(VIEW_POIS).size).toBe(63);
  });
});

describe('zone outlines', () => {
  it('turns an ellipse by 90 - rot degrees: rot 0 puts rx along world y', () => {
    const pts = ellipseWorldPoints([0, 0], { rx: 2, ry: 1, rot: 0 });
    expect(pts).toHaveLength(40);
    expect(pts[0][0]).toBeCloseTo(0);
    expect(pts[0][1]).toBeCloseTo(2000);
    expect(pts[10][0]).toBeCloseTo(-1000);
    expect(ellipseWorldPoints([0, 0], { rx: 2, ry: 1, rot: NaN })).toEqual(pts);
    const turned = ellipseWorldPoints([0, 0], { rx: 2, ry: 1, rot: 90 });
    expect(turned[0][0]).toBeCloseTo(2000);
    expect(turned[0][1]).toBeCloseTo(0);
  });

  // What the map draws, turned back into map percent, against the rings of the heads-up mini-map.
  const zoned = VIEW_POIS.filter((p) => p.zoneDefinition);
  const drawn = zoned.flatMap((p) => zonePolygons(p).map((ring) => ({ group: p.group, ring })));
  const minimap = zoneRingsInPercent();
  const inPercent = (ring: [number, number][]) =>
    ring.map(([lat, lng]) => {
      const p = latLngToPercent(lat, lng);
      return [p.xPercent, p.yPercent].map((v) => Math.round(v * 1e6) / 1e6);
    });
  const rounded = (points: [number, number][]) => points.map((q) => q.map((v) => Math.round(v * 1e6) / 1e6));

  it('are the 71 rings of the mini-map, in the same groups and order', () => {
    expect(drawn).toHaveLength(71);
    expect(drawn.map((d) => d.group)).toEqual(minimap.map((r) => r.group));
    expect(drawn.map((d) => d.ring.length)).toEqual(minimap.map((r) => r.points.length));
  });

  it('start with the same ring: the delta sanctuary circle at (66.906 %, 52.778 %)', () => {
    expect(zoned[0].name).toBe('Delta side');
    expect(inPercent(drawn[0].ring)).toEqual(rounded(minimap[0].points));
    expect(inPercent(drawn[0].ring)[0][0]).toBeCloseTo(66.906, 3);
    expect(inPercent(drawn[0].ring)[0][1]).toBeCloseTo(52.778, 3);
  });

  it('lie point for point on the mini-map rings', () => {
    expect(drawn.map((d) => inPercent(d.ring))).toEqual(minimap.map((r) => rounded(r.points)));
  });

  it('an entry without a zone has none', () => {
    expect(zonePolygons(VIEW_POIS.find((p) => p.group === 'landmarks')!)).toEqual([]);
  });
});

describe('visible entries and marker kinds', () => {
  const defaults = new Set(DEFAULT_ON_POI_CATEGORIES);

  it('at the start zoom shows the default groups from -5, and the others only from their zoom', () => {
    const at = (zoom: number, visible: Set<string>) =>
      new Set(visibleEntries(VIEW_POIS, { search: '', visible, zoom }).map((p) => p.group));
    expect(at(-3, defaults)).toEqual(new Set(['sanctuaries', 'migrations', 'patrol_zones', 'landmarks', 'caves', 'water']));
    const all = new Set(ALL_POI_CATEGORIES);
    expect(at(-1.25, all).has('salt_licks')).toBe(false);
    expect(at(-1, all)).toEqual(new Set(['sanctuaries', 'migrations', 'patrol_zones', 'landmarks', 'caves', 'water', 'salt_licks', 'air', 'wallows']));
    expect(at(-0.25, all).has('food')).toBe(false);
    expect(at(0, all).has('food')).toBe(true);
  });

  it('search finds names in any case, whatever the filter and zoom', () => {
    const found = visibleEntries(VIEW_POIS, { search: '  pOnD ', visible: new Set(), zoom: -5 });
    expect(found.length).toBeGreaterThan(3);
    expect(found.every((p) => /pond/i.test(p.name))).toBe(true);
    expect(found.length).toBe(VIEW_POIS.filter((p) => p.name.toLowerCase().includes('pond')).length);
  });

  it.each([
    ['infrastructure', -3, 'circle'],
    ['other', 1, 'circle'],
    ['food', -0.5, 'circle'],
    ['food', 0, 'food-icon'],
    ['water', 1, 'label-only'],
    ['sanctuaries', -5, 'label-only'],
    ['patrol_zones', -5, 'label-only'],
    ['landmarks', -5, 'icon'],
    ['wallows', 0, 'icon'],
  ])('%s at zoom %d draws as %s', (group, zoom, kind) => {
    expect(markerKindOf(group, zoom)).toBe(kind);
  });

  it('labels no food, no repeated salt lick names, and one entry per place name', () => {
    const all = visibleEntries(VIEW_POIS, { search: '', visible: new Set(ALL_POI_CATEGORIES), zoom: 2 });
    const candidates = labelCandidates(all);
    expect(candidates.some((c) => c.group === 'food')).toBe(false);
    expect(candidates.filter((c) => c.name === 'Salt Lick')).toEqual([]);
    expect(candidates.filter((c) => c.name === 'Great Salt Lick')).toHaveLength(1);
    expect(candidates.filter((c) => c.name === 'Reed Pond')).toHaveLength(1);
    // A pool named after its sanctuary leaves the label to the sanctuary; a river named like the migration route
    // along it takes the label, since water comes before migrations, though the route is earlier in the table.
    expect(candidates.filter((c) => c.name === 'Twin Hollows').map((c) => c.group)).toEqual(['sanctuaries']);
    expect(candidates.filter((c) => c.name === 'Pine Run').map((c) => c.group)).toEqual(['water']);
    expect(VIEW_POIS.filter((p) => p.name === 'Pine Run').map((p) => p.group)).toEqual(['migrations', 'water']);
    expect(candidates.find((c) => c.name === 'Site C14(Derelict Base)')?.tier).toBe('feature');
    expect(candidates.find((c) => c.name === 'gate J16')?.tier).toBe('feature');
    expect(candidates.find((c) => c.name === 'Axe Pond')?.tier).toBe('place');
  });
});

describe('label placement', () => {
  const c = (id: number, name: string, group: string, tier: 'place' | 'feature', lat: number, lng: number): LabelCandidate => ({ id, name, group, tier, lat, lng });

  it('uses the tier metrics of the design', () => {
    expect(TIER_METRICS.feature.height).toBeCloseTo(18.2);
    expect(TIER_METRICS.place.height).toBeCloseTo(22.1);
    expect(TIER_METRICS.place.top).toBeCloseTo(-11.05);
    expect(TIER_METRICS.feature.estimate('abcd')).toBeCloseTo(11 + 24.8);
    expect(TIER_METRICS.place.estimate('abcd')).toBeCloseTo(4 + 34.8);
  });

  it('of two overlapping place labels keeps the one whose nearest neighbour is farther away', () => {
    const candidates = [
      c(0, 'Crowded', 'water', 'place', 1000, 1000),
      c(1, 'Near', 'water', 'place', 1000, 1040),
      c(2, 'Lonely', 'water', 'place', 1000, 1100),
      c(3, 'Far away', 'water', 'place', 5000, 5000),
    ];
    // Order: "Far away", "Lonely" (nearest 60), then the tie of "Crowded" and "Near" (40) in table order.
    // "Crowded" fits beside "Lonely"; "Near" overlaps "Crowded" and is dropped.
    const shown = placeLabels(candidates, 0, null);
    expect(shown.has(3)).toBe(true);
    expect(shown.has(2)).toBe(true);
    expect(shown.has(1)).toBe(false);
  });

  it('touching boxes do not overlap; measured widths replace the estimate', () => {
    const widths = new Map([
      [widthKey('feature', 'A'), 20],
      [widthKey('feature', 'B'), 20],
    ]);
    // Half widths of 14 each: centres 28 apart touch exactly.
    const touching = [c(0, 'A', 'caves', 'feature', 0, 0), c(1, 'B', 'caves', 'feature', 0, 28)];
    expect([...placeLabels(touching, 0, widths)].sort()).toEqual([0, 1]);
    const apart = [c(0, 'A', 'caves', 'feature', 0, 0), c(1, 'B', 'caves', 'feature', 0, 27.9)];
    expect(placeLabels(apart, 0, widths).size).toBe(1);
    // Zooming in twice doubles the distances: both fit again.
    expect(placeLabels(apart, 1, widths).size).toBe(2);
  });

  it('a candidate alone in its group comes first; ties keep table order', () => {
    const candidates = [
      c(0, 'Pair one', 'caves', 'feature', 0, 0),
      c(1, 'Pair two', 'caves', 'feature', 0, 1000),
      c(2, 'Solo', 'landmarks', 'feature', 0, 10),
    ];
    const shown = placeLabels(candidates, 0, null);
    expect(shown.has(2)).toBe(true);
    expect(shown.has(0)).toBe(false);
    expect(shown.has(1)).toBe(true);
  });
});

describe('filter set', () => {
  function memory(initial?: string) {
    const data = new Map<string, string>();
    if (initial !== undefined) data.set(FILTER_STORAGE_KEY, initial);
    return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
  }

  it.each([
    ['nothing stored', undefined, DEFAULT_ON_POI_CATEGORIES],
    ['unreadable text', '{oops', DEFAULT_ON_POI_CATEGORIES],
    ['not an array', '{"a":1}', DEFAULT_ON_POI_CATEGORIES],
    ['only unknown names', '["nope"]', DEFAULT_ON_POI_CATEGORIES],
    ['sanctuaries and an unknown name', '["sanctuaries","not-a-category",3]', ['sanctuaries']],
  ])('%s', (_label, stored, expected) => {
    expect([...readStoredFilter(memory(stored))]).toEqual([...expected]);
  });

  it('writes the set and reads it back', () => {
    const s = memory();
    writeStoredFilter(s, new Set(['wallows', 'sanctuaries']));
    expect(JSON.parse(s.data.get(FILTER_STORAGE_KEY)!)).toEqual(['sanctuaries', 'wallows']);
    expect(readStoredFilter(s)).toEqual(new Set(['sanctuaries', 'wallows']));
  });

  it('a group box is on, off or mixed, and turns all on unless all are on', () => {
    const cats = ['a', 'b'];
    expect(checkStateOf(cats, new Set())).toBe('off');
    expect(checkStateOf(cats, new Set(['a']))).toBe('mixed');
    expect(checkStateOf(cats, new Set(['a', 'b', 'c']))).toBe('on');
    expect(toggleCategories(new Set(['a', 'c']), cats)).toEqual(new Set(['a', 'b', 'c']));
    expect(toggleCategories(new Set(['a', 'b', 'c']), cats)).toEqual(new Set(['c']));
  });
});
