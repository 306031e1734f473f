// The named places of "/minimap-places.json": a fixed list of names with positions in game-world units,
// laid out by a seeded generator so that every build makes the same file.

import { isInlandCell, worldToGrid } from './map-layout.mjs';

export const PLACE_BOUNDS = { minX: -515000, maxX: 409000, minY: -393000, maxY: 545000 };
export const PLACE_COUNT = 76;

/** Places whose position is fixed by hand. */
const FIXED = { 'Axe Pond': { x: -103643, y: -340391 } };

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

/** Alphabetical by letters first: case, blanks and punctuation are ignored. */
export const placeCollator = new Intl.Collator('en', { sensitivity: 'base', ignorePunctuation: true, numeric: false });

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function makePlaces() {
  if (NAMES.length !== PLACE_COUNT || new Set(NAMES).size !== PLACE_COUNT) {
    throw new Error(`place list must hold ${PLACE_COUNT} different names`);
  }
  const random = mulberry32(0x6a7e);
  const places = NAMES.map((name) => {
    if (FIXED[name]) return { name, ...FIXED[name] };
    for (;;) {
      const x = Math.round(PLACE_BOUNDS.minX + random() * (PLACE_BOUNDS.maxX - PLACE_BOUNDS.minX));
      const y = Math.round(PLACE_BOUNDS.minY + random() * (PLACE_BOUNDS.maxY - PLACE_BOUNDS.minY));
      const { col, row } = worldToGrid(x, y);
      if (isInlandCell(col, row)) return { name, x, y };
    }
  });
  return places.sort((a, b) => placeCollator.compare(a.name, b.name));
}
