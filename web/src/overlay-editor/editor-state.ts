// The layout editor's state and every operation on it. Each operation takes the state and gives a new one
// (nothing is changed in place), so the page only turns browser events into operations and re-renders.
//
// A layout arranged on another canvas size is shown set apart for this one (`arrangeComponents`). The player's
// own moves never are: the first edit on this canvas takes every component where it is shown, as arranged on this
// canvas, and from then on a drag, a key, a field or a reset changes only its own component (clamped to the
// canvas), so an overlap the player makes stays, and is saved, as made.

import { OCCUPANTS, type ComponentId } from '../shared/geometry';
import {
  arrangeComponents,
  clampViewRadius,
  defaultLayout,
  FALLBACK_ROOT,
  fromPixelRect,
  layoutToJson,
  moveComponent,
  readLayout,
  resetComponent,
  resizeComponent,
  setComponentVisible,
  shortSide,
  toPixelRect,
  type ComponentLayout,
  type OverlayLayout,
  type PixelRect,
  type Root,
} from '../shared/layout';
import { MAP_WIDTH_METRES } from '../shared/map';

export type Handle = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';
export const HANDLES: readonly Handle[] = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];

export interface Point {
  x: number;
  y: number;
}

export type Drag =
  | { kind: 'move'; componentId: ComponentId; grabOffsetPx: Point }
  | { kind: 'resize'; componentId: ComponentId; handle: Handle; anchorPx: Point };

export interface EditorState {
  root: Root;
  /** The layout that Cancel returns to: the one at the page's start, renewed by every Save. */
  openLayout: OverlayLayout;
  /**
   * What `openLayout` was read from: the stored value (null for none). While the layout is untouched, a new canvas
   * size reads it afresh, as the display does for the game's size.
   */
  openSource: unknown;
  layout: OverlayLayout;
  /** The canvas size `layout` was arranged on, null when not known; on another size it is shown set apart. */
  arrangedOn: Root | null;
  /** The same for `openLayout`. */
  openArrangedOn: Root | null;
  selected: ComponentId | null;
  activeDrag: Drag | null;
  gameSeen: boolean;
  scale: number;
  basemapSize: { width: number; height: number };
}

/** Which sides a handle moves and which sides stay fixed. */
export const HANDLE_TABLE: Readonly<Record<Handle, { movesX: boolean; movesY: boolean; anchorX: 'left' | 'right'; anchorY: 'top' | 'bottom' }>> = {
  n: { movesX: false, movesY: true, anchorX: 'left', anchorY: 'bottom' },
  s: { movesX: false, movesY: true, anchorX: 'left', anchorY: 'top' },
  e: { movesX: true, movesY: false, anchorX: 'left', anchorY: 'top' },
  w: { movesX: true, movesY: false, anchorX: 'right', anchorY: 'top' },
  ne: { movesX: true, movesY: true, anchorX: 'left', anchorY: 'bottom' },
  nw: { movesX: true, movesY: true, anchorX: 'right', anchorY: 'bottom' },
  se: { movesX: true, movesY: true, anchorX: 'left', anchorY: 'top' },
  sw: { movesX: true, movesY: true, anchorX: 'right', anchorY: 'top' },
};

export const COMPONENT_NAMES: Readonly<Record<ComponentId, string>> = {
  voice: 'Voice chip',
  vitals: 'Vitals',
  prime: 'Prime readout',
  minimap: 'Mini-map',
};

/**
 * The state at the page's start: `stored` is the layout read against the default canvas from `source`, arranged
 * on `arrangedOn` when that is known. With nothing stored, the layout is the default of the canvas itself.
 */
export function initialEditorState(
  stored: OverlayLayout,
  source: unknown = layoutToJson(stored),
  arrangedOn: Root | null = source === null ? { ...FALLBACK_ROOT } : null,
): EditorState {
  return {
    root: { ...FALLBACK_ROOT },
    openLayout: stored,
    openSource: source,
    layout: stored,
    arrangedOn,
    openArrangedOn: arrangedOn,
    selected: null,
    activeDrag: null,
    gameSeen: false,
    scale: 1,
    basemapSize: { width: 0, height: 0 },
  };
}

let lastPlaced: { layout: OverlayLayout; root: Root; arrangedOn: Root | null; rects: Record<ComponentId, PixelRect> } | null = null;

/** Every component's pixel rectangle on the canvas, as the preview draws them (and the game's display would). */
export function placedRects(s: EditorState): Record<ComponentId, PixelRect> {
  const last = lastPlaced;
  if (last && last.layout === s.layout && last.root === s.root && last.arrangedOn === s.arrangedOn) return last.rects;
  const rects = arrangeComponents(s.layout, s.root, s.arrangedOn);
  lastPlaced = { layout: s.layout, root: s.root, arrangedOn: s.arrangedOn, rects };
  return rects;
}

/**
 * The component's pixel rectangle on the canvas, where the preview draws it: clamped, and on a canvas of another
 * size than the layout was arranged on, set apart from components it was not laid over. Moves and resizes start
 * from it, so a component moves from where it is seen.
 */
export function pixelRectOf(s: EditorState, id: ComponentId): PixelRect {
  return placedRects(s)[id];
}

/**
 * The state ready for an edit by the player: the layout as shown on this canvas, arranged on it. Where it was
 * arranged on this size already, nothing changes.
 */
function arrangedHere(s: EditorState): EditorState {
  if (s.arrangedOn && s.arrangedOn.width === s.root.width && s.arrangedOn.height === s.root.height) return s;
  const rects = placedRects(s);
  let layout = s.layout;
  for (const id of OCCUPANTS) {
    const entry = { ...s.layout[id], ...fromPixelRect(rects[id], s.root) };
    layout = withEntry(layout, id, { x: entry.x, y: entry.y, width: entry.width, height: entry.height, lockAspectRatio: entry.lockAspectRatio, visible: entry.visible });
  }
  return { ...s, layout, arrangedOn: { ...s.root } };
}

/** The layout with one component's entry replaced; the mini-map keeps its view radius. */
function withEntry(layout: OverlayLayout, id: ComponentId, entry: ComponentLayout): OverlayLayout {
  if (id === 'minimap') return { ...layout, minimap: { ...entry, viewRadiusMeters: layout.minimap.viewRadiusMeters } };
  return { ...layout, [id]: entry };
}

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

// ---- Canvas size ----

/** A game-state report: a usable client rectangle sets the canvas to the game's size; anything else changes nothing. */
export function applyGameState(s: EditorState, payload: unknown): EditorState {
  if (typeof payload !== 'object' || payload === null) return s;
  const rect = (payload as { rect?: unknown }).rect;
  if (typeof rect !== 'object' || rect === null) return s;
  const { width, height } = rect as { width?: unknown; height?: unknown };
  if (!finite(width) || !finite(height) || width <= 0 || height <= 0) return s;
  const changed = width !== s.root.width || height !== s.root.height;
  if (s.gameSeen && !changed) return s;
  const root = { width, height };
  const next = { ...s, gameSeen: true, root, activeDrag: changed ? null : s.activeDrag };
  if (!changed || s.layout !== s.openLayout) return next;
  // Untouched: show what the game will show at this size (with nothing stored, this size's own default).
  const opened = readLayout(s.openSource, root);
  const arrangedOn = s.openSource === null ? root : s.openArrangedOn;
  return { ...next, openLayout: opened, layout: opened, arrangedOn, openArrangedOn: arrangedOn };
}

export function statusLine(s: EditorState): string {
  const w = Math.round(s.root.width);
  const h = Math.round(s.root.height);
  return s.gameSeen
    ? `Arranging against your game window — ${w} × ${h}px.`
    : `Arranging against a default screen size — ${w} × ${h}px (no game detected).`;
}

/** The canvas scale that fits the root into the viewport less a 48 px margin: never above 1. */
export function fitScale(viewport: { width: number; height: number }, root: Root): number {
  const aw = Math.max(0, viewport.width - 48);
  const ah = Math.max(0, viewport.height - 48);
  if (root.width === 0 || root.height === 0) return 1;
  const scale = Math.min(aw / root.width, ah / root.height);
  if (!Number.isFinite(scale) || scale <= 0) return 1;
  return Math.min(1, scale);
}

export function setScale(s: EditorState, scale: number): EditorState {
  return { ...s, scale };
}

export function setBasemapSize(s: EditorState, width: number, height: number): EditorState {
  return { ...s, basemapSize: { width, height } };
}

// ---- Moving and resizing by pixels ----

/** Moves exactly this component by (dx, dy) pixels, clamped to the canvas; no other component moves. */
export function moveByPixels(state: EditorState, id: ComponentId, dx: number, dy: number): EditorState {
  const s = arrangedHere(state);
  const r = pixelRectOf(s, id);
  const f = fromPixelRect({ ...r, left: r.left + dx, top: r.top + dy }, s.root);
  return { ...s, layout: withEntry(s.layout, id, moveComponent(s.layout[id], id, s.root, f.x, f.y)) };
}

function resizeToPixels(s: EditorState, id: ComponentId, w: number, h: number): ComponentLayout {
  const side = shortSide(s.root) || 1;
  return resizeComponent(s.layout[id], id, s.root, w / side, h / side);
}

export function resizeByPixels(state: EditorState, id: ComponentId, dw: number, dh: number): EditorState {
  const s = arrangedHere(state);
  const r = pixelRectOf(s, id);
  return { ...s, layout: withEntry(s.layout, id, resizeToPixels(s, id, r.width + dw, r.height + dh)) };
}

// ---- Pointer ----

/** A pointer position on the screen as a point of the canvas, whose frame is scaled from its top-left corner. */
export function toCanvasPoint(client: Point, frameTopLeft: Point, scale: number): Point {
  return { x: (client.x - frameTopLeft.x) / scale, y: (client.y - frameTopLeft.y) / scale };
}

export function pressComponent(s: EditorState, id: ComponentId, point: Point): EditorState {
  const r = pixelRectOf(s, id);
  return {
    ...s,
    selected: id,
    activeDrag: { kind: 'move', componentId: id, grabOffsetPx: { x: point.x - r.left, y: point.y - r.top } },
  };
}

export function pressHandle(s: EditorState, handle: Handle): EditorState {
  if (!s.selected) return s;
  const r = pixelRectOf(s, s.selected);
  const h = HANDLE_TABLE[handle];
  const anchorPx = {
    x: h.anchorX === 'left' ? r.left : r.left + r.width,
    y: h.anchorY === 'top' ? r.top : r.top + r.height,
  };
  return { ...s, activeDrag: { kind: 'resize', componentId: s.selected, handle, anchorPx } };
}

export function pressCanvas(s: EditorState): EditorState {
  return { ...s, selected: null };
}

export function pointerMove(state: EditorState, point: Point): EditorState {
  const drag = state.activeDrag;
  if (!drag) return state;
  const s = arrangedHere(state);
  const id = drag.componentId;
  const r = pixelRectOf(s, id);
  if (drag.kind === 'move') {
    return moveByPixels(s, id, point.x - drag.grabOffsetPx.x - r.left, point.y - drag.grabOffsetPx.y - r.top);
  }
  const h = HANDLE_TABLE[drag.handle];
  const a = drag.anchorPx;
  const w = h.movesX ? (h.anchorX === 'left' ? point.x - a.x : a.x - point.x) : r.width;
  const ht = h.movesY ? (h.anchorY === 'top' ? point.y - a.y : a.y - point.y) : r.height;
  const resized = resizeToPixels(s, id, w, ht);
  const nr = toPixelRect(resized, s.root);
  const left = h.anchorX === 'left' ? a.x : a.x - nr.width;
  const top = h.anchorY === 'top' ? a.y : a.y - nr.height;
  const f = fromPixelRect({ ...nr, left, top }, s.root);
  return { ...s, layout: withEntry(s.layout, id, moveComponent(resized, id, s.root, f.x, f.y)) };
}

export function pointerUp(s: EditorState): EditorState {
  return s.activeDrag ? { ...s, activeDrag: null } : s;
}

// ---- Keys ----

export function escape(s: EditorState): EditorState {
  return { ...s, activeDrag: null, selected: null };
}

export type Arrow = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown';
export const ARROWS: readonly string[] = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];

/** An arrow key on the selected component: a 1 px (10 px with Shift) nudge, or with Ctrl/Meta a resize. */
export function arrowKey(s: EditorState, key: Arrow, mods: { shift: boolean; resize: boolean }): EditorState {
  if (!s.selected) return s;
  const step = mods.shift ? 10 : 1;
  const dx = key === 'ArrowRight' ? step : key === 'ArrowLeft' ? -step : 0;
  const dy = key === 'ArrowDown' ? step : key === 'ArrowUp' ? -step : 0;
  return mods.resize ? resizeByPixels(s, s.selected, dx, dy) : moveByPixels(s, s.selected, dx, dy);
}

// ---- Panel ----

export type Field = 'x' | 'y' | 'width' | 'height';

/** The fields' values: the selected component's clamped pixel rectangle, to whole pixels. */
export function fieldValues(s: EditorState): Record<Field, number> | null {
  if (!s.selected) return null;
  const r = pixelRectOf(s, s.selected);
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
}

/** A committed field: a finite value is applied (through the clamp and the aspect lock), anything else ignored. */
export function setField(state: EditorState, field: Field, value: unknown): EditorState {
  const id = state.selected;
  const v = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (!id || !finite(v)) return state;
  const s = arrangedHere(state);
  const r = pixelRectOf(s, id);
  if (field === 'x' || field === 'y') {
    const f = fromPixelRect({ ...r, left: field === 'x' ? v : r.left, top: field === 'y' ? v : r.top }, s.root);
    return { ...s, layout: withEntry(s.layout, id, moveComponent(s.layout[id], id, s.root, f.x, f.y)) };
  }
  const w = field === 'width' ? v : r.width;
  const h = field === 'height' ? v : r.height;
  return { ...s, layout: withEntry(s.layout, id, resizeToPixels(s, id, w, h)) };
}

export function setLock(s: EditorState, locked: boolean): EditorState {
  const id = s.selected;
  if (!id) return s;
  return { ...s, layout: withEntry(s.layout, id, { ...s.layout[id], lockAspectRatio: locked }) };
}

export function setRadius(s: EditorState, value: unknown): EditorState {
  const v = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return { ...s, layout: { ...s.layout, minimap: { ...s.layout.minimap, viewRadiusMeters: clampViewRadius(v) } } };
}

export function toggleVisible(s: EditorState, id: ComponentId): EditorState {
  return { ...s, layout: setComponentVisible(s.layout, id, !s.layout[id].visible) };
}

export function select(s: EditorState, id: ComponentId): EditorState {
  return { ...s, selected: id };
}

export function resetSelected(state: EditorState): EditorState {
  if (!state.selected) return state;
  const s = arrangedHere(state);
  return { ...s, layout: resetComponent(s.layout, state.selected, s.root) };
}

export function resetLayout(s: EditorState): EditorState {
  return { ...s, layout: defaultLayout(s.root), arrangedOn: { ...s.root } };
}

/**
 * The radius below which the basemap is shown enlarged on the mini-map at its size on the canvas: 0 until the
 * basemap's width is known.
 */
export function blurThreshold(s: EditorState): number {
  if (!(s.basemapSize.width > 0)) return 0;
  return (pixelRectOf(s, 'minimap').width * (MAP_WIDTH_METRES / s.basemapSize.width)) / 2;
}

export function radiusWarning(s: EditorState): string | null {
  const threshold = blurThreshold(s);
  if (s.layout.minimap.viewRadiusMeters >= threshold) return null;
  return `⚠ Below ~${Math.round(threshold)} m may look soft at this minimap size.`;
}

export function selectedName(s: EditorState): string {
  if (!s.selected) return 'Nothing selected';
  const name = COMPONENT_NAMES[s.selected];
  return s.layout[s.selected].visible ? name : `${name} — hidden in game`;
}

// ---- Save and Cancel ----

/** Save: the edited layout is what gets stored and sent, and what a later Cancel comes back to. */
export function save(s: EditorState): { state: EditorState; layout: OverlayLayout; arrangedOn: Root | null } {
  return {
    state: { ...s, openLayout: s.layout, openSource: layoutToJson(s.layout), openArrangedOn: s.arrangedOn },
    layout: s.layout,
    arrangedOn: s.arrangedOn,
  };
}

/**
 * Cancel: back to the layout of the window's opening (or of the last Save), with nothing selected. `wasStored`
 * is false when nothing was stored then, so that Cancel leaves nothing stored again (and every game size keeps
 * its own default) instead of pinning the default of this canvas.
 */
export function cancel(s: EditorState): { state: EditorState; layout: OverlayLayout; arrangedOn: Root | null; wasStored: boolean } {
  return {
    state: { ...s, layout: s.openLayout, arrangedOn: s.openArrangedOn, selected: null, activeDrag: null },
    layout: s.openLayout,
    arrangedOn: s.openArrangedOn,
    wasStored: s.openSource !== null,
  };
}

/** The layout the preview shows: every component drawn, hidden ones dimmed by the page. */
export function previewLayout(layout: OverlayLayout): OverlayLayout {
  let out = layout;
  for (const id of OCCUPANTS) out = setComponentVisible(out, id, true);
  return out;
}
