// The map page's points of interest (all but the zones, which the page takes from its shared zone table), set in
// the generated world on ground that fits each category: water on lakes, rivers and the coast's shallows, caves
// and air currents in the hills, salt licks on open ground, wallows by the water, fish in it. A point that shares
// its name with a named place stands on that place. Written at build time into "generated/poi-entries.json".

import { makePicker, spotToWorld } from './sites.mjs';
import { makePlaces } from './places.mjs';
import { lakeNameSpot, lakesByName } from './water-names.mjs';
import { labelRect, overlaps } from './label-room.mjs';
import { BIG_LAKE } from './world.mjs';
import { CELL, cellOfWorld, GW, imageToWorld, LAND, makeWorld } from './world.mjs';
import { worldToImage } from './map-layout.mjs';
import { ZONE_ENTRIES, zoneMiddle } from './zones.mjs';

/** Extent of the table's points (world centimetres): four points lie on its edges. */
export const POI_BOUNDS = { minX: -515000, maxX: 435924.62, minY: -437000, maxY: 582000 };
/** Every other point keeps this far inside. */
const INSIDE = 5000;

const WATER_PONDS = [
  'Axe Pond', 'Reed Pond', 'Heron Pond', 'Lily Pond', 'Mirror Pond', 'Otter Pond', 'Pike Shallows', 'Pine Run',
  'Kingfisher Pool', 'Long Lake', 'Glimmer Lake', 'Marsh Pool', 'Deep Pool', 'Kingfisher Rest', 'Stillwater',
  'Bone Creek', 'Tanner Creek', 'Willow Creek', 'Ash Brook', 'Fern Brook', 'Amber Spring', 'Bitterwater Spring',
  'Hidden Spring', 'Twin Hollows', 'North Lagoon', 'South Lagoon', 'Frog Pond', 'Site C14(Derelict Base)', 'gate J16',
  'Riverbank Drift', 'Clearwater Pond',
  // A second spot on the same pond.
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

/** Species, count, food subgroup and the ground it is found on. */
const FOOD_SPECIES = [
  ['Boar', 62, 'terrestrial_prey', 'forest'], ['Chicken', 40, 'terrestrial_prey', 'open'], ['Deer', 86, 'terrestrial_prey', 'land'],
  ['Goat', 17, 'terrestrial_prey', 'hills'], ['Rabbit', 23, 'terrestrial_prey', 'open'], ['Taco', 29, 'terrestrial_prey', 'open'],
  ['Galli', 3, 'terrestrial_prey', 'open'], ['Fish', 64, 'aquatic', 'water'], ['Crab', 46, 'aquatic', 'coast'],
  ['Frog', 11, 'aquatic', 'shore'], ['Turtle', 53, 'aquatic', 'shore'], ['Ash', 3, 'fruits', 'forest'],
  ['Banana', 3, 'fruits', 'forest'], ['Coconut', 6, 'fruits', 'coast'], ['Jackfruit', 4, 'fruits', 'forest'],
  ['Mango', 5, 'fruits', 'open'], ['Melon', 16, 'fruits', 'open'], ['Orange', 6, 'fruits', 'open'], ['Papaya', 8, 'fruits', 'open'],
  ['Pumpkin', 6, 'fruits', 'open'], ['RedCurrant', 7, 'fruits', 'forest'], ['Brazilnuts', 2, 'nuts', 'forest'],
  ['Cashew', 7, 'nuts', 'forest'], ['Potato', 10, 'vegetables', 'open'], ['Radish', 6, 'vegetables', 'open'],
  ['Fireweed', 10, 'flowers', 'open'], ['Marigold', 14, 'flowers', 'open'], ['PotatoVine', 6, 'flowers', 'open'],
  ['Sumac', 17, 'flowers', 'open'], ['Sunchoke', 5, 'flowers', 'open'], ['Trillium', 9, 'flowers', 'forest'],
  ['Agave', 12, 'other_plants', 'open'], ['AzureApol', 14, 'other_plants', 'land'], ['CrimApol', 37, 'other_plants', 'land'],
  ['Fiddlehead', 6, 'other_plants', 'forest'], ['VioletApol', 6, 'other_plants', 'land'], ['Chanterelle', 7, 'mushrooms', 'forest'],
  ['Russula', 18, 'mushrooms', 'forest'], ['Gastro', 168, 'earthworks', 'land'],
];

/** The ground a water name that names no lake asks for: every lake has a name of its own (`lakesByName`). */
function waterGround(name) {
  if (/lagoon/i.test(name)) return 'lagoon';
  if (/spring/i.test(name)) return 'spring';
  return 'river';
}

/** Area names that say where they lie (north is the top of the map image) and the ground they cover. */
const AREA_GROUND = {
  'Northern Highlands': ['hills', (i, j, h) => j < h * 0.45],
  'Eastern Plains': ['open', (i) => i > GW * 0.6],
  'Western Wilds': ['forest', (i) => i < GW * 0.4],
  'Southern Marshes': ['shore', (i, j, h) => j > h * 0.55],
  'Central Basin': ['land', (i, j, h) => Math.abs(i - GW / 2) < GW * 0.15 && Math.abs(j - h / 2) < h * 0.15],
  'Red Canyons': ['hills', () => true],
};

/** The groups whose names the map's opening view shows, with the tier of a name's label. */
const LABELLED_AT_OPENING = {
  water: (name) => (/^(site|gate|broken|storage)\s+[a-z]\d{1,2}\b/i.test(name) ? 'feature' : 'place'),
  landmarks: () => 'feature',
  caves: () => 'feature',
};

/** `count` of the sites, each as far as can be from those chosen before (the first is the first site). */
function spreadOut(sites, count) {
  const chosen = sites.slice(0, 1);
  while (chosen.length < count && chosen.length < sites.length) {
    let best = null;
    let bestD = -1;
    for (const s of sites) {
      const d = Math.min(...chosen.map((c) => Math.hypot(c.px - s.px, c.py - s.py)));
      if (d > bestD) {
        bestD = d;
        best = s;
      }
    }
    chosen.push(best);
  }
  return chosen;
}

let made = null;

/** The table's entries apart from the zones, in table order; the same at every run. */
export function makePoiEntries() {
  if (made) return made.map((e) => ({ ...e }));
  const world = makeWorld();
  const inner = { minX: POI_BOUNDS.minX + INSIDE, maxX: POI_BOUNDS.maxX - INSIDE, minY: POI_BOUNDS.minY + INSIDE, maxY: POI_BOUNDS.maxY - INSIDE };
  const picker = makePicker(world, 0x9a7e2104, inner);
  // Edge points take their cell by row or column and then sit exactly on the edge.
  const edges = makePicker(world, 0x9a7e2105, { minX: -Infinity, maxX: Infinity, minY: -Infinity, maxY: Infinity });
  const places = new Map(makePlaces().map((p) => [p.name, p]));
  const height = world.terrain.length / GW;
  const entries = [];
  const at = (name, category, group, k) => ({ name, category, group, ...spotToWorld(world, k) });
  /** A point of the ground, on the named place of the same name when that place stands on such ground. */
  const spot = (name, category, group, ground, options = {}) => {
    const labelled = LABELLED_AT_OPENING[group];
    const where = labelled ? clearOfLakeNames(name, labelled(name), options.where) : options.where;
    const place = places.get(name);
    if (place) {
      const k = cellOfWorld(place.x, place.y);
      if (k >= 0 && picker.kinds[ground](k) && (!where || where(k % GW, Math.floor(k / GW)))) return { name, category, group, x: place.x, y: place.y };
    }
    return at(name, category, group, picker.pick(ground, { spacingKey: group, ...options, where }));
  };
  /** A point of the ground on one edge of the table's extent: `x` or `y` fixed to the edge. */
  const onEdge = (name, category, group, ground, edge) => {
    const { px, py } = worldToImage(edge.x ?? 0, edge.y ?? 0);
    const line = edge.x !== undefined ? (i, j) => j === Math.floor(py / CELL) : (i) => i === Math.floor(px / CELL);
    const k = edges.pick(ground, { where: line });
    const p = spotToWorld(world, k);
    return { name, category, group, x: edge.x ?? p.x, y: edge.y ?? p.y };
  };

  // Water: the northern and southern lagoons lie on the table's top and bottom edges; a lake's name stands on its
  // own lake (the named place's spot, or where `lakeNameSpot` puts it).
  const lakes = lakesByName(world);
  const lakeNameAt = new Map();
  for (const [name, [id]] of lakes) {
    const place = places.get(name);
    lakeNameAt.set(name, place ? { x: place.x, y: place.y } : spotToWorld(world, lakeNameSpot(world, id, picker.cells('lake'), name)));
  }
  // The big lakes' names show in the map's opening view: no other name that the view shows there overlaps them.
  const bigLakeNames = [...lakes]
    .filter(([, [id]]) => world.lakes[id].length >= BIG_LAKE)
    .map(([name]) => {
      const { px, py } = worldToImage(lakeNameAt.get(name).x, lakeNameAt.get(name).y);
      return { name, rect: labelRect(name, 'place', px, py) };
    });
  // (A second entry of a lake's name carries no label of its own.)
  const clearOfLakeNames = (name, tier, where = () => true) => (i, j) => {
    if (!where(i, j)) return false;
    const own = labelRect(name, tier, (i + 0.5) * CELL, (j + 0.5) * CELL);
    return !bigLakeNames.some((r) => r.name !== name && overlaps(r.rect, own));
  };
  const lakeNamesSeen = new Map();
  for (const name of WATER_PONDS) {
    const category = 'drinking_water_river_pond';
    if (name === 'North Lagoon') entries.push(onEdge(name, category, 'water', 'lagoon', { x: POI_BOUNDS.minX }));
    else if (name === 'South Lagoon') entries.push(onEdge(name, category, 'water', 'lagoon', { x: POI_BOUNDS.maxX }));
    else if (lakes.has(name)) {
      const nth = lakeNamesSeen.get(name) ?? 0;
      lakeNamesSeen.set(name, nth + 1);
      const [id] = lakes.get(name);
      if (nth === 0) entries.push({ name, category, group: 'water', ...lakeNameAt.get(name) });
      // A second entry of the name: elsewhere on the same lake.
      else entries.push(spot(name, category, 'water', 'lake', { spacing: 8, spacingKey: name, where: (i, j) => world.lakeId[j * GW + i] === id }));
    } else if (ZONE_ENTRIES.some((z) => z.name === name)) {
      // Water named like a zone is the water nearest that zone.
      const { x, y } = zoneMiddle(ZONE_ENTRIES.find((z) => z.name === name));
      entries.push(at(name, category, 'water', picker.nearest(waterGround(name), x, y)));
    } else entries.push(spot(name, category, 'water', waterGround(name), { spacing: 25 }));
  }
  for (const name of WATERFALLS) entries.push(spot(name, 'drinking_water_waterfall', 'water', 'waterfall', { spacing: 40 }));

  for (const name of AREAS) {
    const [ground, where] = AREA_GROUND[name] ?? ['land', () => true];
    entries.push(spot(name, 'areas', 'areas', ground, { spacing: 60, where: (i, j) => where(i, j, height) }));
  }

  // Landmarks: the Central Dome, then names from two word lists; the westernmost and easternmost points of the
  // table are landmarks.
  // Bridges stand where roads cross rivers, mills on river banks.
  entries.push({ name: 'Central Dome(Hexagon)', category: 'landmarks_surface', group: 'landmarks', x: 104000, y: -43000 });
  const bridges = spreadOut(world.bridges, 4);
  for (let i = 0; i < 43; i += 1) {
    const name = `${LANDMARK_FIRST[i % LANDMARK_FIRST.length]} ${LANDMARK_SECOND[(i * 7 + Math.floor(i / 11)) % LANDMARK_SECOND.length]}`;
    if (i === 1) entries.push(onEdge(name, 'landmarks_surface', 'landmarks', 'land', { y: POI_BOUNDS.minY }));
    else if (i === 2) entries.push(onEdge(name, 'landmarks_surface', 'landmarks', 'land', { y: POI_BOUNDS.maxY }));
    else if (name.endsWith(' Bridge')) {
      const bridge = bridges.shift();
      if (!bridge) throw new Error(`the generated world has too few bridges for ${name}`);
      const { x, y } = imageToWorld(bridge.px, bridge.py);
      entries.push({ name, category: 'landmarks_surface', group: 'landmarks', x: Math.round(x), y: Math.round(y) });
    } else if (name.endsWith(' Mill')) entries.push(spot(name, 'landmarks_surface', 'landmarks', 'mill', { spacing: 35, spacingKey: 'landmarks' }));
    else entries.push(spot(name, 'landmarks_surface', 'landmarks', 'land', { spacing: 35 }));
  }
  // The mountain is the highest ground of the world.
  let peak = -1;
  for (let k = 0; k < world.terrain.length; k += 1) if (world.terrain[k] === LAND && (peak < 0 || world.elevation[k] > world.elevation[peak])) peak = k;
  entries.push(at('Mount Greymantle', 'mountains', 'landmarks', peak));

  for (const name of CAVES_SURFACE) entries.push(spot(name, 'caves_surface', 'caves', 'hills', { spacing: 40 }));
  for (const name of CAVES_UNDERWATER) entries.push(spot(name, 'caves_underwater', 'caves', 'lake', { spacing: 40 }));
  for (let i = 1; i <= 3; i += 1) entries.push(spot(`Cave Exit Up ${i}`, 'cave_exits_up', 'caves', 'hills', { spacing: 40 }));
  for (let i = 1; i <= 4; i += 1) entries.push(spot(`Cave Exit Down ${i}`, 'cave_exits_down', 'caves', 'hills', { spacing: 40 }));

  for (let i = 0; i < 26; i += 1) entries.push(spot(i === 0 ? 'Great Salt Lick' : 'Salt Lick', 'salt_licks', 'salt_licks', 'open', { spacing: 40 }));
  for (let i = 0; i < 32; i += 1) entries.push(spot(i === 0 ? 'Cliff Current' : 'Air Current', 'air_currents', 'air', 'hills', { spacing: 25 }));
  for (let i = 0; i < 21; i += 1) entries.push(spot('Updraft', 'updrafts', 'air', 'hills', { spacing: 25 }));
  for (let i = 1; i <= 23; i += 1) entries.push(spot(`Wallow ${i}`, 'wallows', 'wallows', 'shore', { spacing: 30 }));

  for (const [species, count, foodSubgroup, ground] of FOOD_SPECIES) {
    const category = `food_${species.toLowerCase()}`;
    for (let i = 1; i <= count; i += 1) {
      const entry =
        species === 'Boar' && i === 1
          ? { name: 'Boar 1', category, group: 'food', x: -415000, y: 300000 }
          : spot(`${species} ${i}`, category, 'food', ground, { spacing: 6, spacingKey: category });
      entries.push({ ...entry, species, foodSubgroup });
    }
  }
  made = entries;
  return made.map((e) => ({ ...e }));
}
