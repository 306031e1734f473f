import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../test-support/memory-storage';
import { arrangeComponents } from './placement';
import {
  arrangedOnOf,
  clampComponent,
  clampViewRadius,
  clearStoredLayout,
  defaultLayout,
  fromPixelRect,
  LAYOUT_CANVAS_STORAGE_KEY,
  LAYOUT_STORAGE_KEY,
  loadLayout,
  moveComponent,
  parseLayout,
  readLayout,
  readStoredLayout,
  resetComponent,
  resizeComponent,
  saveLayout,
  setComponentVisible,
  toPixelRect,
  type ComponentLayout,
  type OverlayLayout,
  type PixelRect,
  type Root,
} from './layout';

const HD: Root = { width: 1920, height: 1080 };
const px = (entry: ComponentLayout, root: Root = HD) => toPixelRect(entry, root);
const entryOfPx = (left: number, top: number, w: number, h: number, root: Root = HD, lock = true): ComponentLayout => ({
  ...fromPixelRect({ left, top, width: w, height: h }, root),
  lockAspectRatio: lock,
  visible: true,
});

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => vi.unstubAllGlobals());

describe('default layout', () => {
  it('places the voice chip 24 px in at its native size on a 1920 x 1080 root', () => {
    expect(defaultLayout(HD).voice).toEqual({
      x: 0.0125,
      y: 24 / 1080,
      width: 240 / 1080,
      height: 26 / 1080,
      lockAspectRatio: true,
      visible: true,
    });
  });

  it('stacks the components in one column with 8 px between them', () => {
    const layout = defaultLayout(HD);
    const rects = (['voice', 'vitals', 'prime', 'minimap'] as const).map((id) => px(layout[id]));
    expect(rects.map((r) => Math.round(r.top))).toEqual([24, 58, 181, 234]);
    for (let i = 1; i < rects.length; i += 1) {
      expect(rects[i].top - (rects[i - 1].top + rects[i - 1].height)).toBeCloseTo(8, 9);
    }
    expect(layout.minimap.viewRadiusMeters).toBe(400);
  });
});

describe('clamp', () => {
  it.each([
    { name: 'a width of 0 gives the native width', id: 'voice', e: entryOfPx(100, 100, 0, 26), want: [100, 100, 240, 26] },
    { name: 'five times native gives four times', id: 'vitals', e: entryOfPx(0, 0, 1200, 575), want: [0, 0, 960, 460] },
    { name: 'the mini-map keeps its shape by the mean factor', id: 'minimap', e: entryOfPx(0, 0, 244, 143, HD, false), want: [0, 0, 122 * Math.SQRT2, 143 * Math.SQRT2] },
    { name: 'past the right edge is pulled back', id: 'voice', e: entryOfPx(1900, 10, 240, 26), want: [1680, 10, 240, 26] },
    { name: 'past the bottom edge is pulled back', id: 'prime', e: entryOfPx(10, 1079, 240, 45), want: [10, 1035, 240, 45] },
    { name: 'left of the root is pulled in', id: 'voice', e: entryOfPx(-50, -5, 240, 26), want: [0, 0, 240, 26] },
    { name: 'non-finite numbers count as 0', id: 'voice', e: { x: NaN, y: Infinity, width: -Infinity, height: NaN, lockAspectRatio: true, visible: true }, want: [0, 0, 240, 26] },
  ] as const)('$name', ({ id, e, want }) => {
    const got = px(clampComponent(e, id, HD));
    expect(got.left).toBeCloseTo(want[0], 6);
    expect(got.top).toBeCloseTo(want[1], 6);
    expect(got.width).toBeCloseTo(want[2], 6);
    expect(got.height).toBeCloseTo(want[3], 6);
  });

  it('puts a component wider than the root at the left edge', () => {
    const narrow: Root = { width: 200, height: 1000 };
    const got = toPixelRect(clampComponent(entryOfPx(50, 10, 240, 26, narrow), 'voice', narrow), narrow);
    expect(got.left).toBe(0);
    expect(got.width).toBeCloseTo(240, 9);
  });

  it.each([
    [{ lockAspectRatio: 'yes', visible: 'no' }, { lockAspectRatio: false, visible: true }],
    [{ lockAspectRatio: true, visible: false }, { lockAspectRatio: true, visible: false }],
    [{}, { lockAspectRatio: false, visible: true }],
  ])('keeps only a true lock and a false visibility: %j', (flags, want) => {
    const e = { ...defaultLayout(HD).voice, lockAspectRatio: undefined, visible: undefined, ...flags } as unknown as ComponentLayout;
    expect(clampComponent(e, 'voice', HD)).toMatchObject(want);
  });

  it('returns only the six layout fields', () => {
    expect(Object.keys(clampComponent(defaultLayout(HD).minimap, 'minimap', HD))).toEqual([
      'x', 'y', 'width', 'height', 'lockAspectRatio', 'visible',
    ]);
  });
});

describe('move and resize', () => {
  it('moves by fractions and clamps', () => {
    const moved = px(moveComponent(defaultLayout(HD).voice, 'voice', HD, 0.5, 2));
    expect(moved.left).toBeCloseTo(960, 9);
    expect(moved.top).toBeCloseTo(1080 - 26, 9);
  });

  it.each([
    { name: 'locked voice made 480 wide at unchanged height', id: 'voice', lock: true, from: [240, 26], to: [480, 26], want: [480, 52] },
    { name: 'locked voice made 40 high at unchanged width', id: 'voice', lock: true, from: [240, 26], to: [240, 40], want: [(40 * 240) / 26, 40] },
    { name: 'a tie goes to the width', id: 'vitals', lock: true, from: [240, 115], to: [340, 215], want: [340, 340 * 115 / 240] },
    { name: 'unlocked takes both', id: 'vitals', lock: false, from: [240, 115], to: [300, 400], want: [300, 400] },
    { name: 'the mini-map is always locked', id: 'minimap', lock: false, from: [122, 143], to: [244, 143], want: [244, 286] },
    { name: 'a locked size is clamped afterwards', id: 'voice', lock: true, from: [240, 26], to: [2000, 26], want: [960, 104] },
  ] as const)('$name', ({ id, lock, from, to, want }) => {
    const s = 1080;
    const entry = entryOfPx(100, 100, from[0], from[1], HD, lock);
    const got = px(resizeComponent(entry, id, HD, to[0] / s, to[1] / s));
    expect(got.width).toBeCloseTo(want[0], 6);
    expect(got.height).toBeCloseTo(want[1], 6);
    expect(got.left).toBeCloseTo(100, 6);
    expect(got.top).toBeCloseTo(100, 6);
  });

  it('resets one component, the mini-map with its radius', () => {
    const layout = { ...defaultLayout(HD), minimap: { ...defaultLayout(HD).minimap, x: 0.5, viewRadiusMeters: 900 } };
    const reset = resetComponent(layout, 'minimap', HD);
    expect(reset.minimap).toEqual(defaultLayout(HD).minimap);
    expect(setComponentVisible(reset, 'prime', false).prime.visible).toBe(false);
    expect(setComponentVisible(reset, 'prime', false).voice).toBe(reset.voice);
  });

  it('treats a zero root as 1 when converting back', () => {
    expect(fromPixelRect({ left: 5, top: 6, width: 7, height: 8 }, { width: 0, height: 0 })).toEqual({ x: 5, y: 6, width: 7, height: 8 });
  });
});

describe('view radius', () => {
  it.each([
    [50, 100],
    [5000, 2000],
    [650, 650],
    [undefined, 400],
    ['300', 400],
    [NaN, 400],
    [Infinity, 400],
  ])('%s -> %d', (value, want) => {
    expect(clampViewRadius(value)).toBe(want);
  });
});

describe('parse and storage', () => {
  it.each([
    { name: 'nothing stored', stored: null },
    { name: 'JSON null', stored: 'null' },
    { name: 'a bare number', stored: '42' },
    { name: 'text that is not JSON', stored: '{voice:' },
    { name: 'an array', stored: '[1,2]' },
  ])('$name gives the default layout', ({ stored }) => {
    if (stored !== null) storage.setItem(LAYOUT_STORAGE_KEY, stored);
    expect(loadLayout(HD)).toEqual(defaultLayout(HD));
  });

  it('gives the default layout from a storage that cannot be read', () => {
    storage.failReads = true;
    expect(loadLayout(HD)).toEqual(defaultLayout(HD));
  });

  it('takes a partial member field by field from the default, then clamps', () => {
    const layout = parseLayout({ vitals: { x: 0.5 } }, HD);
    expect(layout.vitals).toEqual({ ...defaultLayout(HD).vitals, x: 0.5 });
    expect(layout.voice).toEqual(defaultLayout(HD).voice);
  });

  it('reads a number too large for a double as 0', () => {
    storage.setItem(LAYOUT_STORAGE_KEY, '{"voice":{"x":1e999,"y":0.5}}');
    const voice = loadLayout(HD).voice;
    expect(voice.x).toBe(0);
    expect(voice.y).toBe(0.5);
  });

  it.each([
    [{ minimap: { viewRadiusMeters: '300' } }, 400],
    [{ minimap: { viewRadiusMeters: 50 } }, 100],
    [{ minimap: { viewRadiusMeters: 1234.5 } }, 1234.5],
    [{ minimap: null }, 400],
  ])('reads the radius of %j as %d', (value, want) => {
    expect(parseLayout(value, HD).minimap.viewRadiusMeters).toBe(want);
  });

  it('takes wrong-typed fields from the default and never throws on hostile members', () => {
    const hostile = Object.defineProperty({}, 'x', { get: () => { throw new Error('no'); }, enumerable: true });
    expect(parseLayout({ voice: hostile }, HD)).toEqual(defaultLayout(HD));
    expect(parseLayout({ prime: { x: '0.5', visible: 'false', lockAspectRatio: 0 } }, HD).prime).toEqual(defaultLayout(HD).prime);
  });

  it('stores the whole layout with its keys in order and reads it back', () => {
    const base = defaultLayout(HD);
    const layout = setComponentVisible({ ...base, voice: moveComponent(base.voice, 'voice', HD, 0.3, 0.4) }, 'vitals', false);
    saveLayout(layout);
    const text = storage.getItem(LAYOUT_STORAGE_KEY)!;
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['voice', 'vitals', 'prime', 'minimap']);
    expect(Object.keys(parsed.minimap)).toEqual(['x', 'y', 'width', 'height', 'lockAspectRatio', 'visible', 'viewRadiusMeters']);
    expect(loadLayout(HD)).toEqual(layout);
  });

  it('keeps the old stored layout when a write fails', () => {
    saveLayout(defaultLayout(HD));
    const before = storage.getItem(LAYOUT_STORAGE_KEY);
    storage.failWrites = true;
    expect(() => saveLayout(setComponentVisible(defaultLayout(HD), 'voice', false))).not.toThrow();
    storage.failWrites = false;
    expect(storage.getItem(LAYOUT_STORAGE_KEY)).toBe(before);
  });
});

describe('the default layout on every game size', () => {
  const overlaps = (a: { left: number; top: number; width: number; height: number }, b: typeof a) =>
    a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
  const roots: Root[] = [
    { width: 1024, height: 640 },
    { width: 1280, height: 720 },
    { width: 1366, height: 768 },
    { width: 1600, height: 900 },
    { width: 1920, height: 1080 },
    { width: 2560, height: 1440 },
    { width: 3440, height: 1440 },
    { width: 3840, height: 2160 },
  ];

  it.each(roots)('nothing stored: no two components overlap at $width x $height', (root) => {
    const layout = parseLayout(readStoredLayout(), root);
    const rects = (['voice', 'vitals', 'prime', 'minimap'] as const).map((id) => px(clampComponent(layout[id], id, root), root));
    for (let i = 0; i < rects.length; i += 1) {
      for (let j = i + 1; j < rects.length; j += 1) expect(overlaps(rects[i], rects[j]), `${i} and ${j}`).toBe(false);
    }
  });
});

describe('the stored value', () => {
  it('is read as written, null when absent or unreadable, and cleared back to none', () => {
    expect(readStoredLayout()).toBeNull();
    storage.setItem(LAYOUT_STORAGE_KEY, 'not json');
    expect(readStoredLayout()).toBeNull();
    saveLayout(defaultLayout(HD));
    expect(readStoredLayout()).toEqual(JSON.parse(JSON.stringify(defaultLayout(HD))));
    clearStoredLayout();
    expect(storage.getItem(LAYOUT_STORAGE_KEY)).toBeNull();
  });
});

describe('a saved layout on other game sizes', () => {
  const IDS = ['voice', 'vitals', 'prime', 'minimap'] as const;
  const SIZES: Root[] = [
    { width: 1024, height: 640 },
    { width: 1280, height: 720 },
    { width: 1366, height: 768 },
    { width: 1600, height: 900 },
    { width: 1920, height: 1080 },
    { width: 2560, height: 1080 },
    { width: 2560, height: 1440 },
    { width: 3840, height: 2160 },
  ];
  const overlapping = (rects: Record<string, PixelRect>) => {
    const found: string[] = [];
    for (let i = 0; i < IDS.length; i += 1) {
      for (let j = i + 1; j < IDS.length; j += 1) {
        const [a, b] = [rects[IDS[i]], rects[IDS[j]]];
        if (a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height) {
          found.push(`${IDS[i]} and ${IDS[j]}`);
        }
      }
    }
    return found;
  };
  const inside = (r: PixelRect, root: Root) =>
    r.left >= 0 && r.top >= 0 && r.left + r.width <= root.width + 1e-9 && r.top + r.height <= root.height + 1e-9;
  /** The editor's default at the root with some components moved (in pixels of that root), as Save stores it. */
  const arranged = (root: Root, moves: Partial<Record<(typeof IDS)[number], [number, number]>>): OverlayLayout => {
    let layout = defaultLayout(root);
    for (const [id, [left, top]] of Object.entries(moves) as Array<[(typeof IDS)[number], [number, number]]>) {
      const f = fromPixelRect({ ...px(layout[id], root), left, top }, root);
      layout = { ...layout, [id]: moveComponent(layout[id], id, root, f.x, f.y) };
    }
    return readLayout(JSON.parse(JSON.stringify(layout)), root);
  };
  const HD720: Root = { width: 1280, height: 720 };

  it('moves nothing on the size it was arranged on, nor a layout that fits as it is', () => {
    const layout = arranged(HD720, { voice: [24, 385] });
    const rects = arrangeComponents(layout, HD720);
    for (const id of IDS) expect(rects[id]).toEqual(px(clampComponent(layout[id], id, HD720), HD720));
    for (const root of SIZES) {
      const fresh = defaultLayout(root);
      const placed = arrangeComponents(fresh, root);
      for (const id of IDS) expect(placed[id]).toEqual(px(fresh[id], root));
    }
  });

  it.each(SIZES)('saved at 1280 x 720 with the chip moved below the column: nothing overlaps at $width x $height, in order', (root) => {
    const layout = arranged(HD720, { voice: [24, 385] });
    const rects = arrangeComponents(layout, root);
    expect(overlapping(rects)).toEqual([]);
    for (const id of IDS) expect(inside(rects[id], root), id).toBe(true);
    // The column keeps its order top to bottom (vitals, Prime, mini-map, then the chip), and its left edge.
    const tops = (['vitals', 'prime', 'minimap', 'voice'] as const).map((id) => rects[id].top);
    expect([...tops].sort((a, b) => a - b)).toEqual(tops);
    for (const id of IDS) expect(rects[id].left).toBeCloseTo((24 / 1280) * root.width, 9);
    // Where the root is smaller than native sizes allow, the gaps shrink with the root but stay open.
    for (const [upper, lower] of [['vitals', 'prime'], ['prime', 'minimap'], ['minimap', 'voice']] as const) {
      const gap = rects[lower].top - (rects[upper].top + rects[upper].height);
      expect(gap).toBeGreaterThanOrEqual(Math.min(8, (8 / 720) * root.height) - 1e-9);
    }
  });

  it('sets side-by-side components apart on a narrower screen, keeping which is on the left', () => {
    const wide: Root = { width: 3440, height: 1440 };
    // The chip and the Prime readout in one row right of the vitals, 8 px apart.
    const layout = arranged(wide, { voice: [400, 58], prime: [400 + 240 + 8, 58] });
    for (const root of SIZES) {
      const rects = arrangeComponents(layout, root);
      expect(overlapping(rects), `${root.width} x ${root.height}`).toEqual([]);
      expect(rects.prime.left).toBeGreaterThanOrEqual(rects.voice.left + rects.voice.width - 1e-9);
      expect(rects.prime.top).toBeCloseTo(rects.voice.top, 9);
    }
  });

  it('leaves components stacked on purpose as they are', () => {
    // The chip laid over the top of the mini-map.
    const layout = arranged(HD720, { voice: [24, 240] });
    for (const root of SIZES) {
      const rects = arrangeComponents(layout, root);
      expect(overlapping(rects), `${root.width} x ${root.height}`).toEqual(['voice and minimap']);
    }
  });

  it('sets apart a component that only grazes another side by side, even on its own size', () => {
    // The mini-map's left edge 4 px inside the vitals' right edge, at the same height: an accident, not a stack.
    const layout = arranged(HD720, { minimap: [24 + 240 - 4, 58] });
    const rects = arrangeComponents(layout, HD720);
    expect(rects.minimap.left).toBeCloseTo(24 + 240, 9);
    expect(rects.minimap.top).toBeCloseTo(58, 9);
    expect(overlapping(rects)).toEqual([]);
  });

  it('lets the gaps give way first, and keeps everything inside, on a root barely tall enough', () => {
    const layout = arranged(HD720, { voice: [24, 385] });
    const root = { width: 700, height: 360 };
    const rects = arrangeComponents(layout, root);
    expect(overlapping(rects)).toEqual([]);
    for (const id of IDS) expect(inside(rects[id], root), id).toBe(true);
  });

  it('keeps a hidden component in its place, so hiding one moves no other', () => {
    const layout = arranged(HD720, { voice: [24, 385] });
    const hidden = setComponentVisible(layout, 'prime', false);
    const root = { width: 1024, height: 640 };
    expect(arrangeComponents(hidden, root)).toEqual(arrangeComponents(layout, root));
  });
});

describe('the canvas a stored layout was arranged on', () => {
  const layout = { ...defaultLayout(HD), voice: moveComponent(defaultLayout(HD).voice, 'voice', HD, 0.3, 0.4) };

  it('is kept beside the layout, whose stored form stays as it was, and read back only for that layout', () => {
    saveLayout(layout, { width: 1280, height: 720 });
    const stored = readStoredLayout();
    expect(Object.keys(stored as object)).toEqual(['voice', 'vitals', 'prime', 'minimap']);
    expect(arrangedOnOf(stored)).toEqual({ width: 1280, height: 720 });
    // The same layout come through an event (parsed from its text) is the same layout.
    expect(arrangedOnOf(JSON.parse(JSON.stringify(stored)))).toEqual({ width: 1280, height: 720 });
    expect(arrangedOnOf({ ...(stored as object), voice: defaultLayout(HD).voice })).toBeNull();
    expect(arrangedOnOf(null)).toBeNull();
  });

  it.each([
    { name: 'a save without a canvas', act: () => saveLayout(layout) },
    { name: 'a clear', act: () => clearStoredLayout() },
  ])('is forgotten by $name', ({ act }) => {
    saveLayout(layout, { width: 1280, height: 720 });
    act();
    expect(storage.getItem(LAYOUT_CANVAS_STORAGE_KEY)).toBeNull();
    expect(arrangedOnOf(readStoredLayout() ?? layoutToJsonOf(layout))).toBeNull();
  });

  it.each([
    ['not json', 'nope'],
    ['no canvas', JSON.stringify({ layout: {} })],
    ['a canvas of 0', JSON.stringify({ canvas: { width: 0, height: 720 }, layout: {} })],
    ['a canvas of text', JSON.stringify({ canvas: { width: '1280', height: 720 }, layout: {} })],
  ])('is not known from a record with %s', (_name, text) => {
    saveLayout(layout, { width: 1280, height: 720 });
    storage.setItem(LAYOUT_CANVAS_STORAGE_KEY, text);
    expect(arrangedOnOf(readStoredLayout())).toBeNull();
  });

  it('is not taken from an earlier record when the write of a new one fails', () => {
    saveLayout(layout, { width: 1280, height: 720 });
    const other = setComponentVisible(layout, 'prime', false);
    const realSet = storage.setItem.bind(storage);
    storage.setItem = (key: string, value: string) => {
      if (key === LAYOUT_CANVAS_STORAGE_KEY) throw new Error('full');
      realSet(key, value);
    };
    saveLayout(other, { width: 800, height: 600 });
    storage.setItem = realSet;
    expect(arrangedOnOf(readStoredLayout())).toBeNull();
  });
});

function layoutToJsonOf(layout: OverlayLayout): unknown {
  return JSON.parse(JSON.stringify(layout));
}
