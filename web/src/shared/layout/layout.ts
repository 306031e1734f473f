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

// ---- Placing a layout on a root of another size ----

/**
 * The widest screen a layout is taken to have been arranged on (32:9). Sizes are fractions of the short side, so
 * on a landscape screen a component's height is exact as a fraction of the height on any screen, while its width
 * as a fraction of the width is smallest on the widest one: two components that overlap there overlapped on any
 * screen up to that width, so they were stacked on purpose.
 */
export const WIDEST_ARRANGING_ASPECT = 32 / 9;
const EPSILON = 1e-9;

type Axis = 'x' | 'y';
interface Separation {
  axis: Axis;
  first: ComponentId;
  second: ComponentId;
  /** The gap the player left between them, in pixels of this root (never below 0). */
  gap: number;
}

const fin = (v: number) => (Number.isFinite(v) ? v : 0);

/** Where a component begins and ends along an axis as arranged, in fractions of that side of the root. */
function arrangedSpan(entry: ComponentLayout, axis: Axis): [number, number] {
  return axis === 'y'
    ? [fin(entry.y), fin(entry.y) + fin(entry.height)]
    : [fin(entry.x), fin(entry.x) + fin(entry.width) / WIDEST_ARRANGING_ASPECT];
}

const spansOverlap = (a: [number, number], b: [number, number]) => a[0] < b[1] - EPSILON && b[0] < a[1] - EPSILON;

function rectsOverlap(a: PixelRect, b: PixelRect): boolean {
  const e = 1e-6;
  return a.left < b.left + b.width - e && b.left < a.left + a.width - e && a.top < b.top + b.height - e && b.top < a.top + a.height - e;
}

const startOf = (r: PixelRect, axis: Axis) => (axis === 'x' ? r.left : r.top);
const lengthOf = (r: PixelRect, axis: Axis) => (axis === 'x' ? r.width : r.height);

/**
 * How two components that overlap on this root must be set apart, or null when they overlapped as arranged (that
 * is left as the player made it). Components apart in height as arranged are set apart in height, keeping which is
 * above; the others side by side, keeping which is on the left. The gap is the one they had as arranged.
 */
function separationOf(layout: OverlayLayout, a: ComponentId, b: ComponentId, root: Root): Separation | null {
  const ea = layout[a];
  const eb = layout[b];
  const apartInHeight = !spansOverlap(arrangedSpan(ea, 'y'), arrangedSpan(eb, 'y'));
  if (!apartInHeight && spansOverlap(arrangedSpan(ea, 'x'), arrangedSpan(eb, 'x'))) return null;
  const axis: Axis = apartInHeight ? 'y' : 'x';
  const [first, second] = comesFirst(layout, a, b, axis) ? [a, b] : [b, a];
  const pf = toPixelRect(layout[first], root);
  const ps = toPixelRect(layout[second], root);
  const gap = fin(startOf(ps, axis) - (startOf(pf, axis) + lengthOf(pf, axis)));
  return { axis, first, second, gap: Math.max(0, gap) };
}

/** Whether a comes before b along the axis as arranged (the component order breaks a tie). */
function comesFirst(layout: OverlayLayout, a: ComponentId, b: ComponentId, axis: Axis): boolean {
  const d = arrangedSpan(layout[a], axis)[0] - arrangedSpan(layout[b], axis)[0];
  return d !== 0 ? d < 0 : OCCUPANTS.indexOf(a) < OCCUPANTS.indexOf(b);
}

/**
 * Starts along one axis that keep every separation: each component as near its own place as the ones before it
 * allow, pulled back from the far edge where the row would leave the root; the gaps give way before anything is
 * let overlap.
 */
function solveAxis(
  layout: OverlayLayout,
  rects: Record<ComponentId, PixelRect>,
  axis: Axis,
  length: number,
  separations: readonly Separation[],
): Record<ComponentId, number> {
  const order = [...OCCUPANTS].sort((a, b) => (a === b ? 0 : comesFirst(layout, a, b, axis) ? -1 : 1));
  const size = (id: ComponentId) => lengthOf(rects[id], axis);
  const own = separations.filter((s) => s.axis === axis);
  const attempt = (gapShare: number) => {
    const at = {} as Record<ComponentId, number>;
    for (const id of order) {
      at[id] = startOf(rects[id], axis);
      for (const s of own) if (s.second === id) at[id] = Math.max(at[id], at[s.first] + size(s.first) + s.gap * gapShare);
    }
    for (const id of [...order].reverse()) {
      let limit = Math.max(0, length - size(id));
      for (const s of own) if (s.first === id) limit = Math.min(limit, at[s.second] - size(id) - s.gap * gapShare);
      at[id] = Math.min(at[id], limit);
    }
    return at;
  };
  const fits = (at: Record<ComponentId, number>) => OCCUPANTS.every((id) => at[id] >= -EPSILON);
  let at = attempt(1);
  if (!fits(at)) at = attempt(0);
  for (const id of OCCUPANTS) at[id] = Math.max(0, at[id]);
  return at;
}

/**
 * The pixel rectangle of every component on a root: each entry clamped (`clampComponent`), then components that
 * did not overlap as the player arranged them but do on this root (sizes stop at their native minimum while
 * positions follow the root, and a narrower screen brings side-by-side components closer) are set apart, keeping
 * their order and, where the root has room, their gaps. On the root the layout was arranged on, nothing moves.
 * Hidden components keep their place too, so that hiding one never moves the others.
 */
export function arrangeComponents(layout: OverlayLayout, root: Root): Record<ComponentId, PixelRect> {
  const clamped = {} as Record<ComponentId, PixelRect>;
  for (const id of OCCUPANTS) clamped[id] = toPixelRect(clampComponent(layout[id], id, root), root);
  const separations: Separation[] = [];
  let rects = clamped;
  // Each round adds the pairs that overlap now; there are six pairs, so this ends.
  for (let round = 0; round <= 6; round += 1) {
    const found: Separation[] = [];
    for (let i = 0; i < OCCUPANTS.length; i += 1) {
      for (let j = i + 1; j < OCCUPANTS.length; j += 1) {
        const [a, b] = [OCCUPANTS[i], OCCUPANTS[j]];
        if (!rectsOverlap(rects[a], rects[b])) continue;
        if (separations.some((s) => (s.first === a && s.second === b) || (s.first === b && s.second === a))) continue;
        const separation = separationOf(layout, a, b, root);
        if (separation) found.push(separation);
      }
    }
    if (found.length === 0) break;
    separations.push(...found);
    const lefts = solveAxis(layout, clamped, 'x', root.width, separations);
    const tops = solveAxis(layout, clamped, 'y', root.height, separations);
    rects = {} as Record<ComponentId, PixelRect>;
    for (const id of OCCUPANTS) rects[id] = { ...clamped[id], left: lefts[id], top: tops[id] };
  }
  return rects;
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
  } catch {
    // The old stored layout stays.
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

export function saveLayout(layout: OverlayLayout): void {
  try {
    storage()?.setItem(LAYOUT_STORAGE_KEY, JSON.stringify(layoutToJson(layout)));
  } catch {
    // A failed write leaves the old stored layout in place.
  }
}
