// The map's points of interest for the Gateway edition: names and world positions (centimetres).
// The zones (sanctuaries, migration routes, patrol zones) come from the one zone table that the heads-up
// mini-map draws as well; the other entries are laid out by a seeded generator, so every build and every page
// start makes the same entries.

import { ZONE_ENTRIES, type ZoneDefinition } from '../shared/geometry';

export interface PoiEntry {
  name: string;
  category: string;
  group: string;
  x: number;
  y: number;
  species?: string;
  foodSubgroup?: string;
  zoneDefinition?: ZoneDefinition;
}

export interface PoiTable {
  meta: {
    mapVersion: string;
    fetchedAt: string;
    count: number;
    countsByGroup: Record<string, number>;
    zoneNote: string;
    provenance: string;
  };
  entries: PoiEntry[];
}

/** Extent of the table's points (world centimetres). */
export const POI_BOUNDS = { minX: -515000, maxX: 435924.62, minY: -437000, maxY: 582000 } as const;

function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SEED = 0x9a7e_2104;
let random = seeded(SEED);
const between = (lo: number, hi: number) => lo + random() * (hi - lo);
/** A point well inside the table's extent, to whole centimetres. */
function point(): { x: number; y: number } {
  return {
    x: Math.round(between(POI_BOUNDS.minX + 5000, POI_BOUNDS.maxX - 5000)),
    y: Math.round(between(POI_BOUNDS.minY + 5000, POI_BOUNDS.maxY - 5000)),
  };
}

const WATER_PONDS = [
  'Axe Pond', 'Reed Pond', 'Heron Pond', 'Lily Pond', 'Mirror Pond', 'Otter Pond', 'Crooked River', 'Pine Run',
  'Silver River', 'Long Lake', 'Glimmer Lake', 'Marsh Pool', 'Deep Pool', 'Kingfisher Rest', 'Stillwater',
  'Bone Creek', 'Tanner Creek', 'Willow Creek', 'Ash Brook', 'Fern Brook', 'Amber Spring', 'Bitterwater Spring',
  'Hidden Spring', 'Twin Hollows', 'North Lagoon', 'South Lagoon', 'Frog Pond', 'Site C14(Derelict Base)', 'gate J16',
  'Riverbank Drift', 'Clearwater Pond',
  // A second pond of the same name.
  'Reed Pond',
];
const WATERFALLS = ['Ivy Falls', 'Mossback Falls'];
const AREAS = [
  'Northern Highlands', 'Eastern Plains', 'Western Wilds', 'Southern Marshes', 'Central Basin', 'Red Canyons',
  'Pale Dunes', 'Frostvale', 'Greymantle Pass', 'Cinder Flats', 'Fallow Reach', 'Vale of Reeds', 'Thornwall',
  'Deadfall Ridge', 'Rust Canyon', 'Shale Terrace', 'Crane Marsh', 'Foxglove Meadow', 'Juniper Point',
  'Kestrel Cliffs', 'Oakheart', 'Sunken Road', 'Yew Grove', 'Zephyr Gap',
];
const LANDMARK_FIRST = ['Broken', 'Elder', 'Hollow', 'Iron', 'Lantern', 'Raven', 'Silent', 'Twin', 'Old', 'Black', 'Grey'];
const LANDMARK_SECOND = ['Spire', 'Stones', 'Tower', 'Gate', 'Bridge', 'Arch', 'Cairn', 'Watch', 'Mill', 'Ruin', 'Pillar'];
const CAVES_SURFACE = [
  'Wolf Den Cave', 'Bat Hollow', 'Echo Cave', 'Bear Cave', 'Moss Cave', 'Split Rock Cave', 'Fox Burrow Cave',
  'Shadow Cave', 'Crystal Cave',
];
const CAVES_UNDERWATER = ['Sunken Grotto', 'Drowned Cave'];

const FOOD_SPECIES: ReadonlyArray<[string, number, string]> = [
  ['Boar', 62, 'terrestrial_prey'], ['Chicken', 40, 'terrestrial_prey'], ['Deer', 86, 'terrestrial_prey'],
  ['Goat', 17, 'terrestrial_prey'], ['Rabbit', 23, 'terrestrial_prey'], ['Taco', 29, 'terrestrial_prey'],
  ['Galli', 3, 'terrestrial_prey'], ['Fish', 64, 'aquatic'], ['Crab', 46, 'aquatic'], ['Frog', 11, 'aquatic'],
  ['Turtle', 53, 'aquatic'], ['Ash', 3, 'fruits'], ['Banana', 3, 'fruits'], ['Coconut', 6, 'fruits'],
  ['Jackfruit', 4, 'fruits'], ['Mango', 5, 'fruits'], ['Melon', 16, 'fruits'], ['Orange', 6, 'fruits'],
  ['Papaya', 8, 'fruits'], ['Pumpkin', 6, 'fruits'], ['RedCurrant', 7, 'fruits'], ['Brazilnuts', 2, 'nuts'],
  ['Cashew', 7, 'nuts'], ['Potato', 10, 'vegetables'], ['Radish', 6, 'vegetables'], ['Fireweed', 10, 'flowers'],
  ['Marigold', 14, 'flowers'], ['PotatoVine', 6, 'flowers'], ['Sumac', 17, 'flowers'], ['Sunchoke', 5, 'flowers'],
  ['Trillium', 9, 'flowers'], ['Agave', 12, 'other_plants'], ['AzureApol', 14, 'other_plants'],
  ['CrimApol', 37, 'other_plants'], ['Fiddlehead', 6, 'other_plants'], ['VioletApol', 6, 'other_plants'],
  ['Chanterelle', 7, 'mushrooms'], ['Russula', 18, 'mushrooms'], ['Gastro', 168, 'earthworks'],
];

function at(name: string, category: string, group: string, fixed?: { x: number; y: number }): PoiEntry {
  const p = fixed ?? point();
  return { name, category, group, x: p.x, y: p.y };
}

/** Lays the table out afresh; the same entries every time. */
export function buildPoiEntries(): PoiEntry[] {
  random = seeded(SEED);
  const entries: PoiEntry[] = [];

  // The zones, in the zone table's order: sanctuaries, migration routes, patrol zones.
  for (const zone of ZONE_ENTRIES) {
    const { name, category, group, x, y, zoneDefinition } = zone;
    entries.push({ name, category, group, x, y, zoneDefinition });
  }

  // Water; the westernmost point of the table is a pond. Water that lies in a zone carries the zone's name and
  // sits at the zone's point: two sanctuaries have their pools, two migration routes follow a river.
  WATER_PONDS.forEach((name, i) => {
    const zone = ZONE_ENTRIES.find((z) => z.name === name);
    const fixed = i === 0 ? { x: POI_BOUNDS.minX, y: -340391 } : zone && { x: zone.x, y: zone.y };
    entries.push(at(name, 'drinking_water_river_pond', 'water', fixed));
  });
  for (const name of WATERFALLS) entries.push(at(name, 'drinking_water_waterfall', 'water'));

  for (const name of AREAS) entries.push(at(name, 'areas', 'areas'));

  // Landmarks: the Central Dome, then names from two word lists; the southernmost point is a landmark.
  entries.push(at('Central Dome(Hexagon)', 'landmarks_surface', 'landmarks', { x: 104000, y: -43000 }));
  for (let i = 0; i < 43; i += 1) {
    const name = `${LANDMARK_FIRST[i % LANDMARK_FIRST.length]} ${LANDMARK_SECOND[(i * 7 + Math.floor(i / 11)) % LANDMARK_SECOND.length]}`;
    const fixed = i === 0 ? { x: POI_BOUNDS.maxX, y: 120000 } : undefined;
    entries.push(at(name, 'landmarks_surface', 'landmarks', fixed));
  }
  entries.push(at('Mount Greymantle', 'mountains', 'landmarks'));

  CAVES_SURFACE.forEach((name, i) => {
    const fixed = i === 0 ? { x: -205000, y: POI_BOUNDS.minY } : undefined;
    entries.push(at(name, 'caves_surface', 'caves', fixed));
  });
  for (const name of CAVES_UNDERWATER) entries.push(at(name, 'caves_underwater', 'caves'));
  for (let i = 1; i <= 3; i += 1) entries.push(at(`Cave Exit Up ${i}`, 'cave_exits_up', 'caves'));
  for (let i = 1; i <= 4; i += 1) entries.push(at(`Cave Exit Down ${i}`, 'cave_exits_down', 'caves'));

  // Salt licks and air currents are named after their kind; the easternmost point is a salt lick.
  for (let i = 0; i < 26; i += 1) {
    const name = i === 0 ? 'Great Salt Lick' : 'Salt Lick';
    entries.push(at(name, 'salt_licks', 'salt_licks', i === 1 ? { x: 12000, y: POI_BOUNDS.maxY } : undefined));
  }
  for (let i = 0; i < 32; i += 1) entries.push(at(i === 0 ? 'Cliff Current' : 'Air Current', 'air_currents', 'air'));
  for (let i = 0; i < 21; i += 1) entries.push(at('Updraft', 'updrafts', 'air'));
  for (let i = 1; i <= 23; i += 1) entries.push(at(`Wallow ${i}`, 'wallows', 'wallows'));

  for (const [species, count, foodSubgroup] of FOOD_SPECIES) {
    const category = `food_${species.toLowerCase()}`;
    for (let i = 1; i <= count; i += 1) {
      const fixed = species === 'Boar' && i === 1 ? { x: -415000, y: 300000 } : undefined;
      entries.push({ ...at(`${species} ${i}`, category, 'food', fixed), species, foodSubgroup });
    }
  }
  return entries;
}

function countBy(entries: readonly PoiEntry[], key: (e: PoiEntry) => string): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const e of entries) counts[key(e)] = (counts[key(e)] ?? 0) + 1;
  return counts;
}

const ENTRIES = buildPoiEntries();

export const POI_TABLE: PoiTable = {
  meta: {
    mapVersion: 'Gateway_v0.21',
    fetchedAt: '2026-01-01T00:00:00Z',
    count: ENTRIES.length,
    countsByGroup: countBy(ENTRIES, (e) => e.group),
    zoneNote:
      'Ellipse radii are map units (10 m) with the rotation in degrees; rings are world points in centimetres.',
    provenance: 'Laid out for the Gateway edition of the map; positions are world centimetres.',
  },
  entries: ENTRIES,
};

export function countEntriesBy(entries: readonly PoiEntry[], key: (e: PoiEntry) => string): Record<string, number> {
  return countBy(entries, key);
}
