// The names of the lakes. Each lake has one name, shared by the place list, the points of interest and so the
// labels; no lake has two, and no name is on two lakes. The biggest lakes are named first, and every name is one
// that the map view draws: the lakes left without a name are the smallest.

import { labelRect, overlaps } from './label-room.mjs';
import { worldToImage } from './map-layout.mjs';
import { BIG_LAKE, cellCenterPx, cellOfWorld, GW, LAKE_BASINS } from './world.mjs';
import { ZONE_ENTRIES, zoneMiddle } from './zones.mjs';

/** Every lake name: the fixed basins first, then the rest by size, then two named like a sanctuary (whose label
 * the map view draws at the sanctuary), on the nearest of the small lakes left. */
export const LAKE_NAMES = [
  ...LAKE_BASINS.map((b) => b.name),
  'Pike Shallows', 'Reed Pond', 'Heron Pond', 'Lily Pond', 'Otter Pond', 'Marsh Pool', 'Deep Pool', 'Frog Pond',
  'Kingfisher Rest', 'Twin Hollows',
];

const named = new WeakMap();

/** For each lake name, the lake (an index into `world.lakes`, in a list of one) it names, in the order of
 * `LAKE_NAMES`. */
export function lakesByName(world) {
  if (named.has(world)) return named.get(world);
  const { lakes, lakeId } = world;
  if (lakes.length < LAKE_NAMES.length) throw new Error(`the generated world has ${lakes.length} lakes for ${LAKE_NAMES.length} lake names`);
  const centres = lakes.map((cells) => {
    let x = 0;
    let y = 0;
    for (const c of cells) {
      x += c % GW;
      y += Math.floor(c / GW);
    }
    return [x / cells.length, y / cells.length];
  });
  const taken = new Set();
  const nearest = (wx, wy) => {
    const k = cellOfWorld(wx, wy);
    if (lakeId[k] >= 0 && !taken.has(lakeId[k])) return lakeId[k];
    const [i, j] = [k % GW, Math.floor(k / GW)];
    let best = -1;
    centres.forEach(([x, y], id) => {
      if (!taken.has(id) && (best < 0 || Math.hypot(x - i, y - j) < Math.hypot(centres[best][0] - i, centres[best][1] - j))) best = id;
    });
    return best;
  };
  const bySize = lakes.map((cells, id) => id).sort((a, b) => lakes[b].length - lakes[a].length || a - b);
  const result = new Map();
  for (const name of LAKE_NAMES) {
    const basin = LAKE_BASINS.find((b) => b.name === name);
    const zone = ZONE_ENTRIES.find((z) => z.name === name);
    const middle = zone && zoneMiddle(zone);
    const id = basin ? nearest(basin.x, basin.y) : zone ? nearest(middle.x, middle.y) : bySize.find((l) => !taken.has(l));
    taken.add(id);
    result.set(name, [...(result.get(name) ?? []), id]);
  }
  named.set(world, result);
  return result;
}

/** Where a lake's name stands: of the given cells of the lake, the one nearest the lake's middle; for a big lake,
 * whose name the map's opening view shows, the nearest where that name overlaps no zone's name. */
export function lakeNameSpot(world, id, cells, name) {
  const lake = world.lakes[id];
  if (lake.length >= BIG_LAKE) {
    const zoneNames = ZONE_ENTRIES.map((z) => {
      const { px, py } = worldToImage(z.x, z.y);
      return labelRect(z.name, 'place', px, py);
    });
    const clear = cells.filter((k) => {
      const { px, py } = cellCenterPx(k % GW, Math.floor(k / GW));
      const own = labelRect(name, 'place', px, py);
      return !zoneNames.some((r) => overlaps(r, own));
    });
    if (clear.some((k) => world.lakeId[k] === id)) return middleOfLake(world, id, clear);
  }
  return middleOfLake(world, id, cells);
}

/** Of the given cells of a lake, the one nearest the lake's middle. */
function middleOfLake(world, id, cells) {
  const lake = world.lakes[id];
  const cx = lake.reduce((sum, c) => sum + (c % GW), 0) / lake.length;
  const cy = lake.reduce((sum, c) => sum + Math.floor(c / GW), 0) / lake.length;
  const inLake = cells.filter((k) => world.lakeId[k] === id);
  if (!inLake.length) throw new Error(`lake ${id} has no open water`);
  const d = (c) => Math.hypot((c % GW) - cx, Math.floor(c / GW) - cy);
  return inLake.reduce((best, c) => (d(c) < d(best) ? c : best));
}
