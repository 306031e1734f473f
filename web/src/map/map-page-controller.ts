// The map window page's logic without its markup: it listens to the key, game, binding and map-state events,
// drives the map key machine and runs its effects (window fitting, the native commands, the hand-off timer).

import { currentWindow, emit, invoke, listen, type Unlisten } from '../bridge/native';
import { mapWindowSquare } from '../shared/geometry';
import type { MapViewSnapshot } from '../shared/map';
import {
  DEFAULT_MAP_BINDING,
  ESC_KEY,
  HANDOFF_MS,
  heldMovementKeys,
  INITIAL_SNAPSHOT,
  parseMapBinding,
  sameBinding,
  transition,
  type GameContext,
  type MachineEffect,
  type MachineEvent,
  type MachineSnapshot,
  type MapKeyBinding,
} from './map-key-machine';
import { sanitizeMapState, type PageMapState } from './map-state-input';
import { dialogOpen, onDialogEnded } from './page-dialogs';

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface GameRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface MapPageView {
  machine: MachineSnapshot;
  /** The held movement keys noted at the last opening. */
  heldAtOpen: string[];
  /** The last map state received, cleaned; null until one arrives. */
  mapState: PageMapState | null;
  /** Counts openings, so that the page makes a fresh map view for each. */
  opening: number;
}

export interface ControllerOptions {
  timers?: Timers;
  /** Whether one of the page's own text fields has the keyboard; by default the document's focused element. */
  textHasKeyboard?: () => boolean;
  /** The page window's own size in physical pixels (to centre it on a point). */
  windowSize?: () => { width: number; height: number };
}

function pageWindowSize(): { width: number; height: number } {
  const scale = typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const width = typeof window !== 'undefined' ? window.innerWidth : 0;
  const height = typeof window !== 'undefined' ? window.innerHeight : 0;
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

/** The longest a dialog's fence waits for the native side's answer. */
export const DIALOG_FENCE_MAX_MS = 1000;

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'number', 'password', 'tel', 'url']);

function focusedElementTakesText(): boolean {
  if (typeof document === 'undefined') return false;
  const el = document.activeElement as HTMLElement | null;
  if (!el) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && TEXT_INPUT_TYPES.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

function usableRect(value: unknown): GameRect | null {
  if (typeof value !== 'object' || value === null) return null;
  const r = value as Record<string, unknown>;
  const ok = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
  if (!ok(r.x) || !ok(r.y) || !ok(r.width) || !ok(r.height)) return null;
  if ((r.width as number) <= 0 || (r.height as number) <= 0) return null;
  return { x: r.x as number, y: r.y as number, width: r.width as number, height: r.height as number };
}

export class MapPageController {
  private machine: MachineSnapshot = INITIAL_SNAPSHOT;
  private binding: MapKeyBinding | null = DEFAULT_MAP_BINDING;
  private bindingReceived = false;
  private game: GameContext = { gameRunning: false, gameFocused: false };
  private gameRect: GameRect | null = null;
  private readonly held = new Set<string>();
  private heldAtOpen: string[] = [];
  private mapState: PageMapState | null = null;
  private handoffTimer: unknown = null;
  /** Each opening gets a token; a late failure of an older opening must not close a newer one. */
  private openToken = 0;
  private opening = 0;
  private keyListeners: Unlisten[] = [];
  private otherListeners: Unlisten[] = [];
  private stopped = false;
  private readonly subscribers = new Set<() => void>();
  private readonly timers: Timers;
  private readonly windowSize: () => { width: number; height: number };
  private readonly textHasKeyboard: () => boolean;
  private cachedView: MapPageView | null = null;
  /** The map key and Esc presses that went to a text field or dialog: their releases go there too. */
  private readonly keysTakenAsText = new Set<string>();
  /** Dialogs that ended and whose fence (below) has not come back yet. */
  private dialogFences = 0;
  private stopDialogWatch: (() => void) | null = null;

  constructor(options: ControllerOptions = {}) {
    this.timers = options.timers ?? browserTimers;
    this.windowSize = options.windowSize ?? pageWindowSize;
    this.textHasKeyboard = options.textHasKeyboard ?? focusedElementTakesText;
  }

  /** Registers every listener, then asks the website for the map key unless one already came. */
  async start(): Promise<void> {
    this.stopDialogWatch = onDialogEnded(() => this.fenceDialog());
    await this.registerKeyListeners();
    const add = async (event: string, handler: (payload: unknown) => void) => {
      try {
        const off = await listen(event, handler);
        if (this.stopped) off();
        else this.otherListeners.push(off);
      } catch {
        // Without the page interface (a plain browser) the map simply never opens.
      }
    };
    await add('overlay://map-state', (payload) => this.onMapState(payload));
    await add('bindings://map', (payload) => this.onBinding(payload));
    if (!this.bindingReceived && !this.stopped) emit('bindings://map-request').catch(() => undefined);
  }

  stop(): void {
    this.stopped = true;
    this.stopDialogWatch?.();
    this.stopDialogWatch = null;
    for (const off of [...this.keyListeners, ...this.otherListeners]) off();
    this.keyListeners = [];
    this.otherListeners = [];
    this.cancelHandoffTimer();
  }

  subscribe(run: () => void): () => void {
    this.subscribers.add(run);
    return () => this.subscribers.delete(run);
  }

  view(): MapPageView {
    if (!this.cachedView) {
      this.cachedView = {
        machine: this.machine,
        heldAtOpen: this.heldAtOpen,
        mapState: this.mapState,
        opening: this.opening,
      };
    }
    return this.cachedView;
  }

  currentBinding(): MapKeyBinding | null {
    return this.binding;
  }

  /** Escape pressed or released inside the page. */
  pageEscape(down: boolean): void {
    this.feed(down ? 'ESC_DOWN' : 'ESC_UP');
  }

  /**
   * Escape pressed in one of the page's text fields, which the page left for it: that press only leaves the field,
   * so its report by the global observer (before or after this) does not close the map.
   */
  escapeLeftText(): void {
    this.keysTakenAsText.add(ESC_KEY);
  }

  /** Whether one of the page's own text fields has the keyboard now. */
  textHasKeyboardNow(): boolean {
    return this.textHasKeyboard();
  }

  windowBlurred(): void {
    this.feed('WINDOW_BLURRED');
  }

  feed(event: MachineEvent): void {
    const result = transition(this.machine, event, this.binding, this.game);
    const changed =
      result.snapshot.state !== this.machine.state ||
      result.snapshot.suppressNextBoundUp !== this.machine.suppressNextBoundUp;
    this.machine = result.snapshot;
    for (const effect of result.effects) this.run(effect);
    if (changed) this.changed();
  }

  private changed(): void {
    this.cachedView = null;
    for (const run of [...this.subscribers]) run();
  }

  private async registerKeyListeners(): Promise<void> {
    const old = this.keyListeners;
    this.keyListeners = [];
    for (const off of old) off();
    const handlers: Array<[string, (payload: unknown) => void]> = [
      ['ptt://keyboard', (p) => this.onKeyboard(p)],
      ['ptt://mouse', (p) => this.onMouse(p)],
      ['game://state', (p) => this.onGameState(p)],
    ];
    const mine = this.keyListeners;
    for (const [event, handler] of handlers) {
      try {
        const off = await listen(event, handler);
        // A newer registration (or stop) took over while this one waited: drop the stale listener.
        if (this.stopped || this.keyListeners !== mine) off();
        else mine.push(off);
      } catch {
        // No page interface.
      }
    }
  }

  private onKeyboard(payload: unknown): void {
    if (typeof payload !== 'object' || payload === null) return;
    const { key, state } = payload as { key?: unknown; state?: unknown };
    if (typeof key !== 'string' || (state !== 'pressed' && state !== 'released')) return;
    const pressed = state === 'pressed';
    if (pressed) this.held.add(key);
    else this.held.delete(key);
    const isEscape = key === ESC_KEY;
    const isBound = !isEscape && this.binding?.device === 'keyboard' && key === this.binding.id;
    if (!isEscape && !isBound) return;
    if (this.takenAsText(key, pressed)) return;
    if (isEscape) this.feed(pressed ? 'ESC_DOWN' : 'ESC_UP');
    else this.feed(pressed ? 'BOUND_DOWN' : 'BOUND_UP');
  }

  /**
   * The observer reports every key, also those typed into the page's own text fields and dialogs: there the map
   * key and Esc are text, not commands. A press counts as text while a text field has the keyboard, while a
   * dialog is open, or until the dialog's fence is back; its release then counts as text as well.
   */
  private takenAsText(key: string, pressed: boolean): boolean {
    const typing = this.dialogFences > 0 || dialogOpen() || this.textHasKeyboard();
    if (pressed) {
      if (typing) this.keysTakenAsText.add(key);
      return this.keysTakenAsText.has(key);
    }
    return this.keysTakenAsText.delete(key) || typing;
  }

  /**
   * The native key events of the keys that answered a dialog (Return, Escape) may arrive after it closed. A round
   * trip to the native side sorts them out: every key event sent before its answer was sent while the dialog was
   * open.
   */
  private fenceDialog(): void {
    this.dialogFences += 1;
    let done = false;
    let limit: unknown = null;
    const end = () => {
      if (done) return;
      done = true;
      this.dialogFences -= 1;
      if (limit !== null) this.timers.clear(limit);
    };
    limit = this.timers.set(end, DIALOG_FENCE_MAX_MS);
    currentWindow.currentMonitor().then(end, end);
  }

  private onMouse(payload: unknown): void {
    if (typeof payload !== 'object' || payload === null) return;
    const { button, state } = payload as { button?: unknown; state?: unknown };
    if (state !== 'pressed' && state !== 'released') return;
    if (this.binding?.device === 'mouse' && button === this.binding.id) this.feed(state === 'pressed' ? 'BOUND_DOWN' : 'BOUND_UP');
  }

  private onGameState(payload: unknown): void {
    if (typeof payload !== 'object' || payload === null) return;
    const p = payload as { running?: unknown; focused?: unknown; rect?: unknown };
    this.game = { gameRunning: p.running === true, gameFocused: p.focused === true };
    this.gameRect = usableRect(p.rect);
    if (!this.game.gameRunning) this.feed('GAME_EXITED');
  }

  private onBinding(payload: unknown): void {
    this.bindingReceived = true;
    const next = parseMapBinding(payload);
    if (sameBinding(next, this.binding)) return;
    this.binding = next;
    void this.registerKeyListeners();
  }

  private onMapState(payload: unknown): void {
    this.mapState = sanitizeMapState(payload);
    this.changed();
  }

  private run(effect: MachineEffect): void {
    switch (effect) {
      case 'open':
        this.heldAtOpen = heldMovementKeys(this.held);
        this.opening += 1;
        void this.open(++this.openToken);
        break;
      case 'hideNow':
        invoke('hide_map_window').catch(() => undefined);
        break;
      case 'restoreFocus':
        invoke('restore_game_focus').catch(() => undefined);
        break;
      case 'startHandoffTimer':
        this.cancelHandoffTimer();
        this.handoffTimer = this.timers.set(() => {
          this.handoffTimer = null;
          this.feed('HANDOFF_TIMEOUT');
        }, HANDOFF_MS);
        break;
      case 'clearHandoffTimer':
        this.cancelHandoffTimer();
        break;
    }
  }

  private cancelHandoffTimer(): void {
    if (this.handoffTimer !== null) {
      this.timers.clear(this.handoffTimer);
      this.handoffTimer = null;
    }
  }

  private async open(token: number): Promise<void> {
    await this.fitWindow();
    try {
      await invoke('open_map_window');
    } catch {
      // Refused (the game lost the focus meanwhile) or failed: close, unless a later opening took over.
      if (token === this.openToken) this.feed('GAME_EXITED');
    }
  }

  /**
   * Squares the window on the monitor that holds the game's client area. The hidden window is first centred on
   * the game's centre, so that its current monitor is the game's; without a game rectangle the window's own
   * monitor, else the primary one, is used.
   */
  private async fitWindow(): Promise<void> {
    const ignore = () => undefined;
    const game = this.gameRect;
    if (game) {
      const own = this.windowSize();
      const cx = game.x + Math.floor(game.width / 2);
      const cy = game.y + Math.floor(game.height / 2);
      await currentWindow.setPosition(cx - Math.floor(own.width / 2), cy - Math.floor(own.height / 2)).catch(ignore);
    }
    let monitor = await currentWindow.currentMonitor().catch(() => null);
    if (!monitor) monitor = await currentWindow.primaryMonitor().catch(() => null);
    if (!monitor) return;
    const square = mapWindowSquare({
      x: monitor.position.x,
      y: monitor.position.y,
      width: monitor.size.width,
      height: monitor.size.height,
    });
    await currentWindow.setSize(square.width, square.height).catch(ignore);
    await currentWindow.setPosition(square.x, square.y).catch(ignore);
  }
}

/** The snapshot that the map view shows until the first map state arrives (made once, at the page's start). */
export function defaultSnapshot(startedAt: Date): MapViewSnapshot {
  return {
    meta: { source: 'live', generatedAt: startedAt.toISOString(), sequence: 0 },
    server: { name: '', online: 0, capacity: null, latencyMs: 0, nextRestart: '', queryState: 'disabled' },
    voice: { companionState: 'offline', proximityBand: 'far', partyConnected: 0, inputDevice: '' },
    party: { name: '', inviteCode: '', members: [] },
    self: null,
    map: { snapshotIntervalSeconds: 30, grid: '', zone: '' },
  };
}
