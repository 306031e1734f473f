import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { ZONE_ENTRIES } from '../src/shared/geometry/zones';
import { GRID, isLandCell, PAD_RIGHT, PAD_TOP, worldToGrid, worldToImage } from './map-layout.mjs';
import { makePlaces, placeCollator, PLACE_BOUNDS } from './places.mjs';
import { makePoiEntries, POI_BOUNDS } from './poi-layout.mjs';
import { measureSeams } from './tile-seams.mjs';
import { cellOfWorld, distanceToKinds, LAKE, LAND, makeWorld, RIVER, SEA } from './world.mjs';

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
  const ruleOf = (category) =>
    ALLOWED.find(([categories]) => categories.includes(category)) ??
    (['sanctuaries', 'migrations', 'patrol_zones'].includes(category) ? ZONES : [[], 'dry land', dry]);

  it('puts every point on ground that its category allows', () => {
    const wrong = [];
    for (const e of entries) {
      const k = cellOfWorld(e.x, e.y);
      const [, ground, allows] = ruleOf(e.category);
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

  it('joins neighbouring tiles without a seam: the step across a tile edge is no larger than just inside a tile', async () => {
    const { across, inside, count } = await measureSeams(built);
    expect(count).toBeGreaterThan(50_000);
    expect(across).toBeLessThanOrEqual(inside);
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
