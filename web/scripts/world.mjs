// The generated game world, made once from fixed seeds: land and sea, the coast, elevation with hills and
// mountains, forests and open ground, rivers and lakes, settlements and the roads between them. The map image,
// the named places and the points of interest are all read from this one world, so a pond marker lies on a pond
// and a cave in the hills.
//
// The world is a grid over the 7800 x 7817 map image, one cell per CELL image pixels. Land keeps well inside the
// land cells of the tile layout, so the open-sea tiles stay blank.

import { fbm, seededRandom } from './noise.mjs';
import { IMAGE_HEIGHT, IMAGE_WIDTH, isLandCell, PAD_TOP, TILE, GRID, worldToImage } from './map-layout.mjs';
import { labelRect } from './label-room.mjs';
import { distanceToZone, ZONE_ENTRIES, zoneMiddle, zoneNamedAfter, zoneWorldRings } from './zones.mjs';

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
  while (heap.size > 0) {
    const c = heap.pop();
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
  return { filled, downstream };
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
/** Lakes this big (cells) carry their names in the map's opening view. */
export const BIG_LAKE = 500;
const LAKE_MIN_DEPTH = 0.016;
export const RIVER_MIN_FLOW = 3200; // cells draining through a cell before it shows as a river

/** The drawn width (px) of a river where it carries `flow`, before the taper along its course narrows it. */
export const riverWidth = (flow) => Math.min(13, 3.2 + 2.6 * Math.sqrt(Math.max(0, flow / RIVER_MIN_FLOW - 1)));

function waters(elevation, coast, filled, downstream) {
  const n = GW * GH;
  const terrain = new Uint8Array(n);
  for (let k = 0; k < n; k += 1) terrain[k] = coast[k] > 0 ? LAND : SEA;
  const dry = dryZoneCells();
  raiseIsland(elevation, filled, terrain, dry);
  const pit = new Uint8Array(n);
  for (let k = 0; k < n; k += 1) pit[k] = terrain[k] === LAND && filled[k] - elevation[k] > LAKE_MIN_DEPTH ? 1 : 0;
  const named = zoneNameCells();
  const mostlyNamed = (cells) => cells.length >= BIG_LAKE && cells.filter((c) => named[c]).length >= cells.length * 0.25;
  const lakes = groups(pit).filter((cells) => cells.length >= LAKE_MIN_CELLS && !cells.some((c) => dry[c]) && !mostlyNamed(cells));
  const lakeId = new Int32Array(n).fill(-1);
  lakes.forEach((cells, id) => {
    for (const c of cells) {
      terrain[c] = LAKE;
      lakeId[c] = id;
    }
  });
  const lakeExits = lakes.map((cells, id) => drainThroughOneOutlet(cells, id, lakeId, downstream, filled, elevation));
  // Rain falls evenly on land; heavier on high ground.
  const rain = new Float32Array(n);
  for (let k = 0; k < n; k += 1) rain[k] = terrain[k] === SEA ? 0 : 1 + 2 * Math.max(0, elevation[k]);
  feedNamedRivers(terrain, downstream, rain);
  const flow = mergeCloseRivers(terrain, downstream, rain, elevation, lakeId);
  dropStreamsAlongside(terrain, downstream, flow, lakeId);
  showOutflows(terrain, downstream, lakes, lakeExits, lakeId);
  return { terrain, lakes, lakeId, lakeExits, flow, lakeShape: lakeShape(terrain) };
}

/**
 * A lake drains at one place: of the lake cells whose water leaves the lake, the one with the shortest way to the
 * basin's spill point becomes the outlet, and every other cell of the lake sends its water there. (Water on a
 * filled basin otherwise takes the shortest way to the spill point from wherever it is, so a lake fed from
 * several sides spills over its shore in several places.)
 */
function drainThroughOneOutlet(cells, id, lakeId, downstream, filled, elevation) {
  let best = -1;
  let bestSteps = Infinity;
  for (const c of cells) {
    const d = downstream[c];
    if (d < 0 || lakeId[d] === id) continue;
    // Steps to the first cell above the water line; water that comes back to the lake (off an island) is no way out.
    let steps = -1;
    let back = false;
    for (let m = d, i = 0; m >= 0 && i < GW + GH && !back; m = downstream[m], i += 1) {
      if (lakeId[m] === id) back = true;
      if (steps < 0 && filled[m] - elevation[m] <= 1e-7) steps = i;
    }
    if (steps < 0) steps = GW + GH;
    if (!back && (steps < bestSteps || (steps === bestSteps && c < best))) {
      best = c;
      bestSteps = steps;
    }
  }
  if (best < 0) return -1;
  for (const c of cells) if (c !== best) downstream[c] = best;
  return best;
}

/** Zones named after dry ground: no lake lies in them (a filled pit there stays a dry basin), and their ground is
 * drawn arid. */
export const DRY_ZONE_NAME = /\b(Dry|Dunes?|Gulch|Dust|Canyons?|Saltpan|Desert|Cinder|Rust)\b/;

/** How far (image pixels) arid ground reaches out of a dry zone, thinning into its neighbours. */
export const ARID_REACH = 90;

/** For every cell, image pixels to the nearest zone named after dry ground (0 inside one), up to `reach`;
 * Infinity beyond. */
function distanceToDryZones(reach) {
  const distance = new Float32Array(GW * GH).fill(Infinity);
  const cmPerPx = (1112 * 1000) / IMAGE_WIDTH;
  for (const zone of ZONE_ENTRIES.filter((z) => DRY_ZONE_NAME.test(z.name))) {
    const rings = zoneWorldRings(zone);
    const corners = rings.flat().map(([x, y]) => worldToImage(x, y));
    const [i0, i1] = [Math.min(...corners.map((c) => c.px)) - reach, Math.max(...corners.map((c) => c.px)) + reach].map((v) => Math.floor(v / CELL));
    const [j0, j1] = [Math.min(...corners.map((c) => c.py)) - reach, Math.max(...corners.map((c) => c.py)) + reach].map((v) => Math.floor(v / CELL));
    for (let j = Math.max(0, j0); j <= Math.min(GH - 1, j1); j += 1) {
      for (let i = Math.max(0, i0); i <= Math.min(GW - 1, i1); i += 1) {
        const { px, py } = cellCenterPx(i, j);
        const { x, y } = imageToWorld(px, py);
        const d = distanceToZone(zone, x, y, rings) / cmPerPx;
        const k = j * GW + i;
        if (d <= reach && d < distance[k]) distance[k] = d;
      }
    }
  }
  return distance;
}

/** A mark on every cell in a zone named after dry ground. */
function dryZoneCells() {
  return distanceToDryZones(0).map((d) => (d === 0 ? 1 : 0));
}

/** How arid each cell is drawn: 1 in the dry zones, thinning out over `ARID_REACH` around them along a ragged
 * edge. */
function aridity() {
  const distance = distanceToDryZones(ARID_REACH);
  const arid = new Float32Array(GW * GH);
  for (let k = 0; k < arid.length; k += 1) {
    if (distance[k] === Infinity) continue;
    const { px, py } = cellCenterPx(k % GW, Math.floor(k / GW));
    const ragged = distance[k] + 28 * fbm(px / 90, py / 90, SEED + 50, 3);
    arid[k] = smoothstep(ARID_REACH * 0.8, 0, ragged);
  }
  return arid;
}

/** A mark on every cell under a zone's name as the map view draws it at its opening zoom. A big lake that lies
 * mostly there is left a dry basin, so that the name reads as the zone's and the lake's own name has room. */
function zoneNameCells() {
  const marked = new Uint8Array(GW * GH);
  for (const zone of ZONE_ENTRIES) {
    const { px, py } = worldToImage(zone.x, zone.y);
    const r = labelRect(zone.name, 'place', px, py);
    for (let j = Math.max(0, Math.floor(r.top / CELL)); j <= Math.min(GH - 1, Math.floor(r.bottom / CELL)); j += 1) {
      for (let i = Math.max(0, Math.floor(r.left / CELL)); i <= Math.min(GW - 1, Math.floor(r.right / CELL)); i += 1) marked[j * GW + i] = 1;
    }
  }
  return marked;
}

/** Zones of the map's zone table named after water that needs a river through it (a ford, a creek, a marsh). */
const RIVER_ZONES = ['Ashen Ford Watch', 'Bone Creek Watch', 'Crane Marsh Beat', 'Marsh Circuit'];
const SPRING_DISTANCE = 30; // cells upstream of the zone

/**
 * A spring a little upstream of each such zone, strong enough to make a river of the water that runs through the
 * zone's centre.
 */
function feedNamedRivers(terrain, downstream, rain) {
  const flow = gather(downstream, rain, terrain);
  const n = GW * GH;
  const upstream = new Int32Array(n).fill(-1); // the biggest inflow of each cell
  for (let k = 0; k < n; k += 1) {
    const d = downstream[k];
    if (d >= 0 && terrain[k] !== SEA && (upstream[d] < 0 || flow[k] > flow[upstream[d]])) upstream[d] = k;
  }
  for (const name of RIVER_ZONES) {
    const zone = ZONE_ENTRIES.find((z) => z.name === name);
    const middle = zoneMiddle(zone);
    const centre = cellOfWorld(middle.x, middle.y);
    // The wettest dry cell within a few cells of the zone's centre.
    let best = -1;
    const ci = centre % GW;
    const cj = (centre - ci) / GW;
    for (let dj = -4; dj <= 4; dj += 1) {
      for (let di = -4; di <= 4; di += 1) {
        const k = (cj + dj) * GW + ci + di;
        if (terrain[k] === LAND && (best < 0 || flow[k] > flow[best])) best = k;
      }
    }
    let source = best;
    for (let i = 0; i < SPRING_DISTANCE && upstream[source] >= 0 && terrain[upstream[source]] === LAND; i += 1) source = upstream[source];
    rain[source] += RIVER_MIN_FLOW * 1.5;
  }
}

const ISLAND_RADIUS = 5; // cells

/** A low island in the widest lake (out of the dry zones, which hold none): ground raised above the water line
 * where the lake has most room. */
function raiseIsland(elevation, filled, terrain, dry) {
  const wet = (k) => terrain[k] === LAND && !dry[k] && filled[k] - elevation[k] > LAKE_MIN_DEPTH;
  // The flooded cell with the largest square of water around it.
  let best = -1;
  let bestRoom = 0;
  for (let j = 40; j < GH - 40; j += 1) {
    for (let i = 40; i < GW - 40; i += 1) {
      if (!wet(j * GW + i)) continue;
      let room = 0;
      while (room < 30) {
        let allWet = true;
        for (let t = -room - 1; t <= room + 1 && allWet; t += 1) {
          allWet = wet((j + t) * GW + i - room - 1) && wet((j + t) * GW + i + room + 1) && wet((j - room - 1) * GW + i + t) && wet((j + room + 1) * GW + i + t);
        }
        if (!allWet) break;
        room += 1;
      }
      if (room > bestRoom) {
        bestRoom = room;
        best = j * GW + i;
      }
    }
  }
  if (bestRoom < ISLAND_RADIUS + 4) throw new Error('the generated world has no lake wide enough for an island');
  const ci = best % GW;
  const cj = (best - ci) / GW;
  for (let dj = -ISLAND_RADIUS; dj <= ISLAND_RADIUS; dj += 1) {
    for (let di = -ISLAND_RADIUS; di <= ISLAND_RADIUS; di += 1) {
      const d = Math.hypot(di, dj) / ISLAND_RADIUS;
      const k = (cj + dj) * GW + ci + di;
      if (d > 1) continue;
      elevation[k] = Math.max(elevation[k], filled[k] + 0.004 + 0.02 * (1 - d * d));
      filled[k] = elevation[k];
    }
  }
}

/** Water gathered in every cell: its own rain and all that drains through it (an order where every cell comes
 * before the one downstream of it). */
function gather(downstream, rain, terrain) {
  const n = GW * GH;
  const flow = Float32Array.from(rain);
  const inflows = new Int32Array(n);
  for (let k = 0; k < n; k += 1) if (terrain[k] !== SEA && downstream[k] >= 0) inflows[downstream[k]] += 1;
  const queue = new Int32Array(n);
  let tail = 0;
  for (let k = 0; k < n; k += 1) if (terrain[k] !== SEA && inflows[k] === 0) queue[tail++] = k;
  for (let head = 0; head < tail; head += 1) {
    const c = queue[head];
    const d = downstream[c];
    if (d < 0 || terrain[c] === SEA) continue;
    flow[d] += flow[c];
    inflows[d] -= 1;
    if (inflows[d] === 0 && terrain[d] !== SEA) queue[tail++] = d;
  }
  return flow;
}

/** Two river cells this close (cells) must belong to one river that joins within `RIVER_JOIN_STEPS` cells. */
export const RIVER_CLEARANCE = 12;
export const RIVER_JOIN_STEPS = 40;

/** The cells the water of a river cell passes through next, a lake counted as one place: up to `steps` of them. */
export function waterPath(c, downstream, terrain, lakeId, steps = RIVER_JOIN_STEPS) {
  const path = [];
  for (let m = c, i = 0; m >= 0 && i < steps; i += 1) {
    path.push(lakeId[m] >= 0 ? -2 - lakeId[m] : m);
    if (terrain[m] === SEA) break;
    m = downstream[m];
  }
  return path;
}

/** Pairs of river cells closer than `r` cells whose water does not meet within `steps`: rivers running side by
 * side. */
export function closeRivers(terrain, downstream, lakeId, limit = Infinity, r = RIVER_CLEARANCE, steps = RIVER_JOIN_STEPS) {
  const n = GW * GH;
  const found = [];
  for (let a = 0; a < n && found.length < limit; a += 1) {
    if (terrain[a] !== RIVER) continue;
    const ai = a % GW;
    const aj = (a - ai) / GW;
    let along = null;
    for (let dj = -r; dj <= r; dj += 1) {
      const j = aj + dj;
      if (j < 0 || j >= GH) continue;
      for (let di = -r; di <= r; di += 1) {
        const i = ai + di;
        if (i < 0 || i >= GW || di * di + dj * dj > r * r) continue;
        const b = j * GW + i;
        if (b <= a || terrain[b] !== RIVER) continue;
        along ??= new Set(waterPath(a, downstream, terrain, lakeId, steps));
        if (!waterPath(b, downstream, terrain, lakeId, steps).some((m) => along.has(m))) {
          found.push([a, b]);
          if (found.length >= limit) return found;
        }
      }
    }
  }
  return found;
}

/** Cells of a straight 8-connected line from `a` to `b`, both included. */
function lineCells(a, b) {
  const ai = a % GW;
  const aj = (a - ai) / GW;
  const bi = b % GW;
  const bj = (b - bi) / GW;
  const steps = Math.max(Math.abs(bi - ai), Math.abs(bj - aj));
  const cells = [];
  for (let t = 0; t <= steps; t += 1) cells.push(Math.round(aj + ((bj - aj) * t) / steps) * GW + Math.round(ai + ((bi - ai) * t) / steps));
  return cells;
}

/** Cells of a channel from `a` to `b` that bends a little to one side, so that it does not read as a canal. */
function bentChannel(a, b) {
  const ai = a % GW;
  const aj = (a - ai) / GW;
  const bi = b % GW;
  const bj = (b - bi) / GW;
  const side = (a + b) % 2 ? 0.2 : -0.2;
  const mid = Math.round((aj + bj) / 2 + side * (bi - ai)) * GW + Math.round((ai + bi) / 2 - side * (bj - aj));
  if (mid === a || mid === b) return lineCells(a, b);
  return [...lineCells(a, mid), ...lineCells(mid, b).slice(1)];
}

/**
 * Rivers that run side by side are joined: where a smaller river comes within the clearance of another without
 * meeting it soon, it turns into the other along a short, slightly bent channel cut gently downhill, and its old lower course runs
 * dry. Returns the water gathered in each cell; marks the river cells in `terrain`.
 */
function mergeCloseRivers(terrain, downstream, rain, elevation, lakeId) {
  const n = GW * GH;
  const markRivers = (flow) => {
    for (let k = 0; k < n; k += 1) {
      if (terrain[k] === RIVER || terrain[k] === LAND) terrain[k] = flow[k] >= RIVER_MIN_FLOW ? RIVER : LAND;
    }
  };
  const byTheSea = (c) => {
    const ci = c % GW;
    for (let q = 0; q < 8; q += 1) {
      const i = ci + NB_DI[q];
      const m = c + NB_DJ[q] * GW + NB_DI[q];
      if (i >= 0 && i < GW && m >= 0 && m < n && terrain[m] === SEA) return true;
    }
    return false;
  };
  let flow = gather(downstream, rain, terrain);
  markRivers(flow);
  for (let round = 0; round < 80; round += 1) {
    const pairs = closeRivers(terrain, downstream, lakeId);
    if (!pairs.length) break;
    const touched = new Uint8Array(n);
    let changed = 0;
    for (const [a, b] of pairs) {
      const [from, into] = flow[a] <= flow[b] ? [a, b] : [b, a];
      if (touched[from] || touched[into]) continue;
      // Join where the other river lies no higher than this one, a little further down if need be.
      let target = into;
      for (let i = 0; i < RIVER_JOIN_STEPS && elevation[target] > elevation[from] && downstream[target] >= 0; i += 1) target = downstream[target];
      if (elevation[target] > elevation[from] || terrain[target] === SEA) continue;
      const line = bentChannel(from, target);
      if (line.length > RIVER_CLEARANCE * 2 || line.some((c) => terrain[c] === SEA || terrain[c] === LAKE && c !== target)) continue;
      // A river that reaches the coast ends there: no channel along the beach into the next river's mouth.
      if (line.some((c) => byTheSea(c))) continue;
      // No loop: the water below the join must never come back to the new channel.
      const onLine = new Set(line.slice(0, -1));
      let loops = false;
      for (let m = target, i = 0; m >= 0 && i < n; m = downstream[m], i += 1) {
        if (onLine.has(m)) {
          loops = true;
          break;
        }
        if (terrain[m] === SEA) break;
      }
      if (loops) continue;
      const top = elevation[from];
      const bottom = elevation[target];
      for (let i = 0; i < line.length - 1; i += 1) {
        const c = line[i];
        downstream[c] = line[i + 1];
        elevation[c] = Math.min(elevation[c], top - ((top - bottom) * i) / (line.length - 1));
        touched[c] = 1;
      }
      for (const start of [from, into]) for (let m = start, i = 0; m >= 0 && i < RIVER_JOIN_STEPS * 2; m = downstream[m], i += 1) touched[m] = 1;
      changed += 1;
    }
    if (!changed) break;
    flow = gather(downstream, rain, terrain);
    markRivers(flow);
  }
  return flow;
}

/** Streams that still run alongside another one after the merging, closer than this (cells) without their water
 * meeting within `STREAM_MEET_STEPS`, are not drawn: the smaller of the two dries up. */
const STREAM_APART = 26;
const STREAM_MEET_STEPS = 60;

/**
 * The smaller of two streams that run side by side is left undrawn: its river cells from its source down to where
 * it joins a bigger river (or to its end), with every river that fed those cells. Its water still flows; it is
 * only too small a stream to show beside the other.
 */
function dropStreamsAlongside(terrain, downstream, flow, lakeId) {
  const n = GW * GH;
  // The biggest inflow of each cell: the river that carries on through it.
  const main = new Int32Array(n).fill(-1);
  for (let k = 0; k < n; k += 1) {
    const d = downstream[k];
    if (d >= 0 && terrain[k] === RIVER && (main[d] < 0 || flow[k] > flow[main[d]])) main[d] = k;
  }
  /** River cells of the stream through `c`: down to where it joins a bigger river, and all rivers above those. */
  const streamOf = (c) => {
    const cells = new Set();
    for (let m = c; m >= 0 && terrain[m] === RIVER && !cells.has(m); m = downstream[m]) {
      cells.add(m);
      const d = downstream[m];
      if (d >= 0 && main[d] !== m) break;
    }
    const stack = [...cells];
    while (stack.length) {
      const m = stack.pop();
      const mi = m % GW;
      for (let q = 0; q < 8; q += 1) {
        const u = m + NB_DJ[q] * GW + NB_DI[q];
        const ui = mi + NB_DI[q];
        if (ui < 0 || ui >= GW || u < 0 || u >= n || cells.has(u) || terrain[u] !== RIVER || downstream[u] !== m) continue;
        cells.add(u);
        stack.push(u);
      }
    }
    return cells;
  };
  for (let round = 0; round < 40; round += 1) {
    const pairs = closeRivers(terrain, downstream, lakeId, 1, STREAM_APART, STREAM_MEET_STEPS);
    if (!pairs.length) return;
    const [a, b] = pairs[0];
    const [first, second] = [streamOf(a), streamOf(b)];
    const dropped = first.size <= second.size ? first : second;
    for (const c of dropped) terrain[c] = LAND;
  }
}

/** River cells an outflow tries, nearest first, when it turns into a river beside it. */
const OUTFLOW_JOIN_TRIES = 4;
/** Shore cell and river cell pairs, nearest first, a lake tries when it drains into the nearest river instead. */
const OUTFLOW_SHORE_TRIES = 60;

/**
 * A lake whose water flows on shows where it goes: its outflow is drawn from the shore down to the river it joins,
 * the next lake or the sea, however little it carries. Where that new stream would run beside another river
 * without meeting it, it turns into that river along a short bent channel instead, as the merging above does; a
 * lake whose outflow would still run beside one drains from its shore into the nearest river it can reach cleanly.
 * An outflow along the beach is not drawn.
 */
function showOutflows(terrain, downstream, lakes, lakeExits, lakeId) {
  const byTheSea = (c) => [-1, 1, -GW, GW, -2, 2, -2 * GW, 2 * GW].some((d) => terrain[c + d] === SEA);
  /** River cells near `a` (not in `own`) whose water does not meet the water from `a`, nearest first. */
  const riversBeside = (a, own) => {
    const ai = a % GW;
    const aj = (a - ai) / GW;
    const along = new Set(waterPath(a, downstream, terrain, lakeId, STREAM_MEET_STEPS));
    const found = [];
    for (let dj = -STREAM_APART; dj <= STREAM_APART; dj += 1) {
      for (let di = -STREAM_APART; di <= STREAM_APART; di += 1) {
        const b = (aj + dj) * GW + ai + di;
        if (di * di + dj * dj > STREAM_APART * STREAM_APART || ai + di < 0 || ai + di >= GW || b < 0 || b >= GW * GH) continue;
        if (terrain[b] !== RIVER || own.has(b)) continue;
        if (waterPath(b, downstream, terrain, lakeId, STREAM_MEET_STEPS).some((m) => along.has(m))) continue;
        found.push([di * di + dj * dj, b]);
      }
    }
    return found.sort((x, y) => x[0] - y[0] || x[1] - y[1]).map(([, b]) => b);
  };
  /** The first cell of the path with a river beside it whose water does not meet the path's. */
  const firstBeside = (path, own) => path.find((a) => riversBeside(a, own).length > 0);
  /**
   * Draws `kept` (the outflow down to `a`) and turns its water at `a` into the river at `b` along a bent channel,
   * if the channel stays off the sea, the lakes and the beach, makes no loop and leaves no river running beside the
   * new stream. Says whether it did.
   */
  const turnInto = (kept, a, b) => {
    const channel = bentChannel(a, b);
    if (channel.some((c) => terrain[c] === SEA || terrain[c] === LAKE || byTheSea(c))) return false;
    const onChannel = new Set([...kept, ...channel.slice(0, -1)]);
    for (let m = b, i = 0; m >= 0 && i < GW + GH && terrain[m] !== SEA; m = downstream[m], i += 1) if (onChannel.has(m)) return false;
    const before = channel.map((c) => downstream[c]);
    for (let i = 0; i < channel.length - 1; i += 1) downstream[channel[i]] = channel[i + 1];
    const added = [...kept, ...channel.slice(0, -1)].filter((c) => terrain[c] === LAND);
    for (const c of added) terrain[c] = RIVER;
    if (firstBeside(added, new Set(added)) === undefined) return true;
    for (const c of added) terrain[c] = LAND;
    channel.forEach((c, i) => (downstream[c] = before[i]));
    return false;
  };
  for (const exit of lakeExits) {
    if (exit < 0) continue;
    const path = [];
    for (let m = downstream[exit], i = 0; m >= 0 && terrain[m] === LAND && i < GW + GH; m = downstream[m], i += 1) path.push(m);
    if (!path.length || path.filter(byTheSea).length > 3) continue;
    const own = new Set(path);
    for (const c of path) terrain[c] = RIVER;
    const first = firstBeside(path, own);
    if (first === undefined) continue;
    for (const c of path) terrain[c] = LAND;
    // Turn the outflow into a river beside it: where it first comes near that river, else a little further down or
    // into the next nearest river, whichever first makes a clean join.
    let joined = false;
    for (let i = path.indexOf(first); i < path.length && !joined; i += 1) {
      for (const b of riversBeside(path[i], own).slice(0, OUTFLOW_JOIN_TRIES)) {
        if (turnInto(path.slice(0, i + 1), path[i], b)) {
          joined = true;
          break;
        }
      }
    }
    if (!joined) drainIntoNearestRiver(lakeId[exit]);
  }

  /**
   * A lake whose own outflow cannot be drawn clear of the rivers around it drains instead from the shore nearest
   * a river into that river, along a short bent channel; the lake's water gathers to that shore.
   */
  function drainIntoNearestRiver(id) {
    const cells = lakes[id];
    const tries = [];
    for (const s of cells) {
      if ([-1, 1, -GW, GW].every((d) => lakeId[s + d] === id)) continue;
      const si = s % GW;
      const sj = (s - si) / GW;
      for (let dj = -STREAM_APART; dj <= STREAM_APART; dj += 1) {
        for (let di = -STREAM_APART; di <= STREAM_APART; di += 1) {
          const b = (sj + dj) * GW + si + di;
          if (di * di + dj * dj > STREAM_APART * STREAM_APART || si + di < 0 || si + di >= GW || b < 0 || b >= GW * GH || terrain[b] !== RIVER) continue;
          tries.push([di * di + dj * dj, s, b]);
        }
      }
    }
    tries.sort((x, y) => x[0] - y[0] || x[1] - y[1] || x[2] - y[2]);
    for (const [, s, b] of tries.slice(0, OUTFLOW_SHORE_TRIES)) {
      const channel = bentChannel(s, b).slice(1);
      if (channel.some((c) => terrain[c] === SEA || terrain[c] === LAKE || byTheSea(c))) continue;
      const onChannel = new Set(channel.slice(0, -1));
      let loops = false;
      for (let m = b, i = 0; m >= 0 && i < GW + GH && terrain[m] !== SEA; m = downstream[m], i += 1) {
        if (lakeId[m] === id || onChannel.has(m)) {
          loops = true;
          break;
        }
      }
      if (loops) continue;
      const line = [s, ...channel];
      const before = line.map((c) => downstream[c]);
      for (let i = 0; i < line.length - 1; i += 1) downstream[line[i]] = line[i + 1];
      const added = channel.slice(0, -1).filter((c) => terrain[c] === LAND);
      for (const c of added) terrain[c] = RIVER;
      if (firstBeside(added, new Set(added)) !== undefined) {
        for (const c of added) terrain[c] = LAND;
        line.forEach((c, i) => (downstream[c] = before[i]));
        continue;
      }
      // Every other cell of the lake sends its water on towards the new outlet.
      const seen = new Set([s]);
      const queue = [s];
      for (let q = 0; q < queue.length; q += 1) {
        const c = queue[q];
        for (let k = 0; k < 8; k += 1) {
          const m = c + NB_DJ[k] * GW + NB_DI[k];
          if (lakeId[m] !== id || seen.has(m)) continue;
          seen.add(m);
          downstream[m] = c;
          queue.push(m);
        }
      }
      lakeExits[id] = s;
      return;
    }
  }
}

/** A smooth field over the lakes, > 0 on their water and < 0 around them, so their shores are drawn as curves
 * rather than the steps of the grid. */
function lakeShape(terrain) {
  const inside = new Float32Array(GW * GH);
  for (let k = 0; k < inside.length; k += 1) inside[k] = terrain[k] === LAKE ? 1 : -1;
  return blurred(inside, 1);
}

/** River courses as cell lists from each source down to the sea, a lake or the river it joins. Where two rivers
 * meet, the one carrying more water runs on and the other ends at the junction, so that a course keeps its width
 * through a join. */
function riverCourses(terrain, downstream, lakeExits, flow) {
  const n = GW * GH;
  // A river that leaves a lake starts at the lake's outlet, so that it is drawn from the water's edge.
  const outletAbove = new Map();
  for (const e of lakeExits) if (e >= 0 && downstream[e] >= 0) outletAbove.set(downstream[e], e);
  // The biggest inflow of each cell: the river that runs on through it.
  const main = new Int32Array(n).fill(-1);
  for (let k = 0; k < n; k += 1) {
    const d = downstream[k];
    if (d >= 0 && (terrain[k] === RIVER || outletAbove.get(d) === k) && (main[d] < 0 || flow[k] > flow[main[d]])) main[d] = k;
  }
  const courses = [];
  for (let s = 0; s < n; s += 1) {
    if (terrain[s] !== RIVER || (main[s] >= 0 && outletAbove.get(s) !== main[s])) continue;
    const cells = outletAbove.has(s) ? [outletAbove.get(s)] : [];
    let c = s;
    while (c >= 0) {
      cells.push(c);
      if (terrain[c] !== RIVER) break;
      const d = downstream[c];
      if (d >= 0 && terrain[d] === RIVER && main[d] !== c) {
        cells.push(d);
        break;
      }
      c = d;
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

function woodland(elevation, terrain, flow, levels, arid) {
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
      // Dry ground holds no wood, only the sparse scrub that the painter draws.
      forest[k] = (wet + 0.08) * treeLine - (1 - treeLine) * 0.4 - (elevation[k] < 0.03 ? 0.2 : 0) - 0.8 * arid[k];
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
/** Villages that the map's zone table watches over: each stands in its zone. */
export const ZONE_VILLAGES = ['East Watch', 'Iron Gate', 'Thornwall'];

function settle(world) {
  const { terrain, slope, elevation, levels, coast } = world;
  const random = seededRandom(SEED + 30);
  const nearWater = distanceToKinds(terrain, [RIVER, LAKE], 14);
  const chosen = [];
  for (const name of ZONE_VILLAGES) {
    // The dry, gentle cell nearest the zone's centre.
    const zone = zoneNamedAfter(name);
    const { px: zx, py: zy } = worldToImage(zone.x, zone.y);
    let best = null;
    for (let j = Math.floor(zy / CELL) - 12; j <= Math.floor(zy / CELL) + 12; j += 1) {
      for (let i = Math.floor(zx / CELL) - 12; i <= Math.floor(zx / CELL) + 12; i += 1) {
        const k = j * GW + i;
        if (terrain[k] !== LAND || nearWater[k] < 3 || elevation[k] > levels.hill) continue;
        const p = cellCenterPx(i, j);
        const d = Math.hypot(p.px - zx, p.py - zy) + slope[k] * 4000;
        if (!best || d < best.d) best = { d, cell: k, ...p };
      }
    }
    if (!best) throw new Error(`the generated world has no ground for the village ${name} in its zone`);
    chosen.push({ cell: best.cell, px: best.px, py: best.py, name });
  }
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

/** Cells of dry ground (rivers included) cut off from the mainland by a lake or the sea. */
function islands(terrain) {
  const ground = terrain.map((t) => (t === LAND || t === RIVER ? 1 : 0));
  const all = groups(ground);
  const largest = Math.max(...all.map((cells) => cells.length));
  const island = new Uint8Array(GW * GH);
  for (const cells of all) if (cells.length < largest) for (const c of cells) island[c] = 1;
  return island;
}

export const cellCentre = (k) => [((k % GW) + 0.5) * CELL, (Math.floor(k / GW) + 0.5) * CELL];

/** Corner cutting (twice) so that courses on the cell grid read as drawn lines: how rivers and roads are drawn. */
export function smoothLine(points) {
  let pts = points;
  for (let pass = 0; pass < 2; pass += 1) {
    if (pts.length < 3) return pts;
    const out = [pts[0]];
    for (let i = 0; i < pts.length - 1; i += 1) {
      const [ax, ay] = pts[i];
      const [bx, by] = pts[i + 1];
      out.push([ax * 0.75 + bx * 0.25, ay * 0.75 + by * 0.25], [ax * 0.25 + bx * 0.75, ay * 0.25 + by * 0.75]);
    }
    out.push(pts[pts.length - 1]);
    pts = out;
  }
  return pts;
}

/** A drawn river swings gently about its course (two waves, px), so that where the grid runs a course straight
 * across flat ground it is not drawn ruled; the swing is held still within `MEANDER_HOLD` px of the course's ends
 * and of the places where other rivers join it, so that joins, mouths and outlets stay where they are. */
const MEANDER = [
  { amplitude: 4, wavelength: 260 },
  { amplitude: 1.6, wavelength: 110 },
];
const MEANDER_HOLD = 40;

/** The drawn line of a river course. The cells are first relaxed towards their neighbours (ends held), so that a
 * course crossing the grid at a slant reads as a line and not as the grid's regular staircase; then it swings a
 * little (see `MEANDER`). `joins` holds the cells where other rivers end on this one. */
export function riverLine(course, joins = new Set()) {
  const pts = course.map(cellCentre);
  const reach = 2;
  const relaxed = pts.map((p, i) => {
    const r = Math.min(reach, i, pts.length - 1 - i);
    let x = 0;
    let y = 0;
    for (let d = -r; d <= r; d += 1) {
      x += pts[i + d][0];
      y += pts[i + d][1];
    }
    return [x / (2 * r + 1), y / (2 * r + 1)];
  });
  const line = smoothLine(relaxed);
  const along = [0];
  for (let i = 1; i < line.length; i += 1) along.push(along[i - 1] + Math.hypot(line[i][0] - line[i - 1][0], line[i][1] - line[i - 1][1]));
  const length = along[along.length - 1];
  const held = [0, length];
  // smoothLine makes four points of each cell but the last.
  course.forEach((k, i) => {
    if (joins.has(k) && i < course.length - 1) held.push(along[Math.min(line.length - 1, 4 * i)]);
  });
  const phase = MEANDER.map((_, w) => ((course[0] * (w + 1) * 0.6180339887) % 1) * 2 * Math.PI);
  return line.map(([x, y], i) => {
    const still = Math.min(...held.map((h) => Math.abs(along[i] - h)));
    const weight = smoothstep(0, MEANDER_HOLD, still - 4);
    if (weight === 0) return [x, y];
    const [ax, ay] = line[Math.max(0, i - 4)];
    const [bx, by] = line[Math.min(line.length - 1, i + 4)];
    const len = Math.hypot(bx - ax, by - ay) || 1;
    let swing = 0;
    MEANDER.forEach(({ amplitude, wavelength }, w) => {
      swing += amplitude * Math.sin((2 * Math.PI * along[i]) / wavelength + phase[w]);
    });
    swing *= weight;
    return [x - ((by - ay) / len) * swing, y + ((bx - ax) / len) * swing];
  });
}

/** A river that leaves or enters a lake is drawn on into the lake, straight on where the lake lies ahead, else
 * bending round to the nearest open water, so that its end lies under the lake and not on the shore. */
function intoLakes(line, course, terrain) {
  const open = ([x, y]) => {
    const k = Math.floor(y / CELL) * GW + Math.floor(x / CELL);
    for (let dj = -2; dj <= 2; dj += 1) for (let di = -2; di <= 2; di += 1) if (di * di + dj * dj <= 5 && terrain[k + dj * GW + di] !== LAKE) return false;
    return true;
  };
  const further = (end, inward) => {
    const [[x, y], [ix, iy]] = [end, inward];
    const len = Math.hypot(x - ix, y - iy) || 1;
    const ahead = [1, 2, 3].map((n) => [x + ((x - ix) / len) * n * CELL, y + ((y - iy) / len) * n * CELL]);
    const inLake = ([px, py]) => terrain[Math.floor(py / CELL) * GW + Math.floor(px / CELL)] === LAKE;
    const p = ahead.find(open);
    if (p) return [p];
    // Bent round to the nearest open water, along a curve that leaves the river's own line without a corner.
    let target = null;
    const [ci, cj] = [Math.floor(x / CELL), Math.floor(y / CELL)];
    for (let dj = -6; dj <= 6; dj += 1) {
      for (let di = -6; di <= 6; di += 1) {
        const q = [(ci + di + 0.5) * CELL, (cj + dj + 0.5) * CELL];
        if (open(q) && (!target || Math.hypot(q[0] - x, q[1] - y) < Math.hypot(target[0] - x, target[1] - y))) target = q;
      }
    }
    if (!target) return ahead.filter(inLake).slice(0, 1);
    const control = [x + ((x - ix) / len) * CELL * 0.6, y + ((y - iy) / len) * CELL * 0.6];
    return [0.25, 0.5, 0.75, 1].map((t) => [0, 1].map((a) => (1 - t) ** 2 * end[a] + 2 * t * (1 - t) * control[a] + t * t * target[a]));
  };
  const out = [...line];
  if (terrain[course[0]] === LAKE) out.unshift(...further(line[0], line[Math.min(line.length - 1, 4)]).reverse());
  if (terrain[course[course.length - 1]] === LAKE) out.push(...further(line[line.length - 1], line[Math.max(0, line.length - 5)]));
  return out;
}

/** The point of a line nearest to a cell's centre that lies inside the cell, or null. */
function pointInCell(pts, k) {
  const [cx, cy] = cellCentre(k);
  let best = null;
  for (const [x, y] of pts) {
    if (Math.abs(x - cx) >= CELL / 2 - 0.5 || Math.abs(y - cy) >= CELL / 2 - 0.5) continue;
    if (!best || Math.hypot(x - cx, y - cy) < Math.hypot(best[0] - cx, best[1] - cy)) best = [x, y];
  }
  return best;
}

/** Image pixel where each river cell's drawn line runs (on its cell), and where roads cross rivers: the bridges. */
function drawnWater(world) {
  const riverPoints = new Map();
  for (const [c, course] of world.rivers.entries()) {
    const pts = world.riverLines[c];
    course.forEach((k, i) => {
      if (world.terrain[k] !== RIVER || riverPoints.has(k)) return;
      const p = pointInCell(pts.slice(Math.max(0, 4 * i - 6), 4 * i + 7), k);
      if (p) riverPoints.set(k, p);
    });
  }
  const bridges = [];
  for (const road of world.roads) {
    const pts = smoothLine(road.map(cellCentre));
    let wet = false;
    for (let i = 0; i + 1 < road.length; i += 1) {
      for (const c of lineCells(road[i], road[i + 1])) {
        const river = world.terrain[c] === RIVER;
        if (river && !wet) {
          const p = pointInCell(pts, c);
          if (p) bridges.push({ cell: c, px: p[0], py: p[1] });
        }
        wet = river;
      }
    }
  }
  return { riverPoints, bridges };
}

let cached = null;

/** The world, made on first use and shared afterwards. */
export function makeWorld() {
  if (cached) return cached;
  const { coast, room } = shapeLand();
  const elevation = raiseTerrain(coast);
  const { filled, downstream } = drain(elevation, coast);
  const { terrain, lakes, lakeId, lakeExits, flow, lakeShape: lakeField } = waters(elevation, coast, filled, downstream);
  // Depth below the water line, for the colour of the lakes.
  const lakeDepth = new Float32Array(terrain.length);
  for (let k = 0; k < terrain.length; k += 1) lakeDepth[k] = Math.max(0, filled[k] - elevation[k] - LAKE_MIN_DEPTH);
  const landElevations = [];
  for (let k = 0; k < terrain.length; k += 1) if (terrain[k] === LAND) landElevations.push(elevation[k]);
  // Hills and mountains are the highest ground of this world, whatever the noise's range.
  const levels = { hill: quantile(landElevations, 0.72), mountain: quantile(landElevations, 0.93), peak: quantile(landElevations, 0.995) };
  // Snow from here up (the painter blends it in over a short rise above this).
  levels.snow = levels.peak * 0.92;
  const slope = slopeOf(elevation);
  const world = { coast, room, elevation, filled, downstream, terrain, lakes, lakeId, lakeExits, lakeDepth, lakeShape: lakeField, flow, levels, slope, riverMinFlow: RIVER_MIN_FLOW };
  world.rivers = riverCourses(terrain, downstream, lakeExits, flow);
  // Where other rivers end on a course, its drawn line holds still.
  const ends = new Set(world.rivers.map((course) => course[course.length - 1]));
  world.riverLines = world.rivers.map((course) => intoLakes(riverLine(course, ends), course, terrain));
  world.island = islands(terrain);
  world.shade = hillShade(elevation);
  world.arid = aridity();
  world.forest = woodland(elevation, terrain, flow, levels, world.arid);
  world.settlements = settle(world);
  world.roads = buildRoads(world);
  world.roadCells = new Uint8Array(GW * GH);
  for (const road of world.roads) for (const c of road) world.roadCells[c] = 1;
  Object.assign(world, drawnWater(world));
  cached = world;
  return world;
}
