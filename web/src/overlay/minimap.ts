// The heads-up mini-map: the map around the character, turned so that the heading points up, with the zone
// outlines, the user's waypoints and the character's marker by freshness. Geometry first (pure functions), then
// the drawing and its short animation between positions.

import { POI_GROUP_STYLE, darken, zoneRingsInPercent, type ZoneRing } from '../shared/geometry';
import type { MapPosition } from '../shared/live/live-state';
import {
  evaluateMapPosition,
  latLngToPercent,
  MAP_HEIGHT_METRES,
  MAP_WIDTH_METRES,
  MAX_WAYPOINTS,
  type Waypoint,
} from '../shared/map';

export const MINIMAP_SIDE_PX = 120;
export const MINIMAP_DEFAULT_RADIUS_M = 400;
export const MINIMAP_BASEMAP_SRC = 'maps/gateway/preview.webp';
export const MARKER_RADIUS_PX = 7;
export const FRESHNESS_RADIUS_PX = 13;
export const EDGE_RADIUS_PX = 12;
export const WAYPOINT_SIDE_PX = 5;
export const RING_LINE_WIDTH_PX = 2;
export const RING_FILL_ALPHA = 0.24;
export const RING_OUTLINE_DARKENING = 0.35;
export const ANIMATION_MS = 120;
export const FALLBACK_STEP_MS = 16;
export const FRAME_WATCHDOG_MS = 50;
export const BACKGROUND = 'rgba(11, 9, 8, 0.90)';
export const VEIL = 'rgba(11, 9, 8, 0.70)';
export const LIGHT = '#d9d2c6';
export const DARK = '#0b0908';
export const EMBER_CORE = '#ff6a3d';
/** Freshness limits of a shown position, in seconds of age. */
export const FRESH_UP_TO_S = 15;
export const DELAYED_UP_TO_S = 45;

/** The zone outlines as rings in map percent, made from the map's own zone definitions. */
export const MINIMAP_RING_FORMAT_VERSION = 2;
export const MINIMAP_RINGS: readonly ZoneRing[] = zoneRingsInPercent();

export interface Crop {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
}
export interface PercentXY {
  x: number;
  y: number;
}

export type MinimapView =
  | { connection: 'unavailable'; reason: string; headingDegrees: null; crop: null }
  | {
      connection: 'positioned';
      ageSeconds: number;
      headingDegrees: number | null;
      atMapEdge: boolean;
      crop: Crop;
      /** The position the crop is centred on; rings and waypoints are projected around it. */
      center: PercentXY;
    };

export interface MinimapFrame {
  view: MinimapView;
  rotationDegrees: number;
  headingKnown: boolean;
}

export type Freshness = 'fresh' | 'delayed' | 'stale';

export function freshnessOf(ageSeconds: number): Freshness {
  if (ageSeconds <= FRESH_UP_TO_S) return 'fresh';
  if (ageSeconds <= DELAYED_UP_TO_S) return 'delayed';
  return 'stale';
}

/** No live state yet. */
export const NO_LIVE_STATE = null;

/**
 * What one drawing shows: `record` is the latest position record, or null before any live state. The crop is
 * the basemap rectangle (in its own pixels, W x H) that covers `radiusM` metres around the position.
 */
export function minimapView(
  record: MapPosition | null,
  nowMs: number,
  basemapWidth: number,
  basemapHeight: number,
  radiusM: number,
): MinimapView {
  if (record === null) return { connection: 'unavailable', reason: 'never-observed', headingDegrees: null, crop: null };
  const evaluation = evaluateMapPosition(record, nowMs);
  if (evaluation.state === 'unavailable') {
    return { connection: 'unavailable', reason: evaluation.reason, headingDegrees: null, crop: null };
  }
  const p = evaluation.position;
  const hw = ((radiusM * 100) / (MAP_WIDTH_METRES * 100)) * basemapWidth;
  const hh = ((radiusM * 100) / (MAP_HEIGHT_METRES * 100)) * basemapHeight;
  return {
    connection: 'positioned',
    ageSeconds: evaluation.ageSeconds,
    headingDegrees: p.headingDegrees,
    atMapEdge: p.atMapEdge,
    crop: {
      sx: (p.mapPercentX / 100) * basemapWidth - hw,
      sy: (p.mapPercentY / 100) * basemapHeight - hh,
      sw: 2 * hw,
      sh: 2 * hh,
    },
    center: { x: p.mapPercentX, y: p.mapPercentY },
  };
}

export function isHeadingKnown(heading: unknown): heading is number {
  return typeof heading === 'number' && Number.isFinite(heading) && heading >= 0 && heading < 360;
}

/**
 * The heading-up rotation for heading `h` after the rotation `previous`: the shortest turn, added to the previous
 * rotation, so that rotations stay unwrapped (350 then 10 gives 370). No usable heading gives 0 (map up).
 */
export function headingRotation(h: unknown, previous: number | null): number {
  if (!isHeadingKnown(h)) return 0;
  if (previous === null || !Number.isFinite(previous)) return h;
  const p = ((previous % 360) + 360) % 360;
  return previous + ((((h - p + 540) % 360) + 360) % 360) - 180;
}

/** A map-percent point on the canvas, for the view centred on `c` with radius `radiusM` and rotation `r` degrees. */
export function projectPoint(q: PercentXY, c: PercentXY, radiusM: number, r: number, side = MINIMAP_SIDE_PX): PercentXY {
  const k = side / (2 * radiusM);
  const x = ((q.x - c.x) / 100) * MAP_WIDTH_METRES * k;
  const y = ((q.y - c.y) / 100) * MAP_HEIGHT_METRES * k;
  const a = (-r * Math.PI) / 180;
  return { x: side / 2 + x * Math.cos(a) - y * Math.sin(a), y: side / 2 + x * Math.sin(a) + y * Math.cos(a) };
}

export function isInsideCanvas(p: PercentXY, side = MINIMAP_SIDE_PX): boolean {
  return p.x >= 0 && p.x <= side && p.y >= 0 && p.y <= side;
}

/** A ring projected point by point; null when it has fewer than 2 points or its box misses the canvas. */
export function projectRing(
  points: readonly (readonly [number, number])[],
  c: PercentXY,
  radiusM: number,
  r: number,
  side = MINIMAP_SIDE_PX,
): PercentXY[] | null {
  if (points.length < 2) return null;
  const out = points.map(([x, y]) => projectPoint({ x, y }, c, radiusM, r, side));
  const xs = out.map((p) => p.x);
  const ys = out.map((p) => p.y);
  if (Math.max(...xs) < 0 || Math.min(...xs) > side || Math.max(...ys) < 0 || Math.min(...ys) > side) return null;
  return out;
}

/** Stored waypoints merged with the map state's by id: stored order, a shared id takes the map state's copy. */
export function mergeWaypoints(stored: readonly Waypoint[], fromMapState: readonly Waypoint[]): Waypoint[] {
  const byId = new Map(fromMapState.map((w) => [w.id, w]));
  const out: Waypoint[] = [];
  const seen = new Set<string>();
  for (const w of stored) {
    if (seen.has(w.id)) continue;
    seen.add(w.id);
    out.push(byId.get(w.id) ?? w);
  }
  for (const w of fromMapState) {
    if (seen.has(w.id)) continue;
    seen.add(w.id);
    out.push(w);
  }
  return out.slice(0, MAX_WAYPOINTS);
}

export function readoutClassOf(view: MinimapView): string {
  if (view.connection === 'unavailable') return `unavailable:${view.reason}`;
  return `positioned:${freshnessOf(view.ageSeconds)}:${view.atMapEdge ? 'edge' : 'interior'}`;
}

/** `#rrggbb` as "rgba(r, g, b, alpha)"; anything else as the light stone colour at that alpha. */
export function withAlpha(color: string, alpha: number): string {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(color) ?? /^#?([0-9a-fA-F]{6})$/.exec(LIGHT);
  const hex = (m as RegExpExecArray)[1];
  const ch = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return `rgba(${ch(0)}, ${ch(2)}, ${ch(4)}, ${alpha})`;
}

function lerp(a: number, b: number, t: number): number {
  return a + (b - a) * t;
}

/** The frame `t` (0..1) of the way from `from` to `to`. */
export function interpolateFrame(from: MinimapFrame, to: MinimapFrame, t: number): MinimapFrame {
  const rotationDegrees =
    from.headingKnown === to.headingKnown ? lerp(from.rotationDegrees, to.rotationDegrees, t) : to.rotationDegrees;
  if (to.view.connection !== 'positioned' || from.view.connection !== 'positioned') {
    return { ...to, rotationDegrees };
  }
  const a = from.view;
  const b = to.view;
  return {
    view: {
      ...b,
      crop: { sx: lerp(a.crop.sx, b.crop.sx, t), sy: lerp(a.crop.sy, b.crop.sy, t), sw: lerp(a.crop.sw, b.crop.sw, t), sh: lerp(a.crop.sh, b.crop.sh, t) },
      center: { x: lerp(a.center.x, b.center.x, t), y: lerp(a.center.y, b.center.y, t) },
    },
    rotationDegrees,
    headingKnown: to.headingKnown,
  };
}

function sameCrop(a: MinimapView, b: MinimapView): boolean {
  if (a.crop === null || b.crop === null) return a.crop === b.crop;
  return a.crop.sx === b.crop.sx && a.crop.sy === b.crop.sy && a.crop.sw === b.crop.sw && a.crop.sh === b.crop.sh;
}

// ---- Drawing ----

/** The part of the 2D context the mini-map uses (a recording stand-in serves in tests). */
export type MinimapContext = Pick<
  CanvasRenderingContext2D,
  | 'clearRect'
  | 'fillRect'
  | 'strokeRect'
  | 'fillText'
  | 'save'
  | 'restore'
  | 'translate'
  | 'rotate'
  | 'drawImage'
  | 'beginPath'
  | 'closePath'
  | 'moveTo'
  | 'lineTo'
  | 'arc'
  | 'fill'
  | 'stroke'
  | 'setLineDash'
> & {
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  font: string;
  textAlign: string;
  textBaseline: string;
};

export interface MinimapTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  requestAnimationFrame?: (fn: (t: number) => void) => unknown;
  cancelAnimationFrame?: (id: unknown) => void;
}

export interface MinimapElements {
  root: HTMLElement;
  labelRow: HTMLElement;
  label: HTMLElement;
  canvas: HTMLCanvasElement;
}

export interface MinimapOptions {
  now: () => number;
  timers: MinimapTimers;
  /** The basemap image source, or null for none. */
  basemap: { src: string } | null;
  loadWaypoints: () => Waypoint[];
  /** The canvas's 2D context; the canvas's own by default. */
  context?: MinimapContext | null;
  /** Makes the basemap's image element; the document's by default. */
  createImage?: () => HTMLImageElement;
  log?: (message: string) => void;
}

interface Animation {
  from: MinimapFrame;
  target: MinimapFrame;
  startedAtMs: number;
}

type BasemapState = 'none' | 'loading' | 'loaded' | 'failed';

export class Minimap {
  private record: MapPosition | null = NO_LIVE_STATE;
  private mapStateWaypoints: Waypoint[] = [];
  private scale = 1;
  private radius = MINIMAP_DEFAULT_RADIUS_M;
  private lastFrame: MinimapFrame | null = null;
  private lastRotation: number | null = null;
  private animation: Animation | null = null;
  private readoutClass: string | null = null;
  private frameRequest: unknown = null;
  private watchdog: unknown = null;
  private stepTimer: unknown = null;
  private onFallback = false;
  private image: HTMLImageElement | null = null;
  private basemapState: BasemapState = 'none';
  private destroyed = false;
  private readonly ctx: MinimapContext | null;

  constructor(
    private readonly el: MinimapElements,
    private readonly options: MinimapOptions,
  ) {
    this.ctx = options.context !== undefined ? options.context : (el.canvas.getContext('2d') as MinimapContext | null);
  }

  /** Starts loading the basemap; the mini-map redraws when it arrives or fails. */
  loadBasemap(): void {
    const basemap = this.options.basemap;
    if (!basemap) return;
    const image = this.options.createImage ? this.options.createImage() : this.el.root.ownerDocument.createElement('img');
    this.image = image;
    this.basemapState = 'loading';
    image.onload = () => {
      if (this.destroyed) return;
      this.basemapState = 'loaded';
      this.draw();
    };
    image.onerror = () => {
      if (this.destroyed) return;
      this.basemapState = 'failed';
      (this.options.log ?? console.warn)(`[overlay] basemap failed to load: ${basemap.src}`);
      this.draw();
    };
    image.src = basemap.src;
  }

  get basemapSize(): { width: number; height: number } {
    if (this.basemapState !== 'loaded' || !this.image) return { width: 0, height: 0 };
    return { width: this.image.naturalWidth, height: this.image.naturalHeight };
  }

  get viewRadiusMeters(): number {
    return this.radius;
  }

  private viewNow(): MinimapView {
    const { width, height } = this.basemapSize;
    return minimapView(this.record, this.options.now(), width, height, this.radius);
  }

  /** The latest position record (or none, for a live state without one); the map moves there. */
  setPosition(record: MapPosition | null): void {
    if (this.destroyed) return;
    this.record =
      record ?? { position: null, unavailableReason: null, staleAfterSeconds: 0, serverGeneratedAt: '', receivedAtMs: NaN };
    const view = this.viewNow();
    if (view.connection === 'unavailable') {
      this.stopAnimation();
      this.lastFrame = null;
      this.draw({ view, rotationDegrees: 0, headingKnown: false });
      return;
    }
    const now = this.options.now();
    const current = this.animation ? this.animatedFrame(now) : this.lastFrame;
    const previous = current ? current.rotationDegrees : this.lastRotation;
    const target: MinimapFrame = {
      view,
      rotationDegrees: headingRotation(view.headingDegrees, previous),
      headingKnown: isHeadingKnown(view.headingDegrees),
    };
    if (!current) {
      this.stopAnimation();
      this.draw(target);
      return;
    }
    if (sameCrop(current.view, view) && current.rotationDegrees === target.rotationDegrees && current.headingKnown === target.headingKnown) {
      this.stopAnimation();
      this.draw(target);
      return;
    }
    this.stopAnimation();
    if (!this.options.timers.requestAnimationFrame) {
      this.draw(target);
      return;
    }
    this.animation = { from: current, target, startedAtMs: now };
    this.onFallback = false;
    this.scheduleStep();
  }

  setMapStateWaypoints(list: Waypoint[]): void {
    if (this.destroyed) return;
    this.mapStateWaypoints = list;
    this.draw();
  }

  /** The element's scale in the layout; marks are divided by it so that they keep their size on screen. */
  setScale(scale: number): void {
    this.scale = Number.isFinite(scale) && scale > 0 ? scale : 1;
  }

  /** A new view radius redraws at once; the same one changes nothing. */
  setRadius(radiusM: number): void {
    if (this.destroyed || radiusM === this.radius || !(Number.isFinite(radiusM) && radiusM > 0)) return;
    this.radius = radiusM;
    this.draw();
  }

  /** The one-second check: redraws only when the readout class changed (a freshness or stale limit crossed). */
  tick(): void {
    if (this.destroyed) return;
    if (readoutClassOf(this.viewNow()) !== this.readoutClass) this.draw();
  }

  destroy(): void {
    this.stopAnimation();
    this.destroyed = true;
    if (this.image) {
      this.image.onload = null;
      this.image.onerror = null;
    }
  }

  private animatedFrame(now: number): MinimapFrame {
    const a = this.animation as Animation;
    const t = Math.min(1, Math.max(0, (now - a.startedAtMs) / ANIMATION_MS));
    return interpolateFrame(a.from, a.target, t);
  }

  private scheduleStep(): void {
    const timers = this.options.timers;
    if (this.onFallback || !timers.requestAnimationFrame) {
      this.stepTimer = timers.setTimeout(() => {
        this.stepTimer = null;
        this.step();
      }, FALLBACK_STEP_MS);
      return;
    }
    this.frameRequest = timers.requestAnimationFrame(() => {
      this.frameRequest = null;
      if (this.watchdog !== null) timers.clearTimeout(this.watchdog);
      this.watchdog = null;
      this.step();
    });
    // A hidden window (or one whose frames are held back) gets no animation frames: go on with timeouts.
    this.watchdog = timers.setTimeout(() => {
      this.watchdog = null;
      if (this.frameRequest !== null) timers.cancelAnimationFrame?.(this.frameRequest);
      this.frameRequest = null;
      this.onFallback = true;
      this.step();
    }, FRAME_WATCHDOG_MS);
  }

  private step(): void {
    if (this.destroyed || !this.animation) return;
    const now = this.options.now();
    const progress = Math.min(1, Math.max(0, (now - this.animation.startedAtMs) / ANIMATION_MS));
    const frame = interpolateFrame(this.animation.from, this.animation.target, progress);
    if (progress >= 1) this.animation = null;
    this.draw(frame, true);
    if (this.animation) this.scheduleStep();
  }

  private stopAnimation(): void {
    const timers = this.options.timers;
    if (this.frameRequest !== null) timers.cancelAnimationFrame?.(this.frameRequest);
    if (this.watchdog !== null) timers.clearTimeout(this.watchdog);
    if (this.stepTimer !== null) timers.clearTimeout(this.stepTimer);
    this.frameRequest = null;
    this.watchdog = null;
    this.stepTimer = null;
    this.animation = null;
  }

  /** Draws a frame, or the view at this moment when none is given. */
  draw(given?: MinimapFrame, fromAnimation = false): void {
    if (this.destroyed) return;
    const ctx = this.ctx;
    const S = MINIMAP_SIDE_PX;
    const B = this.scale;
    const view = given ? given.view : this.viewNow();
    ctx?.clearRect(0, 0, S, S);

    if (view.connection === 'unavailable') {
      if (!fromAnimation) this.stopAnimation();
      this.animation = null;
      this.lastFrame = null;
      this.lastRotation = null;
      if (ctx) {
        ctx.fillStyle = BACKGROUND;
        ctx.fillRect(0, 0, S, S);
      }
      this.el.label.textContent = 'NO POSITION';
      this.el.labelRow.classList.remove('is-hidden');
      this.el.root.classList.remove('label-hidden');
      this.el.root.removeAttribute('data-at-map-edge');
      this.el.root.setAttribute('aria-label', `Mini-map: position unavailable, ${view.reason}`);
      this.readoutClass = readoutClassOf(view);
      return;
    }

    const headingKnown = given ? given.headingKnown : isHeadingKnown(view.headingDegrees);
    const r = given ? given.rotationDegrees : headingRotation(view.headingDegrees, this.lastRotation);
    this.lastRotation = headingKnown ? r : null;
    this.lastFrame = { view, rotationDegrees: r, headingKnown };

    if (ctx) {
      const basemapDrawn = this.drawBasemap(ctx, view.crop, r);
      if (basemapDrawn && this.record && evaluateMapPosition(this.record, this.options.now()).state === 'available') {
        this.drawRings(ctx, view.center, r, B);
        this.drawWaypoints(ctx, view.center, r, B);
      }
      this.drawMarker(ctx, freshnessOf(view.ageSeconds), headingKnown, view.atMapEdge, B);
    }

    const freshness = freshnessOf(view.ageSeconds);
    this.el.labelRow.classList.add('is-hidden');
    this.el.root.classList.add('label-hidden');
    this.el.root.dataset.atMapEdge = view.atMapEdge ? '1' : '0';
    this.el.root.setAttribute(
      'aria-label',
      view.atMapEdge
        ? `Mini-map: approximate position at map edge, ${freshness}`
        : `Mini-map: position tracked, ${freshness}`,
    );
    this.readoutClass = readoutClassOf(view);
  }

  private drawBasemap(ctx: MinimapContext, crop: Crop, r: number): boolean {
    const S = MINIMAP_SIDE_PX;
    ctx.fillStyle = BACKGROUND;
    ctx.fillRect(0, 0, S, S);
    if (this.basemapState !== 'loaded' || !this.image || crop.sw <= 0 || crop.sh <= 0) {
      if (this.basemapState === 'failed') {
        ctx.fillStyle = LIGHT;
        ctx.font = '10px sans-serif';
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillText('no basemap', S / 2, S / 2);
      }
      return false;
    }
    // Grown by k, the turned map still covers the canvas's corners.
    const a = (r * Math.PI) / 180;
    const k = Math.abs(Math.cos(a)) + Math.abs(Math.sin(a));
    const cx = crop.sx + crop.sw / 2;
    const cy = crop.sy + crop.sh / 2;
    ctx.save();
    ctx.translate(S / 2, S / 2);
    ctx.rotate(-a);
    ctx.drawImage(this.image, cx - (crop.sw * k) / 2, cy - (crop.sh * k) / 2, crop.sw * k, crop.sh * k, (-S * k) / 2, (-S * k) / 2, S * k, S * k);
    ctx.restore();
    ctx.fillStyle = VEIL;
    ctx.fillRect(0, 0, S, S);
    return true;
  }

  private drawRings(ctx: MinimapContext, c: PercentXY, r: number, B: number): void {
    for (const ring of MINIMAP_RINGS) {
      const pts = projectRing(ring.points, c, this.radius, r);
      if (!pts) continue;
      const color = POI_GROUP_STYLE[ring.group]?.color ?? LIGHT;
      ctx.beginPath();
      ctx.moveTo(pts[0].x, pts[0].y);
      for (const p of pts.slice(1)) ctx.lineTo(p.x, p.y);
      ctx.setLineDash([]);
      ctx.lineWidth = RING_LINE_WIDTH_PX / B;
      ctx.strokeStyle = darken(color, RING_OUTLINE_DARKENING);
      if (pts.length >= 3) {
        ctx.closePath();
        ctx.fillStyle = withAlpha(color, RING_FILL_ALPHA);
        ctx.fill();
      }
      ctx.stroke();
    }
  }

  private drawWaypoints(ctx: MinimapContext, c: PercentXY, r: number, B: number): void {
    let stored: Waypoint[] = [];
    try {
      stored = this.options.loadWaypoints();
    } catch {
      stored = [];
    }
    const side = WAYPOINT_SIDE_PX / B;
    for (const w of mergeWaypoints(Array.isArray(stored) ? stored : [], this.mapStateWaypoints)) {
      const q = latLngToPercent(w.lat, w.lng);
      const p = projectPoint({ x: q.xPercent, y: q.yPercent }, c, this.radius, r);
      if (!isInsideCanvas(p)) continue;
      ctx.setLineDash([]);
      ctx.fillStyle = LIGHT;
      ctx.fillRect(p.x - side / 2, p.y - side / 2, side, side);
      ctx.strokeStyle = DARK;
      ctx.lineWidth = 1 / B;
      ctx.strokeRect(p.x - side / 2, p.y - side / 2, side, side);
    }
  }

  private drawMarker(ctx: MinimapContext, freshness: Freshness, headingKnown: boolean, atMapEdge: boolean, B: number): void {
    const c = MINIMAP_SIDE_PX / 2;
    const circle = (radius: number) => {
      ctx.beginPath();
      ctx.arc(c, c, radius / B, 0, Math.PI * 2);
    };
    if (freshness !== 'fresh') {
      circle(FRESHNESS_RADIUS_PX);
      ctx.setLineDash(freshness === 'stale' ? [3 / B, 3 / B] : []);
      ctx.strokeStyle = LIGHT;
      ctx.lineWidth = 1.5 / B;
      ctx.stroke();
    }
    ctx.setLineDash([]);
    if (headingKnown) {
      ctx.beginPath();
      ctx.moveTo(c, c - 8 / B);
      ctx.lineTo(c + 6 / B, c + 6 / B);
      ctx.lineTo(c, c + 3 / B);
      ctx.lineTo(c - 6 / B, c + 6 / B);
      ctx.closePath();
    } else {
      circle(MARKER_RADIUS_PX);
    }
    const stale = freshness === 'stale';
    ctx.fillStyle = stale ? DARK : EMBER_CORE;
    ctx.strokeStyle = stale ? LIGHT : DARK;
    ctx.lineWidth = (stale ? 1.5 : 2) / B;
    ctx.fill();
    ctx.stroke();
    if (atMapEdge) {
      circle(EDGE_RADIUS_PX);
      ctx.setLineDash([2 / B, 2 / B]);
      ctx.strokeStyle = LIGHT;
      ctx.lineWidth = 1.5 / B;
      ctx.stroke();
      ctx.setLineDash([]);
    }
  }
}
