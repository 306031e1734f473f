// The generated game world, made once from fixed seeds: land and sea, the coast, elevation with hills and
// mountains, forests and open ground, rivers and lakes, settlements and the roads between them. The map image,
// the named places and the points of interest are all read from this one world, so a pond marker lies on a pond
// and a cave in the hills.
//
// The world is a grid over the 7800 x 7817 map image, one cell per CELL image pixels. Land keeps well inside the
// land cells of the tile layout, so the open-sea tiles stay blank.

import { fbm, seededRandom } from './noise.mjs';
import { IMAGE_HEIGHT, IMAGE_WIDTH, isLandCell, PAD_TOP, TILE, GRID, worldToImage } from './map-layout.mjs';

export const CELL = 10;
export const GW = Math.ceil(IMAGE_WIDTH / CELL); // 780
export const GH = Math.ceil(IMAGE_HEIGHT / CELL); // 782

/** Terrain kinds of a cell. */
export const SEA = 0;
export const LAND = 1;
export const LAKE = 2;
export const RIVER = 3;

const SEED = 0x24a7;

/** World point (centimetres) of an image pixel: the inverse of `worldToImage`. */
export function imageToWorld(px, py) {
  return { x: ((py * 1116) / IMAGE_HEIGHT - 607) * 1000, y: ((px * 1112) / IMAGE_WIDTH - 505) * 1000 };
}

export const cellCenterPx = (i, j) => ({ px: (i + 0.5) * CELL, py: (j + 0.5) * CELL });

/** The grid cell of a world point, or -1 outside the image. */
export function cellOfWorld(x, y) {
  const { px, py } = worldToImage(x, y);
  const i = Math.floor(px / CELL);
  const j = Math.floor(py / CELL);
  return i >= 0 && i < GW && j >= 0 && j < GH ? j * GW + i : -1;
}

// Coast shaping: land needs this much room from open sea, give or take the noise below (image pixels).
const COAST_OFFSET = 430;

// Places that need land whatever the noise: capes at the far west and east of the table's extent and the ground
// of fixed entries. World centimetres; radius and boost in image pixels.
const LAND_ANCHORS = [
  { x: 40000, y: 582000, radius: 460, boost: 560 },
  { x: -10000, y: -437000, radius: 460, boost: 380 },
  { x: -415000, y: 300000, radius: 420, boost: 380 },
  { x: 104000, y: -43000, radius: 300, boost: 200 },
];

// Basins that hold lakes wherever the noise put hills: world centimetres, radius in image pixels, depth in
// elevation (land runs from 0 to about 1).
export const LAKE_BASINS = [
  { name: 'Axe Pond', x: -103643, y: -340391, radius: 120, depth: 0.09 },
  { name: 'Glimmer Lake', x: 215000, y: 385000, radius: 190, depth: 0.1 },
  { name: 'Stillwater', x: -250000, y: 150000, radius: 150, depth: 0.09 },
  { name: 'Long Lake', x: 330000, y: -180000, radius: 170, depth: 0.09 },
  { name: 'Kingfisher Pool', x: 260000, y: 40000, radius: 110, depth: 0.08 },
  { name: 'Mirror Pond', x: -40000, y: 420000, radius: 100, depth: 0.08 },
];

// The open-sea cells of the tile layout as image rectangles.
const OPEN_SEA = [];
for (let row = 0; row < GRID; row += 1) {
  for (let col = 0; col < GRID; col += 1) {
    if (!isLandCell(col, row)) OPEN_SEA.push({ x0: col * TILE, y0: row * TILE - PAD_TOP, x1: (col + 1) * TILE, y1: (row + 1) * TILE - PAD_TOP });
  }
}

/** Distance in image pixels from a point to the nearest open-sea tile cell or the image edge. */
function roomFromOpenSea(px, py) {
  let d = Math.min(px, IMAGE_WIDTH - px, py, IMAGE_HEIGHT - py);
  for (const r of OPEN_SEA) {
    const dx = Math.max(r.x0 - px, 0, px - r.x1);
    const dy = Math.max(r.y0 - py, 0, py - r.y1);
    if (dx < d && dy < d) d = Math.min(d, Math.sqrt(dx * dx + dy * dy));
  }
  return d;
}

const smoothstep = (a, b, t) => {
  const u = Math.min(1, Math.max(0, (t - a) / (b - a)));
  return u * u * (3 - 2 * u);
};

/** A binary min-heap of cell indices keyed by a float array. */
class CellHeap {
  constructor(capacity, keys) {
    this.items = new Int32Array(capacity);
    this.size = 0;
    this.keys = keys;
  }
  push(c) {
    const items = this.items;
    const keys = this.keys;
    const key = keys[c];
    let i = this.size;
    this.size += 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      const p = items[parent];
      if (keys[p] <= key) break;
      items[i] = p;
      i = parent;
    }
    items[i] = c;
  }
  pop() {
    const items = this.items;
    const keys = this.keys;
    const top = items[0];
    this.size -= 1;
    const size = this.size;
    const last = items[size];
    const key = keys[last];
    let i = 0;
    for (;;) {
      let child = 2 * i + 1;
      if (child >= size) break;
      if (child + 1 < size && keys[items[child + 1]] < keys[items[child]]) child += 1;
      const m = items[child];
      if (key <= keys[m]) break;
      items[i] = m;
      i = child;
    }
    items[i] = last;
    return top;
  }
}

const NEIGHBOURS = [
  [-1, 0, 1], [1, 0, 1], [0, -1, 1], [0, 1, 1], [-1, -1, Math.SQRT2], [1, -1, Math.SQRT2], [-1, 1, Math.SQRT2], [1, 1, Math.SQRT2],
];
const NB_DI = Int32Array.from(NEIGHBOURS, (n) => n[0]);
const NB_DJ = Int32Array.from(NEIGHBOURS, (n) => n[1]);
// The least rise from a cell to the next downstream, so water on filled flats still runs to an outlet.
const NB_STEP = Float32Array.from(NEIGHBOURS, (n) => 1e-5 * n[2]);

function shapeLand() {
  const n = GW * GH;
  const coast = new Float32Array(n); // > 0 on land: image pixels inland from the coast, roughly
  const room = new Float32Array(n);
  const anchors = LAND_ANCHORS.map((a) => ({ ...worldToImage(a.x, a.y), ...a }));
  for (let j = 0; j < GH; j += 1) {
    for (let i = 0; i < GW; i += 1) {
      const { px, py } = cellCenterPx(i, j);
      const k = j * GW + i;
      room[k] = roomFromOpenSea(px, py);
      let s = room[k] - COAST_OFFSET + 330 * fbm(px / 1500, py / 1500, SEED, 4) + 60 * fbm(px / 240, py / 240, SEED + 1, 3);
      for (const a of anchors) {
        const d = Math.hypot(px - a.px, py - a.py);
        if (d < a.radius) s += a.boost * smoothstep(a.radius, 0, d);
      }
      // Never closer to open sea than this, so the blank tiles stay blank.
      coast[k] = Math.min(s, room[k] - 40);
    }
  }
  return { coast, room };
}

/** A box blur (three passes each way), so that ground rising inland has no creases where coasts meet. */
function blurred(field, radius) {
  let a = Float32Array.from(field);
  let b = new Float32Array(field.length);
  const pass = (src, dst, stride, count, lines, lineStride) => {
    for (let line = 0; line < lines; line += 1) {
      const base = line * lineStride;
      let sum = 0;
      for (let t = -radius; t <= radius; t += 1) sum += src[base + Math.min(count - 1, Math.max(0, t)) * stride];
      for (let t = 0; t < count; t += 1) {
        dst[base + t * stride] = sum / (2 * radius + 1);
        sum += src[base + Math.min(count - 1, t + radius + 1) * stride] - src[base + Math.max(0, t - radius) * stride];
      }
    }
  };
  for (let round = 0; round < 3; round += 1) {
    pass(a, b, 1, GW, GH, GW);
    pass(b, a, GW, GH, GW, 1);
  }
  return a;
}

function raiseTerrain(coast) {
  const n = GW * GH;
  const elevation = new Float32Array(n);
  const inlandField = blurred(coast.map((s) => Math.min(1100, Math.max(0, s))), 22);
  const basins = LAKE_BASINS.map((b) => ({ ...worldToImage(b.x, b.y), ...b }));
  for (let j = 0; j < GH; j += 1) {
    for (let i = 0; i < GW; i += 1) {
      const k = j * GW + i;
      const { px, py } = cellCenterPx(i, j);
      const s = coast[k];
      if (s <= 0) {
        elevation[k] = s / 300;
        continue;
      }
      const inland = smoothstep(0, 900, inlandField[k]) * smoothstep(0, 60, s);
      const ranges = smoothstep(0.02, 0.42, fbm(px / 2900, py / 2900, SEED + 10, 3));
      const ridge = 1 - Math.abs(fbm(px / 820, py / 820, SEED + 11, 5));
      const rolling = 0.5 + 0.5 * fbm(px / 520, py / 520, SEED + 12, 4);
      let e = 0.02 + 0.16 * inland + 0.14 * rolling * inland + 0.72 * ranges * ridge * ridge * ridge * inland;
      for (const b of basins) {
        const d = Math.hypot(px - b.px, py - b.py);
        if (d < b.radius * 1.6) e -= b.depth * smoothstep(b.radius * 1.6, b.radius * 0.3, d);
      }
      elevation[k] = Math.max(0.004, e);
    }
  }
  return elevation;
}

/** Fills every pit to its spill level and sends each land cell's water to one neighbour (priority flood). */
function drain(elevation, coast) {
  const n = GW * GH;
  const filled = new Float32Array(n);
  const downstream = new Int32Array(n).fill(-1);
  const order = new Int32Array(n);
  const seen = new Uint8Array(n);
  const heap = new CellHeap(n, filled);
  const jitter = new Float32Array(n);
  const random = seededRandom(SEED + 40);
  for (let k = 0; k < n; k += 1) jitter[k] = random();
  for (let k = 0; k < n; k += 1) {
    if (coast[k] > 0) continue;
    filled[k] = elevation[k];
    seen[k] = 1;
    heap.push(k);
  }
  let count = 0;
  while (heap.size > 0) {
    const c = heap.pop();
    order[count] = c;
    count += 1;
    const ci = c % GW;
    const cj = (c - ci) / GW;
    const base = filled[c];
    for (let q = 0; q < 8; q += 1) {
      const i = ci + NB_DI[q];
      const j = cj + NB_DJ[q];
      if (i < 0 || j < 0 || i >= GW || j >= GH) continue;
      const m = j * GW + i;
      if (seen[m]) continue;
      seen[m] = 1;
      const e = elevation[m];
      // A little seeded jitter in the least rise makes water on filled flats wander instead of running straight.
      const spill = base + NB_STEP[q] * (1 + 3 * jitter[m]);
      filled[m] = e > spill ? e : spill;
      downstream[m] = c;
      heap.push(m);
    }
  }
  return { filled, downstream, order: order.subarray(0, count) };
}

/** Connected groups of marked cells (4-neighbour), each a list of cells. */
function groups(marked) {
  const n = GW * GH;
  const label = new Int32Array(n).fill(-1);
  const out = [];
  const stack = [];
  for (let k = 0; k < n; k += 1) {
    if (!marked[k] || label[k] >= 0) continue;
    const cells = [];
    label[k] = out.length;
    stack.push(k);
    while (stack.length) {
      const c = stack.pop();
      cells.push(c);
      const ci = c % GW;
      for (const m of [c - 1, c + 1, c - GW, c + GW]) {
        if (m < 0 || m >= n || label[m] >= 0 || !marked[m]) continue;
        if ((m === c - 1 && ci === 0) || (m === c + 1 && ci === GW - 1)) continue;
        label[m] = out.length;
        stack.push(m);
      }
    }
    out.push(cells);
  }
  return out;
}

const LAKE_MIN_CELLS = 60;
const LAKE_MIN_DEPTH = 0.016;
export const RIVER_MIN_FLOW = 3200; // cells draining through a cell before it shows as a river

function waters(elevation, coast, filled, downstream, order) {
  const n = GW * GH;
  const terrain = new Uint8Array(n);
  for (let k = 0; k < n; k += 1) terrain[k] = coast[k] > 0 ? LAND : SEA;
  const pit = new Uint8Array(n);
  for (let k = 0; k < n; k += 1) pit[k] = terrain[k] === LAND && filled[k] - elevation[k] > LAKE_MIN_DEPTH ? 1 : 0;
  const lakes = groups(pit).filter((cells) => cells.length >= LAKE_MIN_CELLS);
  // Lake depth below the water line, for the image: > 0 inside a lake, < 0 around it.
  const lakeDepth = new Float32Array(n).fill(-1);
  for (const cells of lakes) for (const c of cells) terrain[c] = LAKE;
  for (let k = 0; k < n; k += 1) {
    if (terrain[k] === SEA) continue;
    lakeDepth[k] = terrain[k] === LAKE ? filled[k] - elevation[k] - LAKE_MIN_DEPTH : -Math.max(0.001, LAKE_MIN_DEPTH - (filled[k] - elevation[k]));
  }
  // Rain falls evenly on land; heavier on high ground.
  const flow = new Float32Array(n);
  for (let k = 0; k < n; k += 1) flow[k] = terrain[k] === SEA ? 0 : 1 + 2 * Math.max(0, elevation[k]);
  for (let idx = order.length - 1; idx >= 0; idx -= 1) {
    const c = order[idx];
    const d = downstream[c];
    if (d >= 0 && terrain[c] !== SEA) flow[d] += flow[c];
  }
  for (let k = 0; k < n; k += 1) if (terrain[k] === LAND && flow[k] >= RIVER_MIN_FLOW) terrain[k] = RIVER;
  return { terrain, lakes, lakeDepth, flow };
}

/** River courses as cell lists from each source down to the sea, a lake or a river traced before (where a
 * tributary joins). */
function riverCourses(terrain, downstream, flow) {
  const n = GW * GH;
  const fed = new Uint8Array(n);
  for (let k = 0; k < n; k += 1) if (terrain[k] === RIVER && downstream[k] >= 0) fed[downstream[k]] = 1;
  const sources = [];
  for (let k = 0; k < n; k += 1) if (terrain[k] === RIVER && !fed[k]) sources.push(k);
  const traced = new Uint8Array(n);
  const courses = [];
  for (const s of sources) {
    const cells = [];
    let c = s;
    while (c >= 0) {
      cells.push(c);
      if (terrain[c] !== RIVER || traced[c]) break;
      traced[c] = 1;
      c = downstream[c];
    }
    if (cells.length >= 3) courses.push(cells);
  }
  return courses;
}

function hillShade(elevation) {
  const n = GW * GH;
  const shade = new Float32Array(n);
  const lx = -0.6;
  const ly = -0.6;
  const lz = 0.53;
  for (let j = 0; j < GH; j += 1) {
    for (let i = 0; i < GW; i += 1) {
      const k = j * GW + i;
      const e = (a, b) => Math.max(0, elevation[Math.min(GH - 1, Math.max(0, b)) * GW + Math.min(GW - 1, Math.max(0, a))]);
      const dx = (e(i + 1, j) - e(i - 1, j)) * 48;
      const dy = (e(i, j + 1) - e(i, j - 1)) * 48;
      const len = Math.hypot(dx, dy, 1);
      shade[k] = (-dx * lx - dy * ly + lz) / len;
    }
  }
  return shade;
}

function slopeOf(elevation) {
  const slope = new Float32Array(GW * GH);
  for (let j = 1; j < GH - 1; j += 1) {
    for (let i = 1; i < GW - 1; i += 1) {
      const k = j * GW + i;
      slope[k] = Math.hypot(elevation[k + 1] - elevation[k - 1], elevation[k + GW] - elevation[k - GW]) / 2;
    }
  }
  return slope;
}

function woodland(elevation, terrain, flow, levels) {
  const n = GW * GH;
  const forest = new Float32Array(n);
  for (let j = 0; j < GH; j += 1) {
    for (let i = 0; i < GW; i += 1) {
      const k = j * GW + i;
      if (terrain[k] === SEA) {
        forest[k] = -1;
        continue;
      }
      const { px, py } = cellCenterPx(i, j);
      const wet = fbm(px / 1500, py / 1500, SEED + 20, 3) * 0.7 + fbm(px / 260, py / 260, SEED + 21, 3) * 0.3;
      const treeLine = smoothstep(levels.mountain, levels.hill, elevation[k]);
      forest[k] = (wet + 0.08) * treeLine - (1 - treeLine) * 0.4 - (elevation[k] < 0.03 ? 0.2 : 0);
    }
  }
  return forest;
}

function quantile(values, q) {
  const sorted = Float32Array.from(values).sort();
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const SETTLEMENT_COUNT = 9;
const SETTLEMENT_SPACING = 1100; // image pixels

function settle(world) {
  const { terrain, slope, elevation, levels, coast } = world;
  const random = seededRandom(SEED + 30);
  const nearWater = distanceToKinds(terrain, [RIVER, LAKE], 14);
  const scored = [];
  for (let j = 4; j < GH - 4; j += 1) {
    for (let i = 4; i < GW - 4; i += 1) {
      const k = j * GW + i;
      if (terrain[k] !== LAND || elevation[k] > levels.hill || coast[k] < 120) continue;
      const water = nearWater[k];
      if (water < 3) continue;
      const score = -slope[k] * 400 + (water <= 14 ? 1 : 0) + random() * 0.6;
      scored.push({ k, score });
    }
  }
  scored.sort((a, b) => b.score - a.score || a.k - b.k);
  const chosen = [];
  for (const { k } of scored) {
    const p = cellCenterPx(k % GW, Math.floor(k / GW));
    if (chosen.every((q) => Math.hypot(q.px - p.px, q.py - p.py) >= SETTLEMENT_SPACING)) chosen.push({ cell: k, ...p });
    if (chosen.length === SETTLEMENT_COUNT) break;
  }
  return chosen;
}

/** Grid steps (up to `limit`) from every cell to the nearest cell of the given kinds; limit + 1 beyond. */
export function distanceToKinds(terrain, kinds, limit) {
  const n = GW * GH;
  const dist = new Uint16Array(n).fill(limit + 1);
  let frontier = [];
  for (let k = 0; k < n; k += 1) {
    if (kinds.includes(terrain[k])) {
      dist[k] = 0;
      frontier.push(k);
    }
  }
  for (let step = 1; step <= limit && frontier.length; step += 1) {
    const next = [];
    for (const c of frontier) {
      const ci = c % GW;
      for (const m of [c - 1, c + 1, c - GW, c + GW]) {
        if (m < 0 || m >= n || dist[m] <= step) continue;
        if ((m === c - 1 && ci === 0) || (m === c + 1 && ci === GW - 1)) continue;
        dist[m] = step;
        next.push(m);
      }
    }
    frontier = next;
  }
  return dist;
}

const ROAD_STEP = 3; // cells per step of the road search grid

/** Cheapest path between two cells on a coarse grid: gentle ground is cheap, rivers need a bridge, lakes and sea
 * are closed. */
function roadPath(world, from, to) {
  const { terrain, slope } = world;
  const cw = Math.floor(GW / ROAD_STEP);
  const ch = Math.floor(GH / ROAD_STEP);
  const n = cw * ch;
  const toCoarse = (k) => Math.min(ch - 1, Math.floor(Math.floor(k / GW) / ROAD_STEP)) * cw + Math.min(cw - 1, Math.floor((k % GW) / ROAD_STEP));
  const fine = (c) => (Math.floor(c / cw) * ROAD_STEP + 1) * GW + (c % cw) * ROAD_STEP + 1;
  const start = toCoarse(from);
  const goal = toCoarse(to);
  const cost = new Float32Array(n).fill(Infinity);
  const estimate = new Float32Array(n);
  const came = new Int32Array(n).fill(-1);
  const gx = goal % cw;
  const gy = Math.floor(goal / cw);
  const heap = new CellHeap(n * 8, estimate);
  cost[start] = 0;
  estimate[start] = Math.hypot(start % cw - gx, Math.floor(start / cw) - gy);
  heap.push(start);
  const closed = new Uint8Array(n);
  while (heap.size) {
    const c = heap.pop();
    if (closed[c]) continue;
    closed[c] = 1;
    if (c === goal) break;
    const ci = c % cw;
    const cj = Math.floor(c / cw);
    for (const [di, dj, step] of NEIGHBOURS) {
      const i = ci + di;
      const j = cj + dj;
      if (i < 0 || j < 0 || i >= cw || j >= ch) continue;
      const m = j * cw + i;
      const t = terrain[fine(m)];
      if (t === SEA || t === LAKE || closed[m]) continue;
      const g = cost[c] + step * (1 + 260 * slope[fine(m)] + (t === RIVER ? 25 : 0));
      if (g >= cost[m]) continue;
      cost[m] = g;
      came[m] = c;
      estimate[m] = g + Math.hypot(i - gx, j - gy);
      heap.push(m);
    }
  }
  if (!closed[goal]) return null;
  const cells = [];
  for (let c = goal; c >= 0; c = came[c]) cells.push(fine(c));
  cells.reverse();
  cells[0] = from;
  cells[cells.length - 1] = to;
  return cells;
}

/** Roads join the settlements as a spanning tree (nearest first). */
function buildRoads(world) {
  const { settlements } = world;
  const roads = [];
  if (settlements.length < 2) return roads;
  const joined = [0];
  const rest = settlements.map((_, i) => i).slice(1);
  while (rest.length) {
    let best = null;
    for (const a of joined) {
      for (const b of rest) {
        const d = Math.hypot(settlements[a].px - settlements[b].px, settlements[a].py - settlements[b].py);
        if (!best || d < best.d) best = { a, b, d };
      }
    }
    rest.splice(rest.indexOf(best.b), 1);
    joined.push(best.b);
    const path = roadPath(world, settlements[best.a].cell, settlements[best.b].cell);
    if (path) roads.push(path);
  }
  return roads;
}

let cached = null;

/** The world, made on first use and shared afterwards. */
export function makeWorld() {
  if (cached) return cached;
  const { coast, room } = shapeLand();
  const elevation = raiseTerrain(coast);
  const { filled, downstream, order } = drain(elevation, coast);
  const { terrain, lakes, lakeDepth, flow } = waters(elevation, coast, filled, downstream, order);
  const landElevations = [];
  for (let k = 0; k < terrain.length; k += 1) if (terrain[k] === LAND) landElevations.push(elevation[k]);
  // Hills and mountains are the highest ground of this world, whatever the noise's range.
  const levels = { hill: quantile(landElevations, 0.72), mountain: quantile(landElevations, 0.93), peak: quantile(landElevations, 0.995) };
  const slope = slopeOf(elevation);
  const world = { coast, room, elevation, filled, downstream, terrain, lakes, lakeDepth, flow, levels, slope, riverMinFlow: RIVER_MIN_FLOW };
  world.rivers = riverCourses(terrain, downstream, flow);
  world.shade = hillShade(elevation);
  world.forest = woodland(elevation, terrain, flow, levels);
  world.settlements = settle(world);
  world.roads = buildRoads(world);
  world.roadCells = new Uint8Array(GW * GH);
  for (const road of world.roads) for (const c of road) world.roadCells[c] = 1;
  cached = world;
  return world;
}
