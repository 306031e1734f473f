// The named places of "/minimap-places.json": a fixed list of names, each set in the generated world on ground
// that fits it (a pond on a lake, a ford on a river, a ridge in the hills, a watch in a village), so the list
// agrees with the map and with the points of interest of the same names.

import { cellToWorld, makePicker, spotToWorld } from './sites.mjs';
import { lakeNameSpot, lakesByName } from './water-names.mjs';
import { GW, makeWorld, ZONE_VILLAGES } from './world.mjs';
import { distanceToZone, zoneNamedAfter, zoneWorldRings } from './zones.mjs';

/** A place that a zone is named after lies in the zone or this close to it (world centimetres: 80 m). */
export const ZONE_BORDER = 8000;

export const PLACE_BOUNDS = { minX: -515000, maxX: 409000, minY: -393000, maxY: 545000 };
export const PLACE_COUNT = 76;

const NAMES = [
  'Axe Pond', 'Ashen Ford', 'Bitterwater Spring', "Black Rook's Hollow", 'Bone Creek', 'Bracken Rise',
  'Broken Spire', 'Cairn of Nine', 'Cinder Flats', 'Cold Hearth', 'Crane Marsh', "Crow's Landing",
  'Deadfall Ridge', 'Deepmoss Glade', 'Dry Gulch', 'Dunmere', 'East Watch', 'Elder Stones', 'Emberfall',
  'Fallow Reach', 'Fenwick Bog', 'Flint Quarry', 'Foxglove Meadow', 'Frostvale', 'Gallows Hill',
  'Glimmer Lake', 'Greymantle Pass', 'Hare Warren', 'Hollow Oak', 'Horn Bluff', 'Iron Gate', 'Ivy Falls',
  'Jackal Run', 'Juniper Point', 'Kestrel Cliffs', 'Kingfisher Pool', 'Lantern Rock', 'Long Barrow',
  'Lower Saltpan', 'Mire of Echoes', 'Mossback Falls', 'North Cairn', 'Oakheart', 'Old Mill Run',
  'Otter Bend', 'Pale Dunes', 'Pike Shallows', 'Quarry Steps', 'Raven Perch', 'Red Clay Basin',
  'Rook Island', 'Rust Canyon', 'Saltlick Hollow', 'Shale Terrace', "Shepherd's Rest", 'Silver Run',
  'Sloe Thicket', 'South Ford', 'Stag Clearing', 'Stillwater', 'Stone Circle', 'Sunken Road',
  'Tanner Creek', 'Thistle Down', 'Thornwall', 'Three Sisters', 'Twin Pines', 'Upper Saltpan',
  'Vale of Reeds', 'Vulture Roost', 'West Watch', 'Whispering Sinkhole', 'Willow Bend', 'Wolf Den',
  'Yew Grove', 'Zephyr Gap',
];

/** The ground each name asks for (see `groundKinds`). */
export const PLACE_GROUND = {
  'Axe Pond': 'lake', 'Glimmer Lake': 'lake', 'Stillwater': 'lake', 'Kingfisher Pool': 'lake', 'Pike Shallows': 'lake',
  'Bone Creek': 'river', 'Tanner Creek': 'river', 'Old Mill Run': 'river', 'Otter Bend': 'river', 'Silver Run': 'river',
  'Willow Bend': 'river', 'Ashen Ford': 'river', 'South Ford': 'river', 'Bitterwater Spring': 'spring',
  'Ivy Falls': 'waterfall', 'Mossback Falls': 'waterfall',
  'Crane Marsh': 'shore', 'Fenwick Bog': 'shore', 'Mire of Echoes': 'shore', 'Vale of Reeds': 'shore',
  "Crow's Landing": 'coast', 'Juniper Point': 'coast', 'Kestrel Cliffs': 'coast', 'Lower Saltpan': 'coast',
  'Upper Saltpan': 'coast', 'Pale Dunes': 'land', 'Rook Island': 'island',
  'Bracken Rise': 'hills', 'Deadfall Ridge': 'hills', 'Gallows Hill': 'hills', 'Horn Bluff': 'hills', 'North Cairn': 'hills',
  'Raven Perch': 'hills', 'Vulture Roost': 'hills', 'Shale Terrace': 'hills', 'Quarry Steps': 'quarry', 'Flint Quarry': 'quarry',
  'Rust Canyon': 'land', 'Three Sisters': 'hills', 'Broken Spire': 'hills', 'Lantern Rock': 'hills', 'Cairn of Nine': 'hills',
  'Whispering Sinkhole': 'hills', 'Frostvale': 'hills', 'Zephyr Gap': 'hills', 'Greymantle Pass': 'hills',
  'Deepmoss Glade': 'forest', 'Hollow Oak': 'forest', 'Oakheart': 'forest', 'Sloe Thicket': 'forest', 'Twin Pines': 'forest',
  'Yew Grove': 'forest', 'Wolf Den': 'forest', "Black Rook's Hollow": 'forest', 'Stag Clearing': 'forest',
  'Foxglove Meadow': 'open', 'Cinder Flats': 'open', 'Dry Gulch': 'land', 'Fallow Reach': 'open', 'Hare Warren': 'open',
  'Jackal Run': 'open', 'Red Clay Basin': 'open', 'Thistle Down': 'open', 'Saltlick Hollow': 'open', 'Long Barrow': 'open',
  'Elder Stones': 'open', 'Stone Circle': 'open',
  'Dunmere': 'settlement', 'Cold Hearth': 'settlement', "Shepherd's Rest": 'settlement', 'Iron Gate': 'settlement',
  'Thornwall': 'settlement', 'East Watch': 'settlement', 'West Watch': 'settlement', 'Emberfall': 'settlement',
  'Sunken Road': 'road',
};

/** Alphabetical by letters first: case, blanks and punctuation are ignored. */
export const placeCollator = new Intl.Collator('en', { sensitivity: 'base', ignorePunctuation: true, numeric: false });

/** Names that say where on the map they lie: north is the top of the map image, east its right. */
const HEADING = {
  'North Cairn': (i, j, w, h) => j < h * 0.4,
  'South Ford': (i, j, w, h) => j > h * 0.55,
};

/** Places set by hand: they stay where they are whatever else changes. */
const FIXED = { 'Axe Pond': { x: -103643, y: -340391 } };

/** A test of grid cells: in the zone or within `ZONE_BORDER` of it. */
function nearZone(zone) {
  const points = zoneWorldRings(zone).flat();
  const minX = Math.min(...points.map((p) => p[0])) - ZONE_BORDER;
  const maxX = Math.max(...points.map((p) => p[0])) + ZONE_BORDER;
  const minY = Math.min(...points.map((p) => p[1])) - ZONE_BORDER;
  const maxY = Math.max(...points.map((p) => p[1])) + ZONE_BORDER;
  return (i, j) => {
    const { x, y } = cellToWorld(j * GW + i);
    return x >= minX && x <= maxX && y >= minY && y <= maxY && distanceToZone(zone, x, y) <= ZONE_BORDER;
  };
}

let made = null;

export function makePlaces() {
  if (made) return made.map((p) => ({ ...p }));
  if (NAMES.length !== PLACE_COUNT || new Set(NAMES).size !== PLACE_COUNT) {
    throw new Error(`place list must hold ${PLACE_COUNT} different names`);
  }
  for (const name of NAMES) if (!PLACE_GROUND[name]) throw new Error(`place ${name} has no ground kind`);
  const world = makeWorld();
  const picker = makePicker(world, 0x6a7e, PLACE_BOUNDS);
  const place = (name, k) => ({ name, ...spotToWorld(world, k) });
  const places = [];
  // Villages: those a zone watches over stand in their zones; of the others, the westernmost is West Watch and the
  // rest take their names from west to east.
  for (const s of world.settlements) if (s.name) places.push(place(s.name, s.cell));
  const villages = world.settlements.filter((s) => !s.name).sort((a, b) => a.px - b.px);
  const villageNames = NAMES.filter((n) => PLACE_GROUND[n] === 'settlement' && n !== 'West Watch' && !ZONE_VILLAGES.includes(n));
  if (villages.length < villageNames.length + 1) throw new Error('the generated world has too few villages for the place names');
  places.push(place('West Watch', villages[0].cell));
  villageNames.forEach((n, i) => places.push(place(n, villages[1 + i].cell)));
  const lakes = lakesByName(world);
  for (const name of NAMES) {
    const ground = PLACE_GROUND[name];
    if (ground === 'settlement') continue;
    if (FIXED[name]) {
      places.push({ name, ...FIXED[name] });
      continue;
    }
    if (lakes.has(name)) {
      // The middle of its own lake, or where its name has room.
      const k = lakeNameSpot(world, lakes.get(name)[0], picker.cells(ground), name);
      places.push(place(name, k));
      continue;
    }
    const heading = HEADING[name];
    const zone = zoneNamedAfter(name);
    const near = zone ? nearZone(zone) : () => true;
    const where = (i, j) => near(i, j) && (!heading || heading(i, j, GW, world.terrain.length / GW));
    places.push(place(name, picker.pick(ground, { spacing: zone ? 0 : 60, spacingKey: 'places', where })));
  }
  made = places.sort((a, b) => placeCollator.compare(a.name, b.name));
  return made.map((p) => ({ ...p }));
}
