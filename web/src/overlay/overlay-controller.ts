// The heads-up display's controller: writes the component markup into a root element, renders what the events
// bring (voice chip, vitals, Prime readout, mini-map), ages the player's status on its own one-second tick and
// places the components by a layout. The game's display and the layout editor's preview both use it.

import './cluster-styles.css';
import { CLUSTER_GEOMETRY, DEFAULT_COMPONENT_SIZE_PX, OCCUPANTS, type ComponentId } from '../shared/geometry';
import { arrangeComponents, readLayout, type OverlayLayout, type Root } from '../shared/layout';
import { currentSelfStatus, type AgedSelfStatus, type MapPosition, type SelfStatus } from '../shared/live/live-state';
import { readStoredWaypoints, waypointsOfMapState, type Waypoint } from '../shared/map';
import { CLUSTER_IDS, CLUSTER_MARKUP, VITAL_NAMES, type ClusterId } from './cluster-markup';
import { Minimap, MINIMAP_BASEMAP_SRC, type MinimapContext } from './minimap';
import {
  buildShards,
  mergePrimeState,
  PRIME_FLASH_MS,
  PRIME_START_STATE,
  primeStateFromStatus,
  renderPrime,
  type PrimeElements,
  type PrimeReadoutState,
} from './prime-readout';

export const TICK_MS = 1000;
export const CLUSTER_PROPERTIES = ['--cluster-inset', '--cluster-width', '--cluster-height'] as const;

export interface OverlayTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  requestAnimationFrame?: (fn: (t: number) => void) => unknown;
  cancelAnimationFrame?: (id: unknown) => void;
}

/** Whether the page can be seen now, and news when that changes (the document's own by default). */
export interface PageVisibility {
  hidden(): boolean;
  /** Calls `listener` after every change; answers the function that stops it. */
  onChange(listener: () => void): () => void;
}

export interface OverlayOptions {
  /** The clock in milliseconds. */
  now?: () => number;
  timers?: OverlayTimers;
  visibility?: PageVisibility;
  /** The mini-map's basemap image, or null for none. */
  basemap?: { src: string } | null;
  /** The stored waypoint list, read at every drawing that draws waypoints. */
  loadWaypoints?: () => Waypoint[];
  /** The mini-map canvas's 2D context (tests); the canvas's own by default. */
  canvasContext?: MinimapContext | null;
  /** Makes the basemap's image element (tests); the document's by default. */
  createImage?: () => HTMLImageElement;
}

export interface OverlayController {
  setVoiceState(state: unknown): void;
  setLiveState(state: unknown): void;
  setMapState(state: unknown): void;
  setPrimeState(state: unknown, flashIndex?: unknown): void;
  /** `arrangedOn`: the root size the layout was arranged on, when known (see `arrangeComponents`). */
  applyLayout(layout: unknown, root: Root, arrangedOn?: Root | null): void;
  destroy(): void;
}

/** The element of each component in the markup. */
export const COMPONENT_ELEMENT_IDS: Readonly<Record<ComponentId, ClusterId>> = {
  voice: 'chip',
  vitals: 'vitals',
  prime: 'prime',
  minimap: 'minimap',
};

function pageTimers(win: Window | null): OverlayTimers {
  const w = (win ?? globalThis) as Window & typeof globalThis;
  return {
    setInterval: (fn, ms) => w.setInterval(fn, ms),
    clearInterval: (id) => w.clearInterval(id as number),
    setTimeout: (fn, ms) => w.setTimeout(fn, ms),
    clearTimeout: (id) => w.clearTimeout(id as number),
    requestAnimationFrame: typeof w.requestAnimationFrame === 'function' ? (fn) => w.requestAnimationFrame(fn) : undefined,
    cancelAnimationFrame: typeof w.cancelAnimationFrame === 'function' ? (id) => w.cancelAnimationFrame(id as number) : undefined,
  };
}

function documentVisibility(doc: Document): PageVisibility {
  return {
    hidden: () => doc.hidden === true,
    onChange(listener) {
      doc.addEventListener('visibilitychange', listener);
      return () => doc.removeEventListener('visibilitychange', listener);
    },
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A meter's text and arc (percent of the circle) for a vital value. */
export function formatVital(value: unknown): { text: string; fill: number } {
  if (typeof value !== 'number' || !Number.isFinite(value)) return { text: '—', fill: 0 };
  if (value >= 0 && value <= 1) {
    const n = Math.round(value * 100);
    return { text: `${n}%`, fill: n };
  }
  return { text: String(Number(value.toFixed(2))), fill: Math.min(100, Math.max(0, value)) };
}

/** The voice chip's look for a voice state (none at start). Absent fields count as false or none. */
export function chipLook(state: unknown): {
  classes: { live: boolean; 'manual-mute': boolean; offline: boolean };
  iconsShown: boolean;
  speakerConnected: boolean;
  speakerParty: boolean;
  micOn: boolean;
  micOffManual: boolean;
  text: string;
} {
  const s = isObject(state) ? state : {};
  const talking = typeof s.talking === 'string' && s.talking !== '' ? s.talking : null;
  const muted = s.manuallyMuted === true;
  const error = typeof s.error === 'string' && s.error !== '' ? s.error : null;
  const classes = { live: talking !== null, 'manual-mute': muted && talking === null, offline: error !== null };
  if (error !== null) {
    return { classes, iconsShown: false, speakerConnected: false, speakerParty: false, micOn: false, micOffManual: false, text: `Voice offline: ${error}` };
  }
  return {
    classes,
    iconsShown: true,
    speakerConnected: s.proximityConnected === true || s.partyConnected === true,
    speakerParty: talking === 'party',
    micOn: talking !== null,
    micOffManual: muted && talking === null,
    text: talking !== null ? 'Voice transmitting' : muted ? 'Voice manually muted' : 'Voice ready',
  };
}

export function createOverlay(root: HTMLElement, options: OverlayOptions = {}): OverlayController {
  const doc = root.ownerDocument;
  const win = doc.defaultView;
  const now = options.now ?? (() => Date.now());
  const timers = options.timers ?? pageTimers(win);
  const visibility = options.visibility ?? documentVisibility(doc);

  root.style.setProperty('--cluster-inset', `${CLUSTER_GEOMETRY.clusterInsetPx}px`);
  root.style.setProperty('--cluster-width', `${CLUSTER_GEOMETRY.clusterWidthPx}px`);
  root.style.setProperty('--cluster-height', `${CLUSTER_GEOMETRY.clusterHeightPx}px`);
  root.innerHTML = CLUSTER_MARKUP;

  const byId = {} as Record<ClusterId, HTMLElement>;
  for (const id of CLUSTER_IDS) {
    const el = root.querySelector<HTMLElement>(`#${id}`);
    if (!el) throw new Error(`overlay cluster markup: missing #${id}`);
    byId[id] = el;
  }

  const shards = buildShards(byId['prime-tally']);
  const primeEls: PrimeElements = {
    prime: byId.prime,
    sliver: byId['prime-sliver'],
    tally: byId['prime-tally'],
    count: byId['prime-count'],
    word: byId['prime-word'],
    row2: byId['prime-row2'],
    shards,
  };

  const pendingTimeouts = new Set<unknown>();
  const later = (fn: () => void, ms: number) => {
    const id = timers.setTimeout(() => {
      pendingTimeouts.delete(id);
      fn();
    }, ms);
    pendingTimeouts.add(id);
    return id;
  };

  const minimap = new Minimap(
    { root: byId.minimap, labelRow: byId['minimap-label-row'], label: byId['minimap-label'], canvas: byId['minimap-canvas'] as HTMLCanvasElement },
    {
      now,
      timers: {
        setTimeout: (fn, ms) => later(fn, ms),
        clearTimeout: (id) => {
          pendingTimeouts.delete(id);
          timers.clearTimeout(id);
        },
        requestAnimationFrame: timers.requestAnimationFrame,
        cancelAnimationFrame: timers.cancelAnimationFrame,
      },
      basemap: options.basemap === undefined ? { src: MINIMAP_BASEMAP_SRC } : options.basemap,
      loadWaypoints: options.loadWaypoints ?? readStoredWaypoints,
      context: options.canvasContext,
      createImage: options.createImage,
    },
  );
  minimap.loadBasemap();

  let destroyed = false;
  // The layout as it was given, checked and clamped afresh against the root at every placing, so that a size
  // seen in between (the window before the shell fits it to the game) never distorts it.
  let lastLayout: unknown = null;
  let lastArrangedOn: Root | null = null;
  let placed = false;
  let lastSelf: { status: SelfStatus; receivedAtMs: number } | null = null;
  let primeState: PrimeReadoutState = { ...PRIME_START_STATE };
  const flashing = new Map<number, unknown>();

  const rootSize = (): Root => ({ width: root.clientWidth, height: root.clientHeight });

  function renderChip(state: unknown): void {
    const look = chipLook(state);
    for (const [name, on] of Object.entries(look.classes)) byId.chip.classList.toggle(name, on);
    byId['chip-icons'].hidden = !look.iconsShown;
    byId['chip-icon-speaker'].classList.toggle('is-connected', look.speakerConnected);
    byId['chip-icon-speaker'].classList.toggle('is-party', look.speakerParty);
    (byId['chip-icon-mic-on'] as unknown as SVGElement).style.display = look.micOn ? '' : 'none';
    (byId['chip-icon-mic-off'] as unknown as SVGElement).style.display = look.micOn ? 'none' : '';
    byId['chip-icon-mic-off'].classList.toggle('is-manual', look.micOffManual);
    byId['chip-txt'].textContent = look.text;
  }

  function renderVitals(status: AgedSelfStatus | null): void {
    const state = status && typeof status.state === 'string' ? status.state : 'offline';
    const fresh = state === 'fresh';
    byId.vitals.dataset.state = state;
    byId['vitals-state'].textContent = fresh ? 'LIVE' : state.toUpperCase();
    byId['vitals-meters'].hidden = !fresh;
    byId['vitals-message'].hidden = fresh;
    byId['vitals-message'].textContent = state === 'stale' ? 'STATUS STALE' : 'NO SELF STATUS';
    for (const name of VITAL_NAMES) {
      const { text, fill } = fresh ? formatVital((status as unknown as Record<string, unknown>)[name]) : { text: '—', fill: 0 };
      byId[`vital-${name}`].textContent = text;
      byId[`vital-${name}-arc`].style.setProperty('--meter-fill', String(fill));
    }
    byId.vitals.setAttribute('aria-label', fresh ? 'Vitals: live self status' : `Vitals: ${state}, values unavailable`);
  }

  function flashShard(index: number): void {
    const shard = shards[index - 1];
    if (!shard) return;
    const previous = flashing.get(index);
    if (previous !== undefined) {
      timers.clearTimeout(previous);
      pendingTimeouts.delete(previous);
      shard.classList.remove('flash');
      void shard.offsetWidth; // restart the animation
    }
    shard.classList.add('flash');
    flashing.set(
      index,
      later(() => {
        flashing.delete(index);
        shard.classList.remove('flash');
      }, PRIME_FLASH_MS),
    );
  }

  function renderAged(): void {
    if (!lastSelf) return;
    const t = now();
    const aged = currentSelfStatus(lastSelf.status, lastSelf.receivedAtMs, t);
    renderVitals(aged);
    primeState = mergePrimeState(primeState, { eligible: undefined, ...primeStateFromStatus(aged, t) });
    renderPrime(primeEls, primeState);
  }

  /** Places the layout as the player arranged it (`readLayout`), set out on this root by `arrangeComponents`. */
  function place(layout: OverlayLayout, size: Root): void {
    const rects = arrangeComponents(layout, size, lastArrangedOn);
    for (const id of OCCUPANTS) {
      const el = byId[COMPONENT_ELEMENT_IDS[id]];
      const entry = layout[id];
      if (entry.visible !== true) {
        el.hidden = true;
        continue;
      }
      el.hidden = false;
      const rect = rects[id];
      const native = DEFAULT_COMPONENT_SIZE_PX[id];
      const sx = native.widthPx ? rect.width / native.widthPx : 1;
      const sy = native.heightPx ? rect.height / native.heightPx : 1;
      el.style.position = 'absolute';
      el.style.left = `${rect.left}px`;
      el.style.top = `${rect.top}px`;
      el.style.width = `${native.widthPx}px`;
      el.style.height = `${native.heightPx}px`;
      el.style.transformOrigin = '0 0';
      el.style.transform = `scale(${sx}, ${sy})`;
      if (id === 'minimap') minimap.setScale(sx);
    }
    minimap.setRadius(layout.minimap.viewRadiusMeters);
    minimap.draw();
  }

  const onResize = () => {
    if (destroyed || !placed) return;
    const size = rootSize();
    place(readLayout(lastLayout, size), size);
  };
  win?.addEventListener('resize', onResize);

  renderChip(null);
  renderPrime(primeEls, primeState);
  renderVitals(null);
  minimap.draw();
  // The ageing tick runs only while the page can be seen: a hidden window (the display between games, the editor
  // while closed) would otherwise wake every second to draw nothing anyone sees. Shown again, it catches up at
  // once from the clock, so the ages are right in the first frame.
  const ageNow = () => {
    renderAged();
    minimap.tick();
  };
  let tick: unknown = null;
  const followVisibility = () => {
    if (destroyed) return;
    if (visibility.hidden()) {
      if (tick !== null) timers.clearInterval(tick);
      tick = null;
    } else if (tick === null) {
      ageNow();
      tick = timers.setInterval(() => {
        if (!destroyed) ageNow();
      }, TICK_MS);
    }
  };
  const stopFollowingVisibility = visibility.onChange(followVisibility);
  followVisibility();

  return {
    setVoiceState(state) {
      if (!destroyed) renderChip(state);
    },
    setLiveState(state) {
      if (destroyed || !isObject(state)) return;
      const record = isObject(state.mapPosition) ? (state.mapPosition as unknown as MapPosition) : null;
      if (isObject(state.selfStatus)) {
        const received = record && typeof record.receivedAtMs === 'number' ? record.receivedAtMs : now();
        lastSelf = { status: state.selfStatus as unknown as SelfStatus, receivedAtMs: received };
        renderAged();
      } else {
        // Without a self status the vitals and the readout keep their last look and stop ageing.
        lastSelf = null;
      }
      minimap.setPosition(record);
    },
    setMapState(state) {
      if (!destroyed) minimap.setMapStateWaypoints(waypointsOfMapState(state));
    },
    setPrimeState(state, flashIndex) {
      if (destroyed) return;
      primeState = mergePrimeState(primeState, state);
      renderPrime(primeEls, primeState);
      if (typeof flashIndex === 'number' && Number.isInteger(flashIndex)) flashShard(flashIndex);
    },
    applyLayout(layout, size, arrangedOn = null) {
      if (destroyed) return;
      lastArrangedOn = arrangedOn;
      const s: Root =
        isObject(size) && Number.isFinite(size.width) && Number.isFinite(size.height) && size.width >= 0 && size.height >= 0
          ? { width: size.width, height: size.height }
          : rootSize();
      lastLayout = layout;
      placed = true;
      place(readLayout(layout, s), s);
    },
    destroy() {
      if (destroyed) return;
      destroyed = true;
      if (tick !== null) timers.clearInterval(tick);
      stopFollowingVisibility();
      for (const id of pendingTimeouts) timers.clearTimeout(id);
      pendingTimeouts.clear();
      minimap.destroy();
      win?.removeEventListener('resize', onResize);
      root.replaceChildren();
      for (const p of CLUSTER_PROPERTIES) root.style.removeProperty(p);
    },
  };
}
