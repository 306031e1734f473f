import { describe, expect, it } from 'vitest';
import { defaultLayout, FALLBACK_ROOT, layoutToJson, parseLayout, readLayout, type OverlayLayout } from '../shared/layout';
import {
  applyGameState,
  arrowKey,
  blurThreshold,
  cancel,
  escape,
  fieldValues,
  fitScale,
  initialEditorState,
  pixelRectOf,
  pointerMove,
  pointerUp,
  pressCanvas,
  pressComponent,
  pressHandle,
  radiusWarning,
  resetLayout,
  resetSelected,
  save,
  select,
  selectedName,
  setBasemapSize,
  setField,
  setLock,
  setRadius,
  statusLine,
  toCanvasPoint,
  toggleVisible,
  type EditorState,
} from './editor-state';

const start = (layout: OverlayLayout = defaultLayout(FALLBACK_ROOT)): EditorState => initialEditorState(layout);
const rect = (s: EditorState, id: Parameters<typeof pixelRectOf>[1]) => {
  const r = pixelRectOf(s, id);
  return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 1000) / 1000);
};

describe('canvas size and status', () => {
  it('starts on the default screen and follows the first usable game rectangle', () => {
    let s = start();
    expect(statusLine(s)).toBe('Arranging against a default screen size — 1920 × 1080px (no game detected).');
    s = applyGameState(s, { running: true, focused: true, rect: { x: 0, y: 0, width: 1280, height: 720 } });
    expect(s.root).toEqual({ width: 1280, height: 720 });
    expect(statusLine(s)).toBe('Arranging against your game window — 1280 × 720px.');
    const same = applyGameState(s, { running: false, focused: false });
    expect(same).toBe(s);
    expect(applyGameState(s, { rect: { width: 0, height: 720 } })).toBe(s);
    expect(applyGameState(s, { rect: { width: 1280, height: 720 } })).toBe(s);
    expect(applyGameState(s, 'junk')).toBe(s);
  });

  it('marks a game of the default size as seen, and drops a drag only when the size changes', () => {
    let s = pressComponent(start(), 'voice', { x: 30, y: 30 });
    s = applyGameState(s, { rect: { width: 1920, height: 1080 } });
    expect(s.gameSeen).toBe(true);
    expect(s.activeDrag).not.toBeNull();
    s = applyGameState(s, { rect: { width: 2560, height: 1440 } });
    expect(s.activeDrag).toBeNull();
  });

  it.each([
    { viewport: { width: 1000, height: 800 }, root: { width: 1920, height: 1080 }, want: 952 / 1920 },
    { viewport: { width: 4000, height: 3000 }, root: { width: 1920, height: 1080 }, want: 1 },
    { viewport: { width: 10, height: 10 }, root: { width: 1920, height: 1080 }, want: 1 },
    { viewport: { width: 1000, height: 800 }, root: { width: 0, height: 1080 }, want: 1 },
  ])('fits $root into $viewport at $want', ({ viewport, root, want }) => {
    expect(fitScale(viewport, root)).toBeCloseTo(want, 9);
  });
});

describe('dragging on a canvas scaled below 1', () => {
  const scale = 0.5;
  const frame = { x: 100, y: 50 };
  const at = (x: number, y: number) => toCanvasPoint({ x, y }, frame, scale);

  it('moves a component by the canvas distance, not the screen distance', () => {
    let s = { ...start(), scale };
    // The chip's top-left (24, 24) is on screen at (112, 62); take it 5 canvas px inside.
    s = pressComponent(s, 'voice', at(114.5, 64.5));
    expect(s.selected).toBe('voice');
    s = pointerMove(s, at(164.5, 114.5)); // 50 screen px = 100 canvas px
    expect(rect(s, 'voice')).toEqual([124, 124, 240, 26]);
    s = pointerUp(s);
    expect(s.activeDrag).toBeNull();
  });

  it('stops at the canvas edge', () => {
    let s = { ...start(), scale };
    s = pressComponent(s, 'voice', at(114.5, 64.5));
    s = pointerMove(s, at(5000, 5000));
    expect(rect(s, 'voice')).toEqual([1920 - 240, 1080 - 26, 240, 26]);
    s = pointerMove(s, at(-5000, -5000));
    expect(rect(s, 'voice')).toEqual([0, 0, 240, 26]);
  });

  it('grows a locked vitals component from its bottom-right corner with the nw handle, keeping 240 : 115', () => {
    let s = { ...start(), scale };
    s = setField(setField(select(s, 'vitals'), 'x', 600), 'y', 400);
    s = pressHandle(s, 'nw');
    expect(s.activeDrag).toEqual({ kind: 'resize', componentId: 'vitals', handle: 'nw', anchorPx: { x: 840, y: 515 } });
    // Pull the corner 100 canvas px out to the left (and a little up): the width decides.
    s = pointerMove(s, at(100 + (600 - 100) * scale, 50 + (400 - 10) * scale));
    const r = pixelRectOf(s, 'vitals');
    expect(r.width / r.height).toBeCloseTo(240 / 115, 9);
    expect(r.width).toBeCloseTo(340, 9);
    expect(r.left + r.width).toBeCloseTo(840, 9);
    expect(r.top + r.height).toBeCloseTo(515, 9);
    s = escape(pointerUp(s));
    expect([s.selected, s.activeDrag]).toEqual([null, null]);
  });

  it('changes the mini-map\'s width and height together from its e handle', () => {
    let s = select(start(), 'minimap');
    s = pressHandle(s, 'e');
    s = pointerMove(s, { x: 24 + 244, y: 9999 });
    expect(rect(s, 'minimap')).toEqual([24, 234, 244, 286]);
  });

  it('resizes an unlocked component freely from a handle', () => {
    let s = setLock(select(start(), 'prime'), false);
    s = pressHandle(s, 'se');
    s = pointerMove(s, { x: 24 + 400, y: 181 + 60 });
    expect(rect(s, 'prime')).toEqual([24, 181, 400, 60]);
  });

  it('ignores a handle while nothing is selected, and deselects on the canvas', () => {
    const s = start();
    expect(pressHandle(s, 'n')).toBe(s);
    expect(pressCanvas(select(s, 'prime')).selected).toBeNull();
  });
});

describe('keys and fields', () => {
  it('Ctrl+Right makes the locked chip 1 px wider and keeps its shape; Shift+Down moves it 10 px', () => {
    let s = select(start(), 'voice');
    s = arrowKey(s, 'ArrowRight', { shift: false, resize: true });
    const r = pixelRectOf(s, 'voice');
    expect(r.width).toBeCloseTo(241, 9);
    expect(r.height).toBeCloseTo(241 / (240 / 26), 9);
    expect(fieldValues(s)).toEqual({ x: 24, y: 24, width: 241, height: 26 });
    s = arrowKey(s, 'ArrowDown', { shift: true, resize: false });
    expect(fieldValues(s)).toEqual({ x: 24, y: 34, width: 241, height: 26 });
  });

  it('does nothing with the arrows while nothing is selected', () => {
    const s = start();
    expect(arrowKey(s, 'ArrowLeft', { shift: false, resize: false })).toBe(s);
  });

  it.each([
    { field: 'width' as const, value: '5000', want: { x: 24, y: 24, width: 960, height: 104 } },
    { field: 'x' as const, value: '100', want: { x: 100, y: 24, width: 240, height: 26 } },
    { field: 'y' as const, value: 5000, want: { x: 24, y: 1054, width: 240, height: 26 } },
    { field: 'height' as const, value: '52', want: { x: 24, y: 24, width: 480, height: 52 } },
    { field: 'x' as const, value: 'abc', want: { x: 24, y: 24, width: 240, height: 26 } },
    { field: 'x' as const, value: '', want: { x: 24, y: 24, width: 240, height: 26 } },
    { field: 'x' as const, value: Infinity, want: { x: 24, y: 24, width: 240, height: 26 } },
  ])('typing $value into $field of the locked chip', ({ field, value, want }) => {
    expect(fieldValues(setField(select(start(), 'voice'), field, value))).toEqual(want);
  });
});

describe('panel', () => {
  it('keeps a hidden component on the canvas and names it so', () => {
    let s = select(start(), 'prime');
    s = toggleVisible(s, 'prime');
    expect(s.layout.prime.visible).toBe(false);
    expect(selectedName(s)).toBe('Prime readout — hidden in game');
    expect(rect(s, 'prime')).toEqual([24, 181, 240, 45]);
    expect(selectedName(escape(s))).toBe('Nothing selected');
  });

  it('warns below the blur threshold: about 331 m at the native size, so 400 m warns only when doubled', () => {
    let s = select(start(), 'minimap');
    expect(blurThreshold(s)).toBe(0);
    expect(radiusWarning(s)).toBeNull();
    s = setBasemapSize(s, 2048, 2052);
    expect(blurThreshold(s)).toBeCloseTo(331.2, 1);
    expect(radiusWarning(s)).toBeNull();
    expect(radiusWarning(setRadius(s, '300'))).toBe('⚠ Below ~331 m may look soft at this minimap size.');
    s = setField(s, 'width', 244);
    expect(radiusWarning(s)).toBe('⚠ Below ~662 m may look soft at this minimap size.');
  });

  it('clamps the radius and keeps it through moves, resizes and resets of other components', () => {
    let s = setRadius(select(start(), 'minimap'), 5000);
    expect(s.layout.minimap.viewRadiusMeters).toBe(2000);
    s = arrowKey(s, 'ArrowRight', { shift: true, resize: false });
    s = arrowKey(s, 'ArrowRight', { shift: true, resize: true });
    expect(s.layout.minimap.viewRadiusMeters).toBe(2000);
    expect(resetSelected(s).layout.minimap.viewRadiusMeters).toBe(400);
    expect(resetLayout(s).layout).toEqual(defaultLayout(FALLBACK_ROOT));
  });
});

describe('Save and Cancel', () => {
  it('Cancel brings back the layout the page started with', () => {
    const opened = defaultLayout(FALLBACK_ROOT);
    let s = select(start(opened), 'voice');
    s = arrowKey(s, 'ArrowDown', { shift: true, resize: false });
    s = toggleVisible(s, 'vitals');
    const { state, layout } = cancel(s);
    expect(layout).toBe(opened);
    expect(state.layout).toBe(opened);
    expect([state.selected, state.activeDrag]).toEqual([null, null]);
  });

  it('Save hands over the edited layout, and a later Cancel never undoes it', () => {
    let s = select(start(), 'voice');
    s = arrowKey(s, 'ArrowDown', { shift: true, resize: false });
    const saved = save(s);
    expect(saved.layout).toBe(s.layout);
    // The window is opened again later: more edits, then Cancel.
    let later = arrowKey(select(saved.state, 'voice'), 'ArrowDown', { shift: true, resize: false });
    later = cancel(later).state;
    expect(pixelRectOf(later, 'voice').top).toBeCloseTo(34, 9);
    expect(cancel(later).layout).toBe(saved.layout);
  });
});

describe('a layout read afresh for the game size', () => {
  const GAME = { running: true, focused: true, rect: { x: 0, y: 0, width: 1280, height: 720 } };
  const fresh = (source: unknown) => initialEditorState(parseLayout(source, FALLBACK_ROOT), source);

  it('with nothing stored, the first game size gets its own default (the column keeps its 8 px gaps)', () => {
    const s = applyGameState(fresh(null), GAME);
    expect(s.layout).toEqual(defaultLayout({ width: 1280, height: 720 }));
    expect(s.openLayout).toBe(s.layout);
    expect(rect(s, 'voice')[1] + rect(s, 'voice')[3]).toBeLessThanOrEqual(rect(s, 'vitals')[1]);
    expect(rect(s, 'prime')[1] + rect(s, 'prime')[3]).toBeLessThanOrEqual(rect(s, 'minimap')[1]);
  });

  it('a stored layout is clamped against the game size, not against the default canvas first', () => {
    // Saved on an ultrawide game: the vitals against the right edge.
    const ultrawide = { width: 3440, height: 1440 };
    const saved = layoutToJson({ ...defaultLayout(ultrawide), vitals: { ...defaultLayout(ultrawide).vitals, x: (3440 - 240) / 3440 } });
    const s = applyGameState(fresh(saved), { rect: ultrawide });
    expect(rect(s, 'vitals')[0]).toBeCloseTo(3200, 3);
  });

  it('edits made before the game shows keep their fractions', () => {
    let s = select(fresh(null), 'voice');
    s = arrowKey(s, 'ArrowDown', { shift: true, resize: false });
    const edited = s.layout;
    s = applyGameState(s, GAME);
    expect(s.layout).toBe(edited);
  });

  it('Cancel says whether anything was stored at the opening; a Save counts as stored', () => {
    expect(cancel(fresh(null)).wasStored).toBe(false);
    expect(cancel(fresh(layoutToJson(defaultLayout(FALLBACK_ROOT)))).wasStored).toBe(true);
    expect(cancel(save(fresh(null)).state).wasStored).toBe(true);
  });

  it('a layout saved on one game size is shown set apart on a smaller one, and the panel shows where it is drawn', () => {
    let s = applyGameState(fresh(null), GAME);
    s = setField(select(s, 'voice'), 'y', 385);
    const saved = save(s);
    const small = { width: 1024, height: 640 };
    let later = applyGameState(initialEditorState(readLayout(layoutToJson(saved.layout), FALLBACK_ROOT), layoutToJson(saved.layout)), { rect: small });
    const ids = ['voice', 'vitals', 'prime', 'minimap'] as const;
    const rects = ids.map((id) => pixelRectOf(later, id));
    for (let i = 0; i < rects.length; i += 1) {
      for (let j = i + 1; j < rects.length; j += 1) {
        const [a, b] = [rects[i], rects[j]];
        const overlap = a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
        expect(overlap, `${ids[i]} and ${ids[j]}`).toBe(false);
      }
    }
    // Fields and nudges start from the drawn place: the chip below the mini-map, 1 px lower after a nudge.
    later = select(later, 'voice');
    const drawn = pixelRectOf(later, 'voice');
    expect(drawn.top).toBeGreaterThan(pixelRectOf(later, 'minimap').top + pixelRectOf(later, 'minimap').height);
    expect(fieldValues(later)?.y).toBe(Math.round(drawn.top));
    later = arrowKey(later, 'ArrowDown', { shift: false, resize: false });
    expect(pixelRectOf(later, 'voice').top).toBeCloseTo(drawn.top + 1, 9);
  });
});

describe('the player moves exactly the selected component', () => {
  // The default column on the default canvas with the chip taken out to (300, 70), beside the vitals (24, 58).
  const IDS = ['voice', 'vitals', 'prime', 'minimap'] as const;
  const withPx = (layout: OverlayLayout, id: (typeof IDS)[number], left: number, top: number): OverlayLayout => ({
    ...layout,
    [id]: { ...layout[id], x: left / FALLBACK_ROOT.width, y: top / FALLBACK_ROOT.height },
  });
  const chipOut = () => select(start(withPx(defaultLayout(FALLBACK_ROOT), 'voice', 300, 70)), 'voice');
  const others = (s: EditorState, moved: (typeof IDS)[number]) =>
    Object.fromEntries(IDS.filter((id) => id !== moved).map((id) => [id, rect(s, id)]));

  it.each([
    { name: '50 presses of Left, over the vitals', presses: [['ArrowLeft', false, 50]], want: [250, 70] },
    { name: '50 of Left, then 10 of Shift+Left', presses: [['ArrowLeft', false, 50], ['ArrowLeft', true, 10]], want: [150, 70] },
    { name: 'Shift+Down 10 times', presses: [['ArrowDown', true, 10]], want: [300, 170] },
    { name: 'Left past the canvas edge stops at 0', presses: [['ArrowLeft', true, 40]], want: [0, 70] },
    { name: 'Up past the canvas edge stops at 0', presses: [['ArrowUp', true, 10]], want: [300, 0] },
    { name: 'Right past the canvas edge stops at the right edge', presses: [['ArrowRight', true, 200]], want: [1920 - 240, 70] },
    { name: 'Down past the canvas edge stops at the bottom edge', presses: [['ArrowDown', true, 200]], want: [300, 1080 - 26] },
    { name: 'Right by 1 px, one press', presses: [['ArrowRight', false, 1]], want: [301, 70] },
  ] as const)('keys: $name', ({ presses, want }) => {
    let s = chipOut();
    const before = others(s, 'voice');
    for (const [key, shift, times] of presses) {
      for (let i = 0; i < times; i += 1) {
        s = arrowKey(s, key, { shift, resize: false });
        // No other component moves at any press.
        expect(others(s, 'voice')).toEqual(before);
      }
    }
    expect(rect(s, 'voice')).toEqual([...want, 240, 26]);
  });

  it.each([
    // The pointer takes the chip 10 px inside its left edge and goes left across the vitals, step by step.
    { name: 'the chip leftwards across the vitals', id: 'voice', at: [300, 70], grab: [10, 13], path: [[260, 83], [230, 83], [190, 83], [150, 83], [60, 83]] },
    // The Prime readout at top 320 dragged right across the mini-map beside it at left 400.
    { name: 'the Prime readout across the mini-map', id: 'prime', at: [24, 320], grab: [100, 20], minimap: [400, 300], path: [[250, 340], [265, 340], [280, 340], [300, 340], [400, 345], [520, 340], [700, 340]] },
    { name: 'the mini-map over the vitals', id: 'minimap', at: [600, 400], grab: [60, 70], minimap: null, path: [[300, 200], [100, 120], [84, 128]] },
  ] as const)('drags: $name follows the pointer, and nothing else moves', ({ id, at, grab, minimap, path }) => {
    let layout = withPx(defaultLayout(FALLBACK_ROOT), id, at[0], at[1]);
    if (minimap) layout = withPx(layout, 'minimap', minimap[0], minimap[1]);
    let s = start(layout);
    const before = others(s, id);
    const size = rect(s, id).slice(2);
    s = pressComponent(s, id, { x: at[0] + grab[0], y: at[1] + grab[1] });
    for (const [x, y] of path) {
      s = pointerMove(s, { x, y });
      expect(rect(s, id)).toEqual([x - grab[0], y - grab[1], ...size]);
      expect(others(s, id)).toEqual(before);
    }
    s = pointerUp(s);
    const [x, y] = path[path.length - 1];
    // The overlap the player made is kept and saved as made.
    const saved = save(s).layout;
    expect(saved[id].x * 1920).toBeCloseTo(x - grab[0], 9);
    expect(saved[id].y * 1080).toBeCloseTo(y - grab[1], 9);
    expect(rect(s, id)).toEqual([x - grab[0], y - grab[1], ...size]);
  });

  it.each([
    { name: 'left and up', to: [-400, -300], want: [0, 0] },
    { name: 'right and down', to: [5000, 5000], want: [1920 - 240, 1080 - 26] },
    { name: 'right only', to: [5000, 83], want: [1920 - 240, 70] },
    { name: 'down only', to: [310, 2000], want: [300, 1080 - 26] },
  ] as const)('drags past the canvas edge, $name, stop at the edge', ({ to, want }) => {
    let s = pressComponent(chipOut(), 'voice', { x: 310, y: 83 });
    const before = others(s, 'voice');
    s = pointerMove(s, { x: to[0], y: to[1] });
    expect(rect(s, 'voice')).toEqual([...want, 240, 26]);
    expect(others(s, 'voice')).toEqual(before);
    // Back from beyond the edge, the chip is again under the pointer where it was taken.
    s = pointerMove(s, { x: 410, y: 183 });
    expect(rect(s, 'voice')).toEqual([400, 170, 240, 26]);
  });

  it('resizing one component over another moves neither the other nor its own anchor', () => {
    let s = select(start(withPx(defaultLayout(FALLBACK_ROOT), 'voice', 300, 70)), 'voice');
    const before = others(s, 'voice');
    s = pressHandle(s, 'w');
    s = pointerMove(s, { x: 100, y: 0 });
    expect(rect(s, 'voice')).toEqual([100, 70, 440, 440 / (240 / 26)].map((v) => Math.round(v * 1000) / 1000));
    expect(others(s, 'voice')).toEqual(before);
  });
});
