// Where in the generated world a thing of a given kind may stand, and a seeded picker of such spots. The named
// places and the points of interest both use these kinds, so a name and a marker agree with the ground under them.

import { seededRandom } from './noise.mjs';
import { IMAGE_HEIGHT, IMAGE_WIDTH } from './map-layout.mjs';
import { CELL, cellCenterPx, cellCentre, distanceToKinds, GH, GW, imageToWorld, LAKE, LAND, RIVER, riverWidth, SEA, smoothLine } from './world.mjs';

/**
 * The kinds of ground, each a test of a world cell:
 * - lake, river, water (either), waterfall (a steep stretch of river), spring (a river near its source);
 * - lagoon: sea within a short swim of the coast;
 * - shore: land beside a lake or river; coast: land beside the sea;
 * - open: land below the hills without trees; forest; hills and mountain: the high ground; land: any dry cell;
 * - quarry: the hills below the snow; island: dry ground cut off by water; mill: dry ground by a river;
 * - settlement: the ground of a village; road: a road cell.
 */
export function groundKinds(world) {
  if (!kindsOf.has(world)) kindsOf.set(world, makeGroundKinds(world));
  return kindsOf.get(world);
}

const kindsOf = new WeakMap();

function makeGroundKinds(world) {
  const { terrain, elevation, forest, levels, flow, downstream, roadCells, coast, island } = world;
  const nearInland = distanceToKinds(terrain, [LAKE, RIVER], 3);
  const nearRiver = distanceToKinds(terrain, [RIVER], 3);
  const nearSea = distanceToKinds(terrain, [SEA], 4);
  const nearDry = distanceToKinds(terrain, [LAND, LAKE, RIVER], 12);
  const settled = new Uint8Array(GW * GH);
  for (const s of world.settlements) {
    const si = s.cell % GW;
    const sj = Math.floor(s.cell / GW);
    for (let dj = -3; dj <= 3; dj += 1) for (let di = -3; di <= 3; di += 1) settled[(sj + dj) * GW + si + di] = 1;
  }
  const drop = (k) => {
    // Fall of the river over the next few cells downstream.
    let c = k;
    for (let step = 0; step < 4 && downstream[c] >= 0; step += 1) c = downstream[c];
    return elevation[k] - Math.max(0, elevation[c]);
  };
  const lakeInside = (k) =>
    terrain[k] === LAKE && terrain[k - 1] === LAKE && terrain[k + 1] === LAKE && terrain[k - GW] === LAKE && terrain[k + GW] === LAKE;
  // Land cells whose middle lies under a river's drawn stroke (a wide river covers the cells beside it), or
  // within a couple of px of it.
  const underRiver = new Uint8Array(GW * GH);
  for (const [c, course] of world.rivers.entries()) {
    world.riverLines[c].forEach(([x, y], i) => {
      const reach = riverWidth(flow[course[Math.min(course.length - 1, Math.floor(i / 4))]]) / 2 + 2;
      const [i0, i1] = [Math.floor((x - reach) / CELL), Math.floor((x + reach) / CELL)];
      const [j0, j1] = [Math.floor((y - reach) / CELL), Math.floor((y + reach) / CELL)];
      for (let j = Math.max(0, j0); j <= Math.min(GH - 1, j1); j += 1) {
        for (let ci = Math.max(0, i0); ci <= Math.min(GW - 1, i1); ci += 1) {
          const { px, py } = cellCenterPx(ci, j);
          if (Math.hypot(px - x, py - y) <= reach) underRiver[j * GW + ci] = 1;
        }
      }
    });
  }
  // Dry ground well clear of the drawn coastline, which wanders a little about the grid's, and off the rivers.
  const dry = (k) => terrain[k] === LAND && coast[k] >= 18 && !underRiver[k];
  // Cells a drawn road passes through or beside: a spot on the river there would be on the road.
  const byRoad = new Uint8Array(GW * GH);
  for (const road of world.roads) {
    for (const [x, y] of smoothLine(road.map(cellCentre))) {
      const k = Math.floor(y / CELL) * GW + Math.floor(x / CELL);
      for (const d of [0, -1, 1, -GW, GW, -GW - 1, -GW + 1, GW - 1, GW + 1]) byRoad[k + d] = 1;
    }
  }
  // A river cell where the river's drawn line crosses it (see `spotToWorld`), off the roads.
  const river = (k) => terrain[k] === RIVER && world.riverPoints.has(k) && !byRoad[k];
  return {
    lake: lakeInside,
    river: (k) => river(k),
    water: (k) => lakeInside(k) || river(k),
    waterfall: (k) => river(k) && drop(k) > 0.02,
    spring: (k) => river(k) && flow[k] < world.riverMinFlow * 1.15 && elevation[k] > levels.hill * 0.7,
    lagoon: (k) => terrain[k] === SEA && nearDry[k] >= 2 && nearDry[k] <= 8,
    shore: (k) => dry(k) && nearInland[k] === 2 && elevation[k] < levels.hill,
    coast: (k) => dry(k) && nearSea[k] <= 4 && nearInland[k] > 1,
    open: (k) => dry(k) && forest[k] < -0.02 && elevation[k] < levels.hill && nearInland[k] > 1,
    forest: (k) => dry(k) && forest[k] > 0.03 && nearInland[k] > 1,
    hills: (k) => dry(k) && elevation[k] >= levels.hill && nearInland[k] > 1,
    mountain: (k) => dry(k) && elevation[k] >= levels.mountain,
    quarry: (k) => dry(k) && elevation[k] >= levels.hill && elevation[k] < levels.snow && nearInland[k] > 1,
    island: (k) => dry(k) && island[k] === 1 && nearInland[k] > 1,
    mill: (k) => dry(k) && nearRiver[k] === 2 && nearInland[k] === 2,
    land: (k) => dry(k) && nearInland[k] > 1,
    settlement: (k) => dry(k) && settled[k] === 1 && !roadCells[k],
    road: (k) => dry(k) && roadCells[k] === 1,
  };
}

/** World centimetres of a cell's centre, as whole numbers. */
export function cellToWorld(k) {
  const { px, py } = cellCenterPx(k % GW, Math.floor(k / GW));
  const { x, y } = imageToWorld(px, py);
  return { x: Math.round(x), y: Math.round(y) };
}

/** World centimetres of a spot on a cell: on a river, where its line is drawn across the cell. */
export function spotToWorld(world, k) {
  const drawn = world.riverPoints.get(k);
  if (!drawn) return cellToWorld(k);
  const { x, y } = imageToWorld(drawn[0], drawn[1]);
  return { x: Math.round(x), y: Math.round(y) };
}

/**
 * Picks spots of a kind: seeded, spaced apart from the spots it picked before for the same `spacingKey`, and
 * within the given world bounds. Throws when the world has no such spot, so a change of the world that breaks
 * a name fails the build instead of shipping a marker in the wrong place.
 */
export function makePicker(world, seed, bounds) {
  const kinds = groundKinds(world);
  const random = seededRandom(seed);
  const candidates = new Map();
  const picked = new Map();
  const within = (k) => {
    const x = ((Math.floor(k / GW) + 0.5) * CELL * 1116) / IMAGE_HEIGHT * 1000 - 607000;
    const y = (((k % GW) + 0.5) * CELL * 1112) / IMAGE_WIDTH * 1000 - 505000;
    return x >= bounds.minX && x <= bounds.maxX && y >= bounds.minY && y <= bounds.maxY;
  };
  const cellsOf = (kind) => {
    if (!candidates.has(kind)) {
      const test = kinds[kind];
      if (!test) throw new Error(`unknown ground kind ${kind}`);
      const list = [];
      for (let j = 2; j < GH - 2; j += 1) for (let i = 2; i < GW - 2; i += 1) if (test(j * GW + i) && within(j * GW + i)) list.push(j * GW + i);
      candidates.set(kind, list);
    }
    return candidates.get(kind);
  };
  return {
    kinds,
    /** Every cell of the kind within the bounds. */
    cells: (kind) => cellsOf(kind),
    /** A cell of the kind, at least `spacing` cells from the others picked under `spacingKey`; `where` narrows. */
    pick(kind, { spacing = 0, spacingKey = kind, where } = {}) {
      const list = where ? cellsOf(kind).filter((k) => where(k % GW, Math.floor(k / GW))) : cellsOf(kind);
      if (!list.length) throw new Error(`the generated world has no ${kind} ground for this spot`);
      const taken = picked.get(spacingKey) ?? [];
      for (let relax = spacing; ; relax = Math.floor(relax / 2)) {
        for (let attempt = 0; attempt < 400; attempt += 1) {
          const k = list[Math.floor(random() * list.length)];
          const ki = k % GW;
          const kj = Math.floor(k / GW);
          if (taken.every((t) => Math.hypot((t % GW) - ki, Math.floor(t / GW) - kj) >= relax)) {
            taken.push(k);
            picked.set(spacingKey, taken);
            return k;
          }
        }
        if (relax === 0) break;
      }
      const k = list[Math.floor(random() * list.length)];
      taken.push(k);
      picked.set(spacingKey, taken);
      return k;
    },
    /** The cell of the kind nearest to a world point (ties by cell order). */
    nearest(kind, x, y) {
      const list = cellsOf(kind);
      let best = -1;
      let bestD = Infinity;
      for (const k of list) {
        const p = cellToWorld(k);
        const d = Math.hypot(p.x - x, p.y - y);
        if (d < bestD) {
          bestD = d;
          best = k;
        }
      }
      if (best < 0) throw new Error(`the generated world has no ${kind} ground`);
      return best;
    },
  };
}
