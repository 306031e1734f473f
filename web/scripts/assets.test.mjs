import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { ZONE_ENTRIES } from '../src/shared/geometry/zones';
import { GRID, IMAGE_WIDTH, isLandCell, PAD_RIGHT, PAD_TOP, TILE, worldToGrid, worldToImage } from './map-layout.mjs';
import { makePlaces, placeCollator, PLACE_BOUNDS } from './places.mjs';
import { makePoiEntries, POI_BOUNDS } from './poi-layout.mjs';
import { overlaySvg, WATER_CSS } from './map-image.mjs';
import { measureSeams } from './tile-seams.mjs';
import { hardStepShares, tilesAsImage } from './tile-banding.mjs';
import { cellOfWorld, closeRivers, distanceToKinds, GH, GW, imageToWorld, LAKE, LAND, makeWorld, RIVER, SEA, smoothLine } from './world.mjs';
import { distanceToZone, ZONE_ENTRIES as ZONES, zoneNamedAfter, zoneWorldRings } from './zones.mjs';
import sharp from 'sharp';

describe('generated map layout', () => {
  const sea = [];
  for (let row = 0; row < GRID; row += 1) for (let col = 0; col < GRID; col += 1) if (!isLandCell(col, row)) sea.push([col, row]);
  const kind = ([col, row]) => (row === 0 && col === GRID - 1 ? 'corner' : row === 0 ? 'top' : col === GRID - 1 ? 'right' : 'full');

  it('has the margins of an image anchored at the bottom left', () => {
    expect([PAD_TOP, PAD_RIGHT]).toEqual([375, 392]);
  });

  it('leaves eight full sea tiles (2_1 and 0_2 among them), five in the top row and three in the right column', () => {
    const count = (k) => sea.filter((c) => kind(c) === k).length;
    expect([count('full'), count('top'), count('right'), count('corner')]).toEqual([8, 5, 3, 1]);
    expect(sea).toContainEqual([2, 1]);
    expect(sea).toContainEqual([0, 2]);
  });

  it('maps a world point to its tile as the pages do', () => {
    expect(worldToImage(-607000, -505000)).toEqual({ px: 0, py: 0 });
    expect(worldToGrid(-607000, -505000)).toEqual({ col: 0, row: 0 });
    expect(worldToGrid(508000, 606000)).toEqual({ col: 7, row: 7 });
  });
});

describe('place list', () => {
  const places = makePlaces();

  it('holds 76 places on land, inside the bounds, with integer positions', () => {
    expect(places).toHaveLength(76);
    for (const p of places) {
      expect(Object.keys(p)).toEqual(['name', 'x', 'y']);
      expect(Number.isInteger(p.x) && Number.isInteger(p.y)).toBe(true);
      expect(p.x).toBeGreaterThanOrEqual(PLACE_BOUNDS.minX);
      expect(p.x).toBeLessThanOrEqual(PLACE_BOUNDS.maxX);
      expect(p.y).toBeGreaterThanOrEqual(PLACE_BOUNDS.minY);
      expect(p.y).toBeLessThanOrEqual(PLACE_BOUNDS.maxY);
      const { col, row } = worldToGrid(p.x, p.y);
      expect(isLandCell(col, row), p.name).toBe(true);
    }
    expect(places).toContainEqual({ name: 'Axe Pond', x: -103643, y: -340391 });
  });

  it('sets the names of water on the lakes and rivers of the generated world, every other name on dry land', () => {
    const { terrain } = makeWorld();
    const water = new Set([
      'Axe Pond', 'Glimmer Lake', 'Stillwater', 'Kingfisher Pool', 'Pike Shallows', 'Bone Creek', 'Tanner Creek',
      'Old Mill Run', 'Otter Bend', 'Silver Run', 'Willow Bend', 'Ashen Ford', 'South Ford', 'Bitterwater Spring',
      'Ivy Falls', 'Mossback Falls',
    ]);
    const wrong = places
      .map((p) => ({ ...p, ground: terrain[cellOfWorld(p.x, p.y)] }))
      .filter((p) => (water.has(p.name) ? p.ground !== LAKE && p.ground !== RIVER : p.ground !== LAND))
      .map((p) => `${p.name} on ${['sea', 'land', 'lake', 'river'][p.ground]}`);
    expect(wrong).toEqual([]);
    expect(terrain[cellOfWorld(-103643, -340391)]).toBe(LAKE);
  });

  it('is in order by letters, ignoring case, blanks and punctuation, and the same at every run', () => {
    const names = places.map((p) => p.name);
    expect(names.indexOf("Black Rook's Hollow")).toBeLessThan(names.indexOf('Bone Creek'));
    expect(names.indexOf('Axe Pond')).toBeGreaterThan(names.indexOf('Ashen Ford'));
    for (let i = 1; i < names.length; i += 1) expect(placeCollator.compare(names[i - 1], names[i])).toBeLessThanOrEqual(0);
    expect(placeCollator.compare('Crows Landing', "Crow's Landing")).toBe(0);
    expect(placeCollator.compare('deadfall', 'Dead Fall')).toBe(0);
    expect(makePlaces()).toEqual(places);
  });
});

describe('points of interest in the generated world', () => {
  const world = makeWorld();
  const { terrain, elevation, forest, levels } = world;
  const nearSea = distanceToKinds(terrain, [SEA], 6);
  const nearFreshWater = distanceToKinds(terrain, [LAKE, RIVER], 4);
  const nearDry = distanceToKinds(terrain, [LAND, LAKE, RIVER], 12);
  const entries = [...ZONE_ENTRIES, ...makePoiEntries()];

  const dry = (k) => terrain[k] === LAND;
  const fresh = (k) => terrain[k] === LAKE || terrain[k] === RIVER;
  const high = (k) => dry(k) && elevation[k] >= levels.hill;
  const byWater = (k) => dry(k) && nearFreshWater[k] <= 4;
  // What ground each category may stand on; any other category needs dry land.
  const ALLOWED = [
    [['drinking_water_river_pond'], 'a lake, a river or the shallows by the coast', (k) => fresh(k) || (terrain[k] === SEA && nearDry[k] <= 12)],
    [['drinking_water_waterfall'], 'a river', (k) => terrain[k] === RIVER],
    [['caves_surface', 'cave_exits_up', 'cave_exits_down', 'air_currents', 'updrafts'], 'the hills', high],
    [['caves_underwater'], 'a lake', (k) => terrain[k] === LAKE],
    [['mountains'], 'the mountains', (k) => dry(k) && elevation[k] >= levels.mountain],
    [['salt_licks'], 'open ground below the hills', (k) => dry(k) && forest[k] < 0 && elevation[k] < levels.hill],
    [['wallows', 'food_frog', 'food_turtle'], 'dry ground by fresh water', byWater],
    [['food_fish'], 'fresh water', fresh],
    [['food_crab', 'food_coconut'], 'the coast', (k) => dry(k) && nearSea[k] <= 6],
  ];
  // Zones are drawn as outlines that may take in a lake or a river; only their centres keep out of the sea.
  const ZONES = [[], 'anything but the sea', (k) => terrain[k] !== SEA];
  // A bridge stands where its road crosses a river: on the river or beside it.
  const BRIDGE = [[], 'a river', (k) => [0, 1, -1, GW, -GW].some((d) => terrain[k + d] === RIVER)];
  const ruleOf = (category) =>
    ALLOWED.find(([categories]) => categories.includes(category)) ??
    (['sanctuaries', 'migrations', 'patrol_zones'].includes(category) ? ZONES : [[], 'dry land', dry]);

  it('puts every point on ground that its category allows', () => {
    const wrong = [];
    for (const e of entries) {
      const k = cellOfWorld(e.x, e.y);
      const [, ground, allows] = e.name.endsWith(' Bridge') ? BRIDGE : ruleOf(e.category);
      if (k < 0 || !allows(k)) wrong.push(`${e.name} (${e.category}) is not on ${ground}`);
    }
    expect(wrong).toEqual([]);
  });

  it('has no marker in the sea but water', () => {
    const atSea = entries.filter((e) => terrain[cellOfWorld(e.x, e.y)] === SEA);
    expect(atSea.map((e) => e.category).filter((c) => c !== 'drinking_water_river_pond')).toEqual([]);
  });

  it('spans the extent of the table and shares positions with the named places of the same name', () => {
    const xs = entries.map((e) => e.x);
    const ys = entries.map((e) => e.y);
    expect([Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)]).toEqual([POI_BOUNDS.minX, POI_BOUNDS.maxX, POI_BOUNDS.minY, POI_BOUNDS.maxY]);
    const places = new Map(makePlaces().map((p) => [p.name, p]));
    for (const name of ['Axe Pond', 'Glimmer Lake', 'Stillwater', 'Ivy Falls', 'Bone Creek', 'Pale Dunes', 'Greymantle Pass']) {
      const entry = entries.find((e) => e.name === name);
      expect({ name, x: entry.x, y: entry.y }).toEqual(places.get(name));
    }
  });
});

/** Whether the pixel at (x, y) of the full drawn map shows water. */
async function drawnWaterTest() {
  const { data, info } = await sharp(join(dirname(fileURLToPath(import.meta.url)), '..', 'generated', 'gateway-full.png'), { limitInputPixels: false })
    .raw()
    .toBuffer({ resolveWithObject: true });
  return (x, y) => {
    const o = (Math.floor(y) * info.width + Math.floor(x)) * info.channels;
    return data[o + 2] > data[o] + 15 && data[o + 2] >= data[o + 1];
  };
}

describe('water in the generated world', () => {
  const world = makeWorld();
  const { terrain, downstream, lakes } = world;
  const lakeOf = new Int32Array(GW * GH).fill(-1);
  lakes.forEach((cells, id) => cells.forEach((c) => (lakeOf[c] = id)));

  it('has one channel per river: river cells close together belong to one river that joins soon', () => {
    const pairs = closeRivers(terrain, downstream, lakeOf, 20);
    const px = (k) => `${(k % GW) * 10},${Math.floor(k / GW) * 10}`;
    expect(pairs.map(([a, b]) => `rivers side by side at ${px(a)} and ${px(b)}`)).toEqual([]);
  });

  it('drains every lake at one place, and its water reaches the sea', () => {
    const wrong = [];
    for (const cells of lakes) {
      let m = cells[0];
      for (let i = 0; i < GW * GH && m >= 0 && terrain[m] !== SEA; i += 1) m = downstream[m];
      if (m < 0 || terrain[m] !== SEA) wrong.push(`the water of the lake at cell ${cells[0]} never reaches the sea`);
    }
    lakes.forEach((cells, id) => {
      // River cells by the shore that carry this lake's water away from it.
      const carried = new Set();
      for (const c of cells) {
        for (let m = downstream[c], i = 0; m >= 0 && i < 30 && terrain[m] !== SEA; m = downstream[m], i += 1) if (lakeOf[m] !== id) carried.add(m);
      }
      const exits = [...carried].filter((m) => {
        if (terrain[m] !== RIVER) return false;
        for (let dj = -1; dj <= 1; dj += 1) for (let di = -1; di <= 1; di += 1) if (lakeOf[m + dj * GW + di] === id) return true;
        return false;
      });
      // Exits more than three cells apart are separate outflows.
      const groups = [];
      for (const m of exits) {
        const near = groups.find((g) => g.some((o) => Math.hypot((o % GW) - (m % GW), Math.floor(o / GW) - Math.floor(m / GW)) <= 3));
        if (near) near.push(m);
        else groups.push([m]);
      }
      if (groups.length > 1) wrong.push(`lake ${id} (${cells.length} cells) drains in ${groups.length} places`);
    });
    expect(wrong).toEqual([]);
  });
});

describe('drawn river channels', () => {
  const world = makeWorld();
  // The river strokes of the map's overlay, chained into channels: a stroke that starts where the one before it
  // ended carries on the same channel.
  const svg = overlaySvg(world);
  const start = svg.indexOf(`<g fill="none" stroke="${WATER_CSS}"`);
  const strokes = [...svg.slice(start, svg.indexOf('</g>', start)).matchAll(/<path d="M([^"]+)" stroke-width="([\d.]+)"( stroke-linecap="butt")?\/>/g)].map((m) => ({
    points: m[1].split('L').map((p) => p.split(' ').map(Number)),
    width: Number(m[2]),
    square: Boolean(m[3]),
  }));
  const channels = [];
  for (const stroke of strokes) {
    const end = channels.at(-1)?.at(-1).points.at(-1);
    if (end && end[0] === stroke.points[0][0] && end[1] === stroke.points[0][1]) channels.at(-1).push(stroke);
    else channels.push([stroke]);
  }
  const at = ([x, y]) => `${x.toFixed(0)},${y.toFixed(0)}`;
  /** A channel's drawn line as points about every `step` px. */
  const sampled = (channel, step) => {
    const points = channel.flatMap((s) => s.points);
    const out = [points[0]];
    let run = 0;
    for (let i = 1; i < points.length; i += 1) {
      run += Math.hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]);
      if (run >= step) {
        out.push(points[i]);
        run = 0;
      }
    }
    return out;
  };

  it('draws the rivers as channels', () => {
    expect(channels.length).toBeGreaterThanOrEqual(world.rivers.length);
    expect(strokes.length).toBeGreaterThan(500);
  });

  it('ends a river at the coast: no channel runs along the beach for more than 30 px', () => {
    const byTheSea = ([x, y]) => {
      const ci = Math.floor(x / 10);
      const cj = Math.floor(y / 10);
      for (let dj = -2; dj <= 2; dj += 1) {
        for (let di = -2; di <= 2; di += 1) {
          if (terrain(ci + di, cj + dj) === SEA && Math.hypot((ci + di + 0.5) * 10 - x, (cj + dj + 0.5) * 10 - y) <= 20) return true;
        }
      }
      return false;
    };
    const terrain = (i, j) => world.terrain[j * GW + i];
    const along = [];
    for (const channel of channels) {
      const points = sampled(channel, 1);
      let run = 0;
      for (let i = 1; i < points.length; i += 1) {
        run = byTheSea(points[i]) ? run + Math.hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]) : 0;
        if (run > 30) {
          along.push(`channel along the beach to ${at(points[i])}`);
          break;
        }
      }
    }
    expect(along).toEqual([]);
  });

  it('draws no regular zig-zag: a channel changes side at most 4 times in 100 px', () => {
    const zigzags = [];
    for (const channel of channels) {
      const points = sampled(channel, 5);
      // Which side of the chord through the points 10 px before and after each point lies, where it lies 1 px off or more.
      const flips = [];
      let side = 0;
      for (let i = 2; i + 2 < points.length; i += 1) {
        const [ax, ay] = points[i - 2];
        const [bx, by] = points[i + 2];
        const [x, y] = points[i];
        const off = ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) / (Math.hypot(bx - ax, by - ay) || 1);
        if (Math.abs(off) < 1) continue;
        if (side && Math.sign(off) !== side) flips.push(i);
        side = Math.sign(off);
      }
      for (let a = 0, b = 4; b < flips.length; a += 1, b += 1) {
        if (flips[b] - flips[a] <= 100 / 5) {
          zigzags.push(`zig-zag at ${at(points[flips[b]])}`);
          break;
        }
      }
    }
    expect(zigzags).toEqual([]);
  });

  it('draws no river ruled straight: no stretch of 200 px of a channel lies within 1.5 px of a straight line', () => {
    /** The largest distance of the points from the line through a and b. */
    const offLine = (points, [ax, ay], [dx, dy]) => {
      const len = Math.hypot(dx, dy) || 1;
      return Math.max(...points.map(([x, y]) => Math.abs((x - ax) * dy - (y - ay) * dx) / len));
    };
    /** How far the points stray from the straight line that fits them: the better of the chord and the points'
     * main axis. */
    const straying = (points) => {
      const [first, last] = [points[0], points.at(-1)];
      const mx = points.reduce((s, p) => s + p[0], 0) / points.length;
      const my = points.reduce((s, p) => s + p[1], 0) / points.length;
      let [sxx, sxy, syy] = [0, 0, 0];
      for (const [x, y] of points) {
        sxx += (x - mx) ** 2;
        sxy += (x - mx) * (y - my);
        syy += (y - my) ** 2;
      }
      const angle = Math.atan2(2 * sxy, sxx - syy) / 2;
      return Math.min(offLine(points, first, [last[0] - first[0], last[1] - first[1]]), offLine(points, [mx, my], [Math.cos(angle), Math.sin(angle)]));
    };
    const ruled = [];
    for (const channel of channels) {
      const points = sampled(channel, 2);
      const along = [0];
      for (let i = 1; i < points.length; i += 1) along.push(along[i - 1] + Math.hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]));
      for (let i = 0, j = 0; i < points.length; i += 1) {
        while (j < points.length && along[j] - along[i] < 200) j += 1;
        if (j >= points.length) break;
        if (straying(points.slice(i, j + 1)) <= 1.5) {
          let end = j;
          while (end + 1 < points.length && straying(points.slice(i, end + 2)) <= 1.5) end += 1;
          ruled.push(`${(along[end] - along[i]).toFixed(0)} px from ${at(points[i])} to ${at(points[end])}`);
          i = end;
          j = end;
        }
      }
    }
    expect(ruled).toEqual([]);
  });

  it("shows every lake's outflow from its shore down to the river it joins, the next lake or the sea", async () => {
    const wet = await drawnWaterTest();
    const nearWater = (x, y, r) => {
      for (let dy = -r; dy <= r; dy += 1) for (let dx = -r; dx <= r; dx += 1) if (dx * dx + dy * dy <= r * r && wet(x + dx, y + dy)) return true;
      return false;
    };
    const { lakes, lakeId, lakeExits, downstream, terrain } = world;
    const wrong = [];
    lakes.forEach((cells, id) => {
      if (lakeExits[id] < 0) return;
      // The lake's water, cell by cell, until it reaches the sea or another lake: drawn all the way (the drawn line
      // runs within about a cell of the cells' centres).
      for (let m = downstream[lakeExits[id]], i = 0; m >= 0 && i < GW + GH; m = downstream[m], i += 1) {
        if (terrain[m] === SEA || (lakeId[m] >= 0 && lakeId[m] !== id)) break;
        const [x, y] = [((m % GW) + 0.5) * 10, (Math.floor(m / GW) + 0.5) * 10];
        if (!nearWater(x, y, 15)) {
          wrong.push(`the water of the lake of ${cells.length} cells leaves it over undrawn land at ${x},${y}`);
          break;
        }
      }
    });
    expect(wrong).toEqual([]);
  }, 120_000);

  it("cuts a river square where it leaves or enters a lake, its end under the lake's water", async () => {
    const wet = await drawnWaterTest();
    const { terrain, rivers } = world;
    const wrong = [];
    // A river's end under a lake is cut square and lies under the lake's water by half its width and more.
    rivers.forEach((course, c) => {
      const line = world.riverLines[c];
      for (const [cell, end] of [[course[0], line[0]], [course.at(-1), line.at(-1)]]) {
        if (terrain[cell] !== LAKE) continue;
        const stroke = strokes.find((s) => [s.points[0], s.points.at(-1)].some((p) => Math.hypot(p[0] - end[0], p[1] - end[1]) < 0.1));
        if (!stroke?.square) wrong.push(`the river end at ${at(end)} in a lake has a round cap`);
        else {
          // The middle of the square end, and a little beyond it, lie on the lake's drawn water.
          const before = stroke.points[0] === end || Math.hypot(stroke.points[0][0] - end[0], stroke.points[0][1] - end[1]) < 0.1 ? stroke.points[1] : stroke.points.at(-2);
          const len = Math.hypot(end[0] - before[0], end[1] - before[1]) || 1;
          const [ux, uy] = [(end[0] - before[0]) / len, (end[1] - before[1]) / len];
          const r = stroke.width / 2 + 1;
          const face = [[0, 0], [ux * r, uy * r]];
          if (!face.every(([dx, dy]) => wet(end[0] + dx, end[1] + dy))) wrong.push(`the river end at ${at(end)} stands out of its lake`);
        }
      }
    });
    expect(wrong).toEqual([]);
  }, 120_000);

  it('widens and narrows a channel smoothly: no step of more than 0.5 px in drawn width between its strokes', () => {
    const steps = [];
    for (const channel of channels) {
      for (let i = 1; i < channel.length; i += 1) {
        const step = Math.abs(channel[i].width - channel[i - 1].width);
        if (step > 0.5) steps.push(`width ${channel[i - 1].width} to ${channel[i].width} at ${at(channel[i].points[0])}`);
      }
    }
    expect(steps.slice(0, 20), `${steps.length} steps`).toEqual([]);
  });
});

describe('names that fit their ground', () => {
  const world = makeWorld();
  const { terrain, lakes, elevation, levels } = world;
  const places = makePlaces();
  const entries = makePoiEntries();
  const named = [...places.map((p) => ({ ...p, category: 'place' })), ...entries];
  const lakeOf = new Int32Array(GW * GH).fill(-1);
  lakes.forEach((cells, id) => cells.forEach((c) => (lakeOf[c] = id)));
  const pixel = (e) => worldToImage(e.x, e.y);

  it('gives every lake one name across the place list and the points of interest', () => {
    const names = new Map();
    for (const e of named) {
      if (!['place', 'drinking_water_river_pond'].includes(e.category)) continue;
      const lake = lakeOf[cellOfWorld(e.x, e.y)];
      if (lake >= 0) names.set(lake, new Set([...(names.get(lake) ?? []), e.name]));
    }
    const several = [...names.values()].filter((s) => s.size > 1).map((s) => [...s].join(' / '));
    expect(several).toEqual([]);
    expect(names.size).toBeGreaterThanOrEqual(15);
  });

  it('sets bridges where a road crosses a river and mills on river banks', () => {
    const roads = world.roads.map((road) => smoothLine(road.map((k) => [((k % GW) + 0.5) * 10, (Math.floor(k / GW) + 0.5) * 10])));
    const toRoad = ({ px, py }) => Math.min(...roads.flat().map(([x, y]) => Math.hypot(x - px, y - py)));
    const riverCells = [];
    for (let k = 0; k < terrain.length; k += 1) if (terrain[k] === RIVER) riverCells.push(k);
    const toRiver = ({ px, py }) => Math.min(...riverCells.map((k) => Math.hypot(((k % GW) + 0.5) * 10 - px, (Math.floor(k / GW) + 0.5) * 10 - py)));
    const wrong = [];
    for (const e of entries.filter((x) => / (Bridge|Mill)$/.test(x.name))) {
      const p = pixel(e);
      const [road, river] = [toRoad(p), toRiver(p)];
      if (e.name.endsWith('Bridge') && (road > 3 || river > 8)) wrong.push(`${e.name}: ${road.toFixed(0)} px from a road, ${river.toFixed(0)} px from a river`);
      if (e.name.endsWith('Mill') && river > 30) wrong.push(`${e.name}: ${river.toFixed(0)} px from a river`);
    }
    expect(wrong).toEqual([]);
    expect(entries.filter((x) => / (Bridge|Mill)$/.test(x.name))).toHaveLength(8);
  });

  it('sets the island in water and the quarries below the snow', () => {
    // Dry ground reachable from the island without crossing a lake or the sea.
    const rook = places.find((p) => p.name === 'Rook Island');
    const seen = new Uint8Array(GW * GH);
    const stack = [cellOfWorld(rook.x, rook.y)];
    seen[stack[0]] = 1;
    let size = 0;
    while (stack.length && size < 5000) {
      const c = stack.pop();
      size += 1;
      for (const m of [c - 1, c + 1, c - GW, c + GW]) {
        if (!seen[m] && (terrain[m] === LAND || terrain[m] === RIVER)) {
          seen[m] = 1;
          stack.push(m);
        }
      }
    }
    expect(terrain[stack[0] ?? cellOfWorld(rook.x, rook.y)]).not.toBe(SEA);
    expect(size, 'Rook Island is joined to the mainland').toBeLessThan(5000);
    const snowLine = levels.peak * 0.92;
    const quarries = named.filter((e) => /Quarry/.test(e.name) && e.category !== 'patrol_zones');
    expect(quarries.length).toBeGreaterThanOrEqual(2);
    for (const q of quarries) expect(elevation[cellOfWorld(q.x, q.y)], q.name).toBeLessThan(snowLine);
  });

  it('puts a place that a zone is named after in that zone or at its border', () => {
    const far = [];
    for (const p of places) {
      const zone = zoneNamedAfter(p.name);
      if (!zone) continue;
      const d = distanceToZone(zone, p.x, p.y);
      if (d > 8000) far.push(`${p.name} is ${(d / 100).toFixed(0)} m from ${zone.name}`);
    }
    expect(far).toEqual([]);
  });
});

describe('generated files', () => {
  const web = join(dirname(fileURLToPath(import.meta.url)), '..');
  const built = join(web, 'public', 'maps', 'gateway');
  const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

  it('stores the open-sea tiles as three shared images: eight blank, five of the top row, three of the right column', () => {
    expect(existsSync(join(built, 'manifest.json')), 'build the front end first (npm run assets)').toBe(true);
    const groups = new Map();
    for (let row = 0; row < GRID; row += 1) {
      for (let col = 0; col < GRID; col += 1) {
        const d = digest(join(built, `${col}_${row}.webp`));
        groups.set(d, [...(groups.get(d) ?? []), `${col}_${row}`]);
      }
    }
    const shared = [...groups.values()].filter((g) => g.length > 1).sort((a, b) => b.length - a.length);
    expect(shared.map((g) => g.length)).toEqual([8, 5, 3]);
    expect(shared[0]).toEqual(expect.arrayContaining(['2_1', '0_2']));
  });

  it('names in its manifest every encoding option, with the values the files were made with', async () => {
    const manifest = JSON.parse(readFileSync(join(built, 'manifest.json'), 'utf8'));
    expect(Object.keys(manifest)).toEqual(expect.arrayContaining([
      'generatedAt', 'source', 'sourceChecksumSha256', 'sourceWidth', 'sourceHeight', 'tileSize', 'cols', 'rows', 'tileCount',
      'namePattern', 'rowAnchor', 'colAnchor', 'note', 'encodeOptions', 'preview', 'tiles', 'attribution',
    ]));
    const options = manifest.encodeOptions;
    for (const name of ['tileQuality', 'tileEffort', 'previewWidth', 'previewQuality', 'previewEffort']) {
      expect(Number.isInteger(options[name]), `encodeOptions.${name}`).toBe(true);
    }
    expect(options).toMatchObject({ previewWidth: 2048, previewGenerated: true, tileLossless: true });
    // A WebP file's first chunk says how it was stored: "VP8L" without loss, "VP8 " lossy.
    const chunk = (file) => readFileSync(join(built, file)).toString('latin1', 12, 16);
    expect([...new Set(manifest.tiles.map((t) => chunk(t.file)))]).toEqual(['VP8L']);
    expect(chunk('preview.webp')).toBe('VP8 ');
    expect(manifest.preview).toEqual({ file: 'preview.webp', width: 2048, height: 2052, bytes: readFileSync(join(built, 'preview.webp')).length });
    for (const t of manifest.tiles) expect(t.bytes, t.file).toBe(readFileSync(join(built, t.file)).length);
    // Dry ground holds at most the stated levels per channel; the sea and the lakes keep the full image's colours.
    const { terrain } = makeWorld();
    const [col, row] = [3, 4];
    const pixels = await sharp(join(built, `${col}_${row}.webp`)).ensureAlpha().raw().toBuffer();
    const region = { left: col * TILE, top: row * TILE - PAD_TOP, width: TILE, height: TILE };
    const source = await sharp(join(web, 'generated', 'gateway-full.png'), { limitInputPixels: false }).extract(region).ensureAlpha().raw().toBuffer();
    const landValues = new Set();
    let water = 0;
    let waterChanged = 0;
    for (let ty = 0; ty < TILE; ty += 1) {
      for (let tx = 0; tx < TILE; tx += 1) {
        const [i, j] = [Math.floor((col * TILE + tx) / 10), Math.floor((row * TILE - PAD_TOP + ty) / 10)];
        // Pixels two cells or more from any other ground.
        const kinds = new Set([-2, -1, 0, 1, 2].flatMap((dj) => [-2, -1, 0, 1, 2].map((di) => terrain[(j + dj) * GW + i + di])));
        if (kinds.size !== 1) continue;
        const o = (ty * TILE + tx) * 4;
        if (kinds.has(LAND)) landValues.add(pixels[o + 2]);
        if (kinds.has(LAKE) || kinds.has(SEA)) {
          water += 1;
          if ([0, 1, 2].some((c) => pixels[o + c] !== source[o + c])) waterChanged += 1;
        }
      }
    }
    expect(options.tileLevels).toEqual({ land: expect.any(Number), water: 256 });
    expect(landValues.size).toBeGreaterThan(10);
    expect(landValues.size).toBeLessThanOrEqual(options.tileLevels.land);
    expect(water).toBeGreaterThan(10_000);
    expect(waterChanged).toBe(0);
  }, 60_000);

  it('keeps smooth ground and water smooth: no region steps hard where the full image steps softly', async () => {
    const shipped = await tilesAsImage(built);
    const full = join(web, 'generated', 'gateway-full.png');
    const source = await sharp(full, { limitInputPixels: false }).ensureAlpha().raw().toBuffer();
    // A step of 6 levels in a channel reads as the hard edge of a flat patch.
    const measure = { step: 6, width: 200, height: 100 };
    const tiles = hardStepShares(shipped, measure);
    const image = hardStepShares(source, measure);
    const { terrain, forest, elevation, levels } = makeWorld();
    // The ground a region is mostly made of: sea by a coast (not open sea), lake, or grass (open ground below the hills).
    const groundOf = (rx, ry) => {
      const count = { sea: 0, lake: 0, grass: 0 };
      for (let j = ry * 10; j < ry * 10 + 10; j += 1) {
        for (let i = rx * 20; i < rx * 20 + 20; i += 1) {
          const k = j * GW + i;
          if (terrain[k] === SEA && isLandCell(Math.floor((i * 10) / TILE), Math.floor((j * 10 + PAD_TOP) / TILE))) count.sea += 1;
          if (terrain[k] === LAKE) count.lake += 1;
          if (terrain[k] === LAND && forest[k] < 0 && elevation[k] < levels.hill) count.grass += 1;
        }
      }
      return Object.keys(count).find((kind) => count[kind] >= 160) ?? 'other';
    };
    const checked = { sea: 0, lake: 0, grass: 0, other: 0 };
    const banded = [];
    tiles.shares.forEach((share, r) => {
      if (image.shares[r] >= 0.02) return;
      const [rx, ry] = [r % tiles.cols, Math.floor(r / tiles.cols)];
      const ground = groundOf(rx, ry);
      checked[ground] += 1;
      const pct = (v) => `${(v * 100).toFixed(1)} %`;
      if (share > 0.08) banded.push(`${ground} at ${rx * 200},${ry * 100}: ${pct(share)} of pairs step hard, ${pct(image.shares[r])} in the full image`);
    });
    expect(banded).toEqual([]);
    expect(checked.sea).toBeGreaterThan(50);
    expect(checked.lake).toBeGreaterThan(5);
    expect(checked.grass).toBeGreaterThan(50);
    expect(tiles.cols * measure.width).toBeLessThanOrEqual(IMAGE_WIDTH);
  }, 120_000);

  it('joins neighbouring tiles without a seam: the step across a tile edge is no larger than just inside a tile', async () => {
    const { across, inside, count } = await measureSeams(built);
    expect(count).toBeGreaterThan(50_000);
    expect(across).toBeLessThanOrEqual(inside);
  }, 120_000);

  it('draws water under every water entry and place, and land under every other', async () => {
    const full = join(web, 'generated', 'gateway-full.png');
    const { data, info } = await sharp(full, { limitInputPixels: false }).raw().toBuffer({ resolveWithObject: true });
    // Water is drawn in blues (sea, shallows, shorelines, lakes, rivers); land in greens, browns, greys and white.
    const isWater = (px, py) => {
      const o = (py * info.width + px) * info.channels;
      return data[o + 2] > data[o] + 15 && data[o + 2] >= data[o + 1];
    };
    const WATER_CATEGORIES = ['drinking_water_river_pond', 'drinking_water_waterfall', 'caves_underwater', 'food_fish'];
    const WATER_PLACES = new Set([
      'Axe Pond', 'Glimmer Lake', 'Stillwater', 'Kingfisher Pool', 'Pike Shallows', 'Bone Creek', 'Tanner Creek',
      'Old Mill Run', 'Otter Bend', 'Silver Run', 'Willow Bend', 'Ashen Ford', 'South Ford', 'Bitterwater Spring',
      'Ivy Falls', 'Mossback Falls',
    ]);
    const checked = [
      ...makePlaces().map((p) => ({ ...p, water: WATER_PLACES.has(p.name) })),
      ...makePoiEntries().map((e) => ({ ...e, water: WATER_CATEGORIES.includes(e.category) })),
    ];
    const wrong = [];
    for (const e of checked) {
      const { px, py } = worldToImage(e.x, e.y);
      const [x, y] = [Math.min(info.width - 1, Math.floor(px)), Math.min(info.height - 1, Math.floor(py))];
      if (e.water) {
        if (!isWater(x, y)) wrong.push(`${e.name} is on drawn land at ${x},${y}`);
        continue;
      }
      // Land entries keep a few pixels clear of the water's drawn edge.
      let wet = false;
      for (let dy = -3; dy <= 3; dy += 1) for (let dx = -3; dx <= 3; dx += 1) if (dx * dx + dy * dy <= 9 && isWater(x + dx, y + dy)) wet = true;
      if (wet) wrong.push(`${e.name} is at drawn water at ${x},${y}`);
    }
    expect(wrong).toEqual([]);
  }, 120_000);

  describe('names against the drawn map', () => {
    const full = join(web, 'generated', 'gateway-full.png');
    let drawn = null;
    /** Whether the full image shows water at a pixel: water is drawn in blues, land in greens, browns, greys, white. */
    const isWater = async () => {
      drawn ??= await sharp(full, { limitInputPixels: false }).raw().toBuffer({ resolveWithObject: true });
      const { data, info } = drawn;
      return (px, py) => {
        const [x, y] = [Math.floor(px), Math.floor(py)];
        if (x < 0 || y < 0 || x >= info.width || y >= info.height) return false;
        const o = (y * info.width + x) * info.channels;
        return data[o + 2] > data[o] + 15 && data[o + 2] >= data[o + 1];
      };
    };
    const PX_CM = 1112000 / 7800; // world centimetres per image pixel across
    const NEAR = 20; // pixels
    const WATER_WORDS = /\b(Falls|Creek|Spring|Ford|Brook|Marsh|River|Pond|Pool|Lake|Lagoon|Bog|Mire|Fen|Shallows|Bend|Stillwater)\b/;
    const DRY_WORDS = /\b(Dry|Dunes?|Gulch|Dust|Canyons?|Saltpan|Cinder|Rust|Desert)\b/;
    /** Pixels of a zone's area and of the band `margin` px around it, every `stride` px. */
    const zonePixels = (zone, margin, stride) => {
      const rings = zoneWorldRings(zone);
      const corners = rings.flat().map(([x, y]) => worldToImage(x, y));
      const [x0, x1] = [Math.min(...corners.map((c) => c.px)) - margin, Math.max(...corners.map((c) => c.px)) + margin];
      const [y0, y1] = [Math.min(...corners.map((c) => c.py)) - margin, Math.max(...corners.map((c) => c.py)) + margin];
      const out = [];
      for (let py = Math.floor(y0); py <= y1; py += stride) {
        for (let px = Math.floor(x0); px <= x1; px += stride) {
          const w = imageToWorld(px, py);
          if (distanceToZone(zone, w.x, w.y, rings) <= margin * PX_CM) out.push([px, py]);
        }
      }
      return out;
    };

    it('sets every name of water on drawn water or within 20 px of it', async () => {
      const wet = await isWater();
      const toWater = (px, py) => {
        for (let r = 0; r <= NEAR; r += 1) {
          for (let dy = -r; dy <= r; dy += 1) for (let dx = -r; dx <= r; dx += 1) if (Math.hypot(dx, dy) <= r && wet(px + dx, py + dy)) return Math.hypot(dx, dy);
        }
        return Infinity;
      };
      const points = [...makePlaces().map((p) => ({ ...p, category: 'place' })), ...makePoiEntries()];
      const dry = [];
      for (const e of points.filter((p) => WATER_WORDS.test(p.name))) {
        const { px, py } = worldToImage(e.x, e.y);
        if (toWater(px, py) > NEAR) dry.push(`${e.name} (${e.category}) at ${px.toFixed(0)},${py.toFixed(0)} has no drawn water within ${NEAR} px`);
      }
      for (const zone of ZONES.filter((z) => WATER_WORDS.test(z.name))) {
        if (!zonePixels(zone, NEAR, 2).some(([px, py]) => wet(px, py))) dry.push(`the zone ${zone.name} has no drawn water in it or within ${NEAR} px`);
      }
      expect(dry).toEqual([]);
    }, 120_000);

    it('makes every zone named after dry ground mostly dry land', async () => {
      const wet = await isWater();
      const zones = ZONES.filter((z) => DRY_WORDS.test(z.name));
      expect(zones.map((z) => z.name)).toEqual(expect.arrayContaining(['Dry Gulch Beat', 'Pale Dunes Beat', 'Rust Canyon Patrol', 'Saltpan Trail']));
      const wetZones = [];
      for (const zone of zones) {
        const inside = zonePixels(zone, 0, 3);
        const share = inside.filter(([px, py]) => wet(px, py)).length / inside.length;
        if (share > 0.1) wetZones.push(`${zone.name} is ${(share * 100).toFixed(0)} % water`);
      }
      expect(wetZones).toEqual([]);
    }, 120_000);

    it('draws the zones named after dry ground in sand, bare rock and scrub, blended into their neighbours', async () => {
      drawn ??= await sharp(full, { limitInputPixels: false }).raw().toBuffer({ resolveWithObject: true });
      const { data, info } = drawn;
      const wrong = [];
      for (const zone of ZONES.filter((z) => DRY_WORDS.test(z.name))) {
        // Drawn land inside the zone, 10-50 px outside it and 120-200 px outside it: how much of it reads green
        // (grass, woods), and how far red runs over green on average (sand and bare rock: well over; grass: under).
        const bands = [[0, 0], [10, 50], [120, 200]].map(([near, far]) => ({ near, far, land: 0, green: 0, dryness: 0 }));
        const rings = zoneWorldRings(zone);
        for (const [px, py] of zonePixels(zone, 200, 3)) {
          const w = imageToWorld(px, py);
          const d = distanceToZone(zone, w.x, w.y, rings) / PX_CM;
          const band = bands.find((b) => d >= b.near && d <= b.far);
          const o = (py * info.width + px) * info.channels;
          const [r, g, b] = [data[o], data[o + 1], data[o + 2]];
          if (!band || (b > r + 15 && b >= g)) continue;
          band.land += 1;
          if (g > r + 6 && g > b + 15) band.green += 1;
          band.dryness += r - g;
        }
        const [inside, near, far] = bands.map((b) => ({ green: b.green / b.land, dryness: b.dryness / b.land }));
        const gap = inside.dryness - far.dryness;
        if (inside.green > 0.15 || inside.dryness < 8) wrong.push(`${zone.name} is ${(inside.green * 100).toFixed(0)} % green inside, red over green ${inside.dryness.toFixed(1)}`);
        else if (gap >= 10 && !(near.dryness > far.dryness + 0.15 * gap && near.dryness < inside.dryness - 0.15 * gap)) {
          wrong.push(`${zone.name} meets its neighbours at a hard edge: red over green ${inside.dryness.toFixed(1)} inside, ${near.dryness.toFixed(1)} just outside, ${far.dryness.toFixed(1)} further out`);
        }
      }
      expect(wrong).toEqual([]);
    }, 120_000);

    it('draws one water name on every lake of 100 cells or more, and no name on two lakes', async () => {
      const wet = await isWater();
      const { VIEW_POIS, labelCandidates } = await import('../src/map/poi-view');
      const { lakes, lakeId } = makeWorld();
      const lakeAt = (px, py) => (wet(px, py) ? lakeId[Math.floor(py / 10) * GW + Math.floor(px / 10)] : -1);
      // The water names the map view draws as place labels, where it draws them (lng across, lat up from the bottom).
      const labels = labelCandidates(VIEW_POIS).filter((c) => c.tier === 'place' && c.group === 'water');
      const namesOn = lakes.map(() => new Set());
      for (const c of labels) {
        const lake = lakeAt(c.lng, 7817 - c.lat);
        if (lake >= 0) namesOn[lake].add(c.name);
      }
      const wrong = [];
      lakes.forEach((cells, id) => {
        if (cells.length >= 100 && namesOn[id].size !== 1) wrong.push(`the lake of ${cells.length} cells at cell ${cells[0]} carries ${namesOn[id].size} names: ${[...namesOn[id]].join(', ')}`);
      });
      // Every water entry of a name on one lake at most (a second entry of a name stands on the same lake).
      const lakesOf = new Map();
      for (const p of VIEW_POIS.filter((v) => v.group === 'water')) {
        const lake = lakeAt(p.latLng[1], 7817 - p.latLng[0]);
        if (lake >= 0) lakesOf.set(p.name, new Set([...(lakesOf.get(p.name) ?? []), lake]));
      }
      for (const [name, set] of lakesOf) if (set.size > 1) wrong.push(`${name} names ${set.size} lakes`);
      expect(wrong).toEqual([]);
    }, 120_000);
    describe("the map view's names over the drawn map", () => {
      // The map window's map area when the whole map is fitted into it (the view's opening zoom): on screens from
      // 1080 to 1440 px high and above, the window is a square of 95 % of the screen's height, at most 1280 px,
      // and the page's header, status line and footer take 88 px of its height (measured in Chromium).
      const MAP_AREAS = [
        { width: 1026, height: 938 },
        { width: 1140, height: 1052 },
        { width: 1280, height: 1192 },
      ];
      const openingZoom = ({ width, height }) => Math.log2(Math.min(width / 7800, height / 7817));
      const ZONE_GROUPS = ['sanctuaries', 'migrations', 'patrol_zones'];
      let view = null;
      /** The view's own label decisions at a zoom, with the default filter, for the estimated widths and for
       * measured widths that run 15 % wider (fonts differ between systems). */
      const labelsAt = async (zoom) => {
        view ??= {
          ...(await import('../src/map/poi-view')),
          ...(await import('../src/map/labels')),
          visible: new Set((await import('../src/shared/geometry')).DEFAULT_ON_POI_CATEGORIES),
        };
        const candidates = view.labelCandidates(view.visibleEntries(view.VIEW_POIS, { search: '', visible: view.visible, zoom }));
        const wider = new Map(candidates.map((c) => [view.widthKey(c.tier, c.name), view.TIER_METRICS[c.tier].estimate(c.name) * 1.15]));
        return [null, wider].map((widths) => {
          const shown = view.placeLabels(candidates, zoom, widths);
          const scale = 2 ** zoom;
          return candidates
            .filter((c) => shown.has(c.id))
            .map((c) => {
              const b = view.labelBox(c, zoom, widths);
              // The label's box in pixels of the full image.
              const box = { left: b.left / scale, right: b.right / scale, top: 7817 + b.top / scale, bottom: 7817 + b.bottom / scale };
              return { ...c, px: c.lng, py: 7817 - c.lat, box };
            });
        });
      };
      const { lakes, lakeId } = makeWorld();
      const lakeAtPx = (px, py) => lakeId[Math.floor(py / 10) * GW + Math.floor(px / 10)];

      it('shows at the opening zoom the own name of every lake of 500 cells or more, and no zone name over one of them', async () => {
        const wet = await isWater();
        const wrong = [];
        for (const area of MAP_AREAS) {
          const zoom = openingZoom(area);
          for (const labels of await labelsAt(zoom)) {
            const at = `at zoom ${zoom.toFixed(2)}`;
            lakes.forEach((cells, id) => {
              if (cells.length < 500) return;
              const own = labels.filter((l) => l.group === 'water' && l.tier === 'place' && wet(l.px, l.py) && lakeAtPx(l.px, l.py) === id);
              if (own.length !== 1) wrong.push(`${at} the lake of ${cells.length} cells carries ${own.length} names of its own`);
            });
            for (const l of labels.filter((x) => ZONE_GROUPS.includes(x.group))) {
              lakes.forEach((cells, id) => {
                if (cells.length < 500) return;
                const under = cells.filter((k) => {
                  const [x, y] = [((k % GW) + 0.5) * 10, (Math.floor(k / GW) + 0.5) * 10];
                  return x > l.box.left && x < l.box.right && y > l.box.top && y < l.box.bottom;
                }).length;
                if (under > cells.length * 0.1) wrong.push(`${at} ${l.name} covers ${((under / cells.length) * 100).toFixed(0)} % of the lake of ${cells.length} cells`);
              });
            }
          }
        }
        expect([...new Set(wrong)]).toEqual([]);
      }, 120_000);

      it('stands every zone name on land: its box is at most 10 % drawn water at every zoom it shows', async () => {
        const wet = await isWater();
        const wrong = new Map();
        for (const zoom of [...MAP_AREAS.map(openingZoom), -2, -1, 0, 1, 2]) {
          for (const labels of await labelsAt(zoom)) {
            for (const l of labels.filter((x) => ZONE_GROUPS.includes(x.group))) {
              const { left, right, top, bottom } = l.box;
              const [sx, sy] = [(right - left) / 80, (bottom - top) / 20];
              let all = 0;
              let water = 0;
              for (let y = top + sy / 2; y < bottom; y += sy) {
                for (let x = left + sx / 2; x < right; x += sx) {
                  all += 1;
                  if (wet(x, y)) water += 1;
                }
              }
              if (water > all * 0.1) wrong.set(l.name, `${l.name} at ${l.px.toFixed(0)},${l.py.toFixed(0)} is ${((water / all) * 100).toFixed(0)} % water at zoom ${zoom.toFixed(2)}`);
            }
          }
        }
        expect([...wrong.values()]).toEqual([]);
      }, 120_000);
    });
  });

  it('draws no two rivers within 250 px of each other unless their water meets within 60 steps', async () => {
    const full = join(web, 'generated', 'gateway-full.png');
    const { data, info } = await sharp(full, { limitInputPixels: false }).raw().toBuffer({ resolveWithObject: true });
    const wet = (x, y) => {
      const o = (Math.floor(y) * info.width + Math.floor(x)) * info.channels;
      return data[o + 2] > data[o] + 15 && data[o + 2] >= data[o + 1];
    };
    const { rivers, riverLines, terrain, downstream, lakeId } = makeWorld();
    const NEAR = 250;
    const STEPS = 60;
    // One drawn point per river cell: a point of its course's drawn line that shows water in the image.
    const drawn = new Map();
    for (const [c, course] of rivers.entries()) {
      const line = riverLines[c];
      line.forEach(([x, y], i) => {
        const k = course[Math.min(course.length - 1, Math.round(i / 4))];
        if (terrain[k] === RIVER && !drawn.has(k) && wet(x, y)) drawn.set(k, [x, y]);
      });
    }
    expect(drawn.size).toBeGreaterThan(1000);
    // Where the water of a cell goes next: up to STEPS cells, a lake counted as one place.
    const paths = new Map();
    const pathOf = (k) => {
      if (!paths.has(k)) {
        const path = new Set();
        for (let m = k, i = 0; m >= 0 && i < STEPS; m = downstream[m], i += 1) {
          path.add(lakeId[m] >= 0 ? -2 - lakeId[m] : m);
          if (terrain[m] === SEA) break;
        }
        paths.set(k, path);
      }
      return paths.get(k);
    };
    const buckets = new Map();
    const bucket = (x, y) => `${Math.floor(x / NEAR)},${Math.floor(y / NEAR)}`;
    for (const [k, [x, y]] of drawn) buckets.set(bucket(x, y), [...(buckets.get(bucket(x, y)) ?? []), k]);
    const apart = new Set();
    for (const [a, [x, y]] of drawn) {
      for (let dy = -1; dy <= 1; dy += 1) {
        for (let dx = -1; dx <= 1; dx += 1) {
          for (const b of buckets.get(`${Math.floor(x / NEAR) + dx},${Math.floor(y / NEAR) + dy}`) ?? []) {
            const [bx, by] = drawn.get(b);
            if (b <= a || Math.hypot(bx - x, by - y) > NEAR) continue;
            const pa = pathOf(a);
            if ([...pathOf(b)].some((m) => pa.has(m))) continue;
            apart.add(`rivers at ${x.toFixed(0)},${y.toFixed(0)} and ${bx.toFixed(0)},${by.toFixed(0)}`);
          }
        }
      }
    }
    expect([...apart].slice(0, 20), `${apart.size} pairs of drawn river points`).toEqual([]);
  }, 120_000);

  it('comes out byte for byte the same from a second run', async () => {
    const out = mkdtempSync(join(tmpdir(), 'map-assets-'));
    try {
      await promisify(execFile)(process.execPath, [join(web, 'scripts', 'generate-assets.mjs'), '--out', out]);
      const pairs = [
        [join(web, 'public', 'minimap-places.json'), join(out, 'public', 'minimap-places.json')],
        [join(web, 'generated', 'poi-entries.json'), join(out, 'generated', 'poi-entries.json')],
        [join(web, 'generated', 'gateway-full.png'), join(out, 'generated', 'gateway-full.png')],
        ...readdirSync(built).map((f) => [join(built, f), join(out, 'public', 'maps', 'gateway', f)]),
      ];
      const differing = pairs.filter(([a, b]) => digest(a) !== digest(b)).map(([a]) => a);
      expect(differing).toEqual([]);
    } finally {
      rmSync(out, { recursive: true, force: true });
    }
  }, 900_000);
});
