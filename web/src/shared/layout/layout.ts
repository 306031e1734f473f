// The heads-up display's layout: a resolution-independent record per component (position as fractions of the
// root's width and height, size as fractions of its short side), the rules that clamp, move and resize it, and its
// stored form in the pages' shared local storage.

import {
  DEFAULT_COMPONENT_SIZE_PX,
  INITIAL_COMPONENT_ORIGIN_PX,
  OCCUPANTS,
  type ComponentId,
} from '../geometry/components';

export const LAYOUT_STORAGE_KEY = 'morrin-halvane:overlay-layout:v1';
/** Beside the stored layout: the canvas size it was arranged on, with the layout it belongs to. */
export const LAYOUT_CANVAS_STORAGE_KEY = 'morrin-halvane:overlay-layout-canvas:v1';
export const LAYOUT_EVENT = 'overlay://layout';
export const DEFAULT_VIEW_RADIUS_METERS = 400;
export const MIN_VIEW_RADIUS_METERS = 100;
export const MAX_VIEW_RADIUS_METERS = 2000;
/** A component may grow to this many times its native size. */
export const MAX_SCALE = 4;
/** The editor's canvas when no game window has been seen. */
export const FALLBACK_ROOT: Root = { width: 1920, height: 1080 };

export interface Root {
  width: number;
  height: number;
}

export interface ComponentLayout {
  x: number;
  y: number;
  width: number;
  height: number;
  lockAspectRatio: boolean;
  visible: boolean;
}

export interface MinimapLayout extends ComponentLayout {
  viewRadiusMeters: number;
}

export interface OverlayLayout {
  voice: ComponentLayout;
  vitals: ComponentLayout;
  prime: ComponentLayout;
  minimap: MinimapLayout;
}

export interface PixelRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function shortSide(root: Root): number {
  return Math.min(root.width, root.height);
}

const orOne = (v: number) => (v === 0 ? 1 : v);

export function toPixelRect(entry: ComponentLayout, root: Root): PixelRect {
  const s = shortSide(root);
  return { left: entry.x * root.width, top: entry.y * root.height, width: entry.width * s, height: entry.height * s };
}

export function fromPixelRect(rect: PixelRect, root: Root): Pick<ComponentLayout, 'x' | 'y' | 'width' | 'height'> {
  const s = orOne(shortSide(root));
  return {
    x: rect.left / orOne(root.width),
    y: rect.top / orOne(root.height),
    width: rect.width / s,
    height: rect.height / s,
  };
}

function defaultEntry(id: ComponentId, root: Root): ComponentLayout {
  const n = DEFAULT_COMPONENT_SIZE_PX[id];
  const o = INITIAL_COMPONENT_ORIGIN_PX[id];
  const s = shortSide(root);
  return {
    x: o.x / root.width,
    y: o.y / root.height,
    width: n.widthPx / s,
    height: n.heightPx / s,
    lockAspectRatio: true,
    visible: true,
  };
}

export function defaultLayout(root: Root): OverlayLayout {
  return {
    voice: defaultEntry('voice', root),
    vitals: defaultEntry('vitals', root),
    prime: defaultEntry('prime', root),
    minimap: { ...defaultEntry('minimap', root), viewRadiusMeters: DEFAULT_VIEW_RADIUS_METERS },
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
const finiteOr0 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The entry held to its component's size limits and inside the root. Only the six layout fields come back. */
export function clampComponent(entry: ComponentLayout, id: ComponentId, root: Root): ComponentLayout {
  const n = DEFAULT_COMPONENT_SIZE_PX[id];
  const W = root.width;
  const H = root.height;
  const s = shortSide(root);
  const x = finiteOr0(entry.x);
  const y = finiteOr0(entry.y);
  let w = finiteOr0(entry.width) * s;
  let h = finiteOr0(entry.height) * s;
  if (id === 'minimap') {
    // The geometric mean of the two scale factors keeps the area's scale and restores the native shape.
    const k = Math.sqrt((Math.max(0, w) / n.widthPx) * (Math.max(0, h) / n.heightPx));
    w = n.widthPx * k;
    h = n.heightPx * k;
  }
  w = clamp(w, n.widthPx, MAX_SCALE * n.widthPx);
  h = clamp(h, n.heightPx, MAX_SCALE * n.heightPx);
  const left = W - w >= 0 ? clamp(x * W, 0, W - w) : 0;
  const top = H - h >= 0 ? clamp(y * H, 0, H - h) : 0;
  return {
    ...fromPixelRect({ left, top, width: w, height: h }, root),
    lockAspectRatio: entry.lockAspectRatio === true,
    visible: entry.visible !== false,
  };
}

export function moveComponent(
  entry: ComponentLayout,
  id: ComponentId,
  root: Root,
  x: number,
  y: number,
): ComponentLayout {
  return clampComponent({ ...entry, x, y }, id, root);
}

/** New size as fractions of the short side; a locked aspect keeps the component's native shape. */
export function resizeComponent(
  entry: ComponentLayout,
  id: ComponentId,
  root: Root,
  width: number,
  height: number,
): ComponentLayout {
  const n = DEFAULT_COMPONENT_SIZE_PX[id];
  const locked = id === 'minimap' || entry.lockAspectRatio === true;
  const s = orOne(shortSide(root));
  const rw = finiteOr0(width) * s;
  const rh = finiteOr0(height) * s;
  let w = rw;
  let h = rh;
  if (locked) {
    const cw = finiteOr0(entry.width) * s;
    const ch = finiteOr0(entry.height) * s;
    const ratio = n.widthPx / n.heightPx;
    if (Math.abs(rw - cw) >= Math.abs(rh - ch)) {
      h = rw / ratio;
    } else {
      w = rh * ratio;
    }
  }
  return clampComponent({ ...entry, width: w / s, height: h / s }, id, root);
}

export function resetComponent(layout: OverlayLayout, id: ComponentId, root: Root): OverlayLayout {
  const fresh = defaultLayout(root);
  return { ...layout, [id]: fresh[id] };
}

export function setComponentVisible(layout: OverlayLayout, id: ComponentId, visible: boolean): OverlayLayout {
  return { ...layout, [id]: { ...layout[id], visible } };
}

export function clampViewRadius(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_VIEW_RADIUS_METERS;
  return clamp(value, MIN_VIEW_RADIUS_METERS, MAX_VIEW_RADIUS_METERS);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** A member as stored, field by field (a missing or wrong-typed field from the default entry), not yet clamped. */
function readEntry(member: unknown, id: ComponentId, root: Root): ComponentLayout {
  const fallback = defaultEntry(id, root);
  if (!isObject(member)) return fallback;
  const num = (key: 'x' | 'y' | 'width' | 'height') =>
    typeof member[key] === 'number' ? (member[key] as number) : fallback[key];
  const bool = (key: 'lockAspectRatio' | 'visible') =>
    typeof member[key] === 'boolean' ? (member[key] as boolean) : fallback[key];
  return {
    x: num('x'),
    y: num('y'),
    width: num('width'),
    height: num('height'),
    lockAspectRatio: bool('lockAspectRatio'),
    visible: bool('visible'),
  };
}

function readMembers(value: unknown, root: Root, clampGiven: boolean): OverlayLayout {
  if (!isObject(value)) return defaultLayout(root);
  try {
    const v = value as Record<string, unknown>;
    const minimapMember = v.minimap;
    const radius =
      isObject(minimapMember) && typeof minimapMember.viewRadiusMeters === 'number'
        ? clampViewRadius(minimapMember.viewRadiusMeters)
        : DEFAULT_VIEW_RADIUS_METERS;
    const [voice, vitals, prime, minimap] = OCCUPANTS.map((id) => {
      const member = v[id];
      const entry = readEntry(member, id, root);
      return clampGiven && isObject(member) ? clampComponent(entry, id, root) : entry;
    });
    return { voice, vitals, prime, minimap: { ...minimap, viewRadiusMeters: radius } };
  } catch {
    // A value with throwing getters is as good as none.
    return defaultLayout(root);
  }
}

/** A layout from stored or received data: member by member, anything malformed takes its default, then clamped. */
export function parseLayout(value: unknown, root: Root): OverlayLayout {
  return readMembers(value, root, true);
}

/**
 * The same layout as the player arranged it, before any clamp against this root: what `arrangeComponents` reads
 * the player's order and gaps from.
 */
export function readLayout(value: unknown, root: Root): OverlayLayout {
  return readMembers(value, root, false);
}

function storage(): Storage | null {
  try {
    return typeof globalThis.localStorage === 'undefined' ? null : globalThis.localStorage;
  } catch {
    return null;
  }
}

/**
 * The stored value as it was written (parsed JSON), or null when there is none or it cannot be read. It is what a
 * page keeps when it places the layout against more than one root: parsed afresh against each (`parseLayout`), so
 * that a missing layout is the default of that root and a stored one is never clamped against a root it is not
 * shown on.
 */
export function readStoredLayout(): unknown {
  let text: string | null | undefined;
  try {
    text = storage()?.getItem(LAYOUT_STORAGE_KEY);
  } catch {
    return null;
  }
  if (text == null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function loadLayout(root: Root): OverlayLayout {
  return parseLayout(readStoredLayout(), root);
}

/** Back to no stored layout: each root then gets its own default. A failed removal is ignored. */
export function clearStoredLayout(): void {
  try {
    storage()?.removeItem(LAYOUT_STORAGE_KEY);
    storage()?.removeItem(LAYOUT_CANVAS_STORAGE_KEY);
  } catch {
    // The old stored layout stays.
  }
}

function isRoot(value: unknown): value is Root {
  if (!isObject(value)) return false;
  const { width, height } = value as { width?: unknown; height?: unknown };
  return typeof width === 'number' && typeof height === 'number' && width > 0 && height > 0 && Number.isFinite(width) && Number.isFinite(height);
}

/**
 * The canvas a layout value was arranged on, when the record kept beside the stored layout belongs to that very
 * value; null otherwise (nothing kept, a layout stored before such records were kept, or another layout).
 */
export function arrangedOnOf(value: unknown): Root | null {
  if (!isObject(value)) return null;
  try {
    const text = storage()?.getItem(LAYOUT_CANVAS_STORAGE_KEY);
    if (text == null) return null;
    const record = JSON.parse(text) as unknown;
    if (!isObject(record) || !isRoot(record.canvas)) return null;
    if (JSON.stringify(record.layout) !== JSON.stringify(value)) return null;
    return { width: record.canvas.width, height: record.canvas.height };
  } catch {
    return null;
  }
}

/** The stored form: keys in component order, and the entry fields in a fixed order. */
export function layoutToJson(layout: OverlayLayout): Record<ComponentId, Record<string, unknown>> {
  const entry = (e: ComponentLayout) => ({
    x: e.x,
    y: e.y,
    width: e.width,
    height: e.height,
    lockAspectRatio: e.lockAspectRatio,
    visible: e.visible,
  });
  return {
    voice: entry(layout.voice),
    vitals: entry(layout.vitals),
    prime: entry(layout.prime),
    minimap: { ...entry(layout.minimap), viewRadiusMeters: layout.minimap.viewRadiusMeters },
  };
}

/**
 * Stores the layout, and beside it the canvas it was arranged on when that is given (`arrangedOnOf` reads it
 * back), so that it is shown exactly as arranged on a root of that size and set apart only on others.
 */
export function saveLayout(layout: OverlayLayout, arrangedOn: Root | null = null): void {
  const value = layoutToJson(layout);
  try {
    storage()?.setItem(LAYOUT_STORAGE_KEY, JSON.stringify(value));
  } catch {
    // A failed write leaves the old stored layout in place (and its canvas record with it).
    return;
  }
  try {
    if (arrangedOn) {
      const canvas = { width: arrangedOn.width, height: arrangedOn.height };
      storage()?.setItem(LAYOUT_CANVAS_STORAGE_KEY, JSON.stringify({ canvas, layout: value }));
    } else {
      storage()?.removeItem(LAYOUT_CANVAS_STORAGE_KEY);
    }
  } catch {
    // A record left from an earlier layout names another layout, so it is never taken for this one.
  }
}
