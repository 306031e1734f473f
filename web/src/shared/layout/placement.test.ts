import { describe, expect, it } from 'vitest';
import { DEFAULT_COMPONENT_SIZE_PX, OCCUPANTS, type ComponentId } from '../geometry/components';
import { clampComponent, defaultLayout, fromPixelRect, toPixelRect, type OverlayLayout, type PixelRect, type Root } from './layout';
import { arrangeComponents } from './placement';

type Rects = Record<ComponentId, PixelRect>;

/** A small seeded generator (mulberry32), so that every run draws the same layouts. */
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The pairs that overlap by more than a rounding error. */
function overlapping(rects: Rects): string[] {
  const found: string[] = [];
  for (let i = 0; i < OCCUPANTS.length; i += 1) {
    for (let j = i + 1; j < OCCUPANTS.length; j += 1) {
      const [a, b] = [rects[OCCUPANTS[i]], rects[OCCUPANTS[j]]];
      const e = 1e-6;
      if (a.left < b.left + b.width - e && b.left < a.left + a.width - e && a.top < b.top + b.height - e && b.top < a.top + a.height - e) {
        found.push(`${OCCUPANTS[i]} and ${OCCUPANTS[j]}`);
      }
    }
  }
  return found;
}

/** Whether every pair is at least `gap` pixels apart along one axis or the other. */
function apartBy(rects: Rects, gap: number): boolean {
  for (let i = 0; i < OCCUPANTS.length; i += 1) {
    for (let j = i + 1; j < OCCUPANTS.length; j += 1) {
      const [a, b] = [rects[OCCUPANTS[i]], rects[OCCUPANTS[j]]];
      const apartX = a.left + a.width + gap <= b.left || b.left + b.width + gap <= a.left;
      const apartY = a.top + a.height + gap <= b.top || b.top + b.height + gap <= a.top;
      if (!apartX && !apartY) return false;
    }
  }
  return true;
}

/**
 * A random layout as the editor saves it on `root`: every component at a random size from native to `maxScale`
 * times native (the mini-map always in its own shape, the others sometimes stretched), placed at random inside the
 * root, every pair at least 1 px apart. Drawn again until the pairs are apart.
 */
function randomLayout(next: () => number, root: Root, maxScale: number): OverlayLayout {
  for (;;) {
    const rects = {} as Rects;
    for (const id of OCCUPANTS) {
      const n = DEFAULT_COMPONENT_SIZE_PX[id];
      const k = 1 + next() * (maxScale - 1);
      const stretch = id === 'minimap' || next() < 0.7 ? k : 1 + next() * (maxScale - 1);
      const [w, h] = [n.widthPx * k, n.heightPx * stretch];
      rects[id] = { left: next() * Math.max(0, root.width - w), top: next() * Math.max(0, root.height - h), width: w, height: h };
    }
    if (!apartBy(rects, 1)) continue;
    const base = defaultLayout(root);
    const layout = { ...base };
    for (const id of OCCUPANTS) {
      const entry = { ...base[id], ...fromPixelRect(rects[id], root), lockAspectRatio: next() < 0.5 };
      (layout as Record<ComponentId, unknown>)[id] = id === 'minimap' ? { ...entry, viewRadiusMeters: 400 } : entry;
    }
    return layout;
  }
}

const clampedRects = (layout: OverlayLayout, root: Root): Rects =>
  Object.fromEntries(OCCUPANTS.map((id) => [id, toPixelRect(clampComponent(layout[id], id, root), root)])) as Rects;

const SAVED_AT: Root = { width: 1280, height: 720 };
const SIZES: Root[] = [
  { width: 800, height: 600 },
  { width: 1024, height: 768 },
  { width: 1024, height: 640 },
  { width: 1280, height: 720 },
  { width: 1280, height: 1024 },
  { width: 1366, height: 768 },
  { width: 1600, height: 900 },
  { width: 1920, height: 1080 },
  { width: 2560, height: 1080 },
  { width: 3440, height: 1440 },
  { width: 3840, height: 2160 },
];

// Each random layout is placed on every size. A placement takes about a tenth of a millisecond on a quiet machine:
// each case's time limit follows from its count of placements at 10 ms apiece, so a machine busy with other work
// does not fail it, and placing gone slower by orders of magnitude still does.
const MS_PER_PLACEMENT = 10;
const RANDOM_CASES = [
  { name: 'native size to 1.5 times, the saved size known', maxScale: 1.5, known: true, count: 400, seed: 33 },
  { name: 'native size to 2.5 times, the saved size known', maxScale: 2.5, known: true, count: 400, seed: 34 },
  { name: 'native size to 4 times, the saved size known', maxScale: 4, known: true, count: 100, seed: 35 },
  { name: 'native size to 2.5 times, the saved size not known (a layout stored without it)', maxScale: 2.5, known: false, count: 400, seed: 36 },
];

describe('a layout placed on another size than it was saved at, over random layouts', () => {
  for (const { name, maxScale, known, count, seed } of RANDOM_CASES) {
    it(`${name}: no two components overlap that were apart as saved`, () => {
      const next = random(seed);
      const failures: string[] = [];
      for (let i = 0; i < count; i += 1) {
        const layout = randomLayout(next, SAVED_AT, maxScale);
        for (const root of SIZES) {
          const placed = arrangeComponents(layout, root, known ? SAVED_AT : null);
          const clamped = clampedRects(layout, root);
          const problems = overlapping(placed);
          for (const id of OCCUPANTS) {
            const [r, c, n] = [placed[id], clamped[id], DEFAULT_COMPONENT_SIZE_PX[id]];
            const inside = r.left >= -1e-9 && r.top >= -1e-9 && r.left + r.width <= root.width + 1e-6 && r.top + r.height <= root.height + 1e-6;
            if (!inside) problems.push(`${id} outside the root`);
            // Shrunk at most to native size, never grown, and the shape kept.
            const sizeOk = r.width >= n.widthPx - 1e-6 && r.height >= n.heightPx - 1e-6 && r.width <= c.width + 1e-6 && r.height <= c.height + 1e-6;
            if (!sizeOk || Math.abs(r.width / r.height - c.width / c.height) > 1e-6) problems.push(`${id} resized to ${r.width} x ${r.height}`);
          }
          if (root.width === SAVED_AT.width && root.height === SAVED_AT.height) {
            // On the size it was saved at, everything stays as saved.
            for (const id of OCCUPANTS) if (JSON.stringify(placed[id]) !== JSON.stringify(clamped[id])) problems.push(`${id} moved on its own size`);
          }
          if (problems.length) failures.push(`layout ${i} at ${root.width} x ${root.height}: ${problems.join(', ')}`);
        }
      }
      expect(failures.slice(0, 5), `${failures.length} of ${count * SIZES.length} placements`).toEqual([]);
    }, count * SIZES.length * MS_PER_PLACEMENT);
  }
});

describe('placing a saved layout: the tables', () => {
  /** A layout from pixel rectangles on `root`, as the editor saves it. */
  const layoutOf = (root: Root, rects: Partial<Record<ComponentId, [number, number, number, number]>>): OverlayLayout => {
    let layout = defaultLayout(root);
    for (const [id, [left, top, width, height]] of Object.entries(rects) as Array<[ComponentId, [number, number, number, number]]>) {
      layout = { ...layout, [id]: { ...layout[id], ...fromPixelRect({ left, top, width, height }, root) } };
    }
    return layout;
  };
  const HD720: Root = { width: 1280, height: 720 };
  // The mini-map, the vitals and the chip side by side at twice their size, 8 px apart: 1,220 px in a row.
  const row = layoutOf(HD720, { minimap: [24, 24, 244, 286], vitals: [276, 24, 480, 230], voice: [764, 24, 480, 52], prime: [24, 400, 240, 45] });

  it.each([
    { root: { width: 1024, height: 640 } },
    { root: { width: 800, height: 600 } },
    { root: { width: 1024, height: 768 } },
  ])('a row wider than $root.width x $root.height is restacked: nothing overlaps, all inside', ({ root }) => {
    for (const arrangedOn of [HD720, null]) {
      const placed = arrangeComponents(row, root, arrangedOn);
      expect(overlapping(placed), `arranged on ${JSON.stringify(arrangedOn)}`).toEqual([]);
      for (const id of OCCUPANTS) {
        const r = placed[id];
        expect(r.left >= 0 && r.top >= 0 && r.left + r.width <= root.width + 1e-9 && r.top + r.height <= root.height + 1e-9, id).toBe(true);
      }
    }
  });

  it('keeps the row as a row where it fits, in its order', () => {
    for (const root of [HD720, { width: 1920, height: 1080 }, { width: 2560, height: 1440 }]) {
      const placed = arrangeComponents(row, root, HD720);
      expect(overlapping(placed)).toEqual([]);
      expect(placed.minimap.left + placed.minimap.width).toBeLessThanOrEqual(placed.vitals.left + 1e-9);
      expect(placed.vitals.left + placed.vitals.width).toBeLessThanOrEqual(placed.voice.left + 1e-9);
      expect(placed.vitals.top).toBeCloseTo(placed.voice.top, 9);
    }
  });

  it('leaves an overlap the player made on the size it was saved at, and sets it apart on no other size that keeps it', () => {
    // The chip laid 14 px over the vitals' right end, at the vitals' height, on a 1920 x 1080 canvas.
    const HD: Root = { width: 1920, height: 1080 };
    const laid = layoutOf(HD, { voice: [250, 70, 240, 26] });
    const at = (root: Root) => arrangeComponents(laid, root, HD);
    expect(at(HD).voice).toEqual(toPixelRect(clampComponent(laid.voice, 'voice', HD), HD));
    expect(overlapping(at(HD))).toEqual(['voice and vitals']);
    // Without the saved size it looked like an accident side by side (judged on the widest screen).
    expect(overlapping(arrangeComponents(laid, HD, null))).toEqual([]);
    // Made over the vitals, it stays over them on other sizes: the player's overlap is the player's.
    expect(overlapping(at({ width: 1280, height: 720 }))).toContain('voice and vitals');
  });

  it('moves nothing on the size it was saved at, whatever overlaps there', () => {
    const HD: Root = { width: 1920, height: 1080 };
    const heap = layoutOf(HD, { voice: [30, 60, 240, 26], prime: [100, 100, 240, 45], minimap: [200, 90, 122, 143] });
    const placed = arrangeComponents(heap, HD, HD);
    for (const id of OCCUPANTS) expect(placed[id]).toEqual(toPixelRect(clampComponent(heap[id], id, HD), HD));
  });
});
