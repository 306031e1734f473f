// The one way the embedded pages reach the native side. Everything else imports this module; tests swap the
// global object for `createFakeNative()` through `useNative()`.

export interface Monitor {
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
}

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface CompanionWindow {
  label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  setPosition(x: number, y: number): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  currentMonitor(): Promise<Monitor | null>;
  primaryMonitor(): Promise<Monitor | null>;
}

/** The object that the shell injects into every page as `window.__COMPANION__`. */
export interface CompanionInterface {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  window: CompanionWindow;
}

declare global {
  interface Window {
    __COMPANION__?: CompanionInterface;
  }
}

// ---- Commands of the program, with their arguments and answers ----

export interface AvailableUpdate {
  version: string;
  notes: string | null;
  date: string | null;
}
export interface UpdateCheckResult {
  currentVersion: string;
  available: AvailableUpdate | null;
}
export interface CompanionCredential {
  token: string;
  expiresAtMs: number;
}

type NoArgs = Record<string, never>;
export interface Commands {
  update_check: { args: NoArgs; result: UpdateCheckResult };
  update_download: { args: NoArgs; result: null };
  autostart_get: { args: NoArgs; result: boolean };
  autostart_set: { args: { enabled: boolean }; result: null };
  open_map_window: { args: NoArgs; result: null };
  hide_map_window: { args: NoArgs; result: null };
  restore_game_focus: { args: NoArgs; result: null };
  grant_web_app_origin: { args: { url: string }; result: string };
  start_companion_login: { args: { loginUrl: string }; result: null };
  save_companion_credential: { args: { token: string; expiresAtMs: number }; result: null };
  load_companion_credential: { args: NoArgs; result: CompanionCredential | null };
  clear_companion_credential: { args: NoArgs; result: null };
  open_layout_editor_window: { args: NoArgs; result: null };
  close_layout_editor_window: { args: NoArgs; result: null };
}
export type CommandName = keyof Commands;

// ---- Events and their payloads (the page-to-page records live in shared/live/payloads) ----

export interface GameClientRect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface GameState {
  running: boolean;
  focused: boolean;
  rect?: GameClientRect | null;
}
export interface KeyboardPttPayload {
  key: string;
  state: 'pressed' | 'released';
}
export interface MousePttPayload {
  button: string;
  state: 'pressed' | 'released';
}
export interface HeartbeatPayload {
  id: string;
}
export interface MapStatePayload {
  open: boolean;
}
export interface LoginCodePayload {
  code: string;
}
export interface LoginFailedPayload {
  reason: string;
}
export interface DownloadProgress {
  downloadedBytes: number;
  totalBytes: number | null;
}

/** Events whose payloads the native side defines; pages may use other names with `unknown` payloads. */
export interface NativeEvents {
  'ptt://keyboard': KeyboardPttPayload;
  'ptt://mouse': MousePttPayload;
  'ptt://heartbeat': HeartbeatPayload;
  'ptt://native-error': string;
  'ptt://force-mute': null;
  'game://state': GameState;
  'map://state': MapStatePayload;
  'login://code': LoginCodePayload;
  'login://failed': LoginFailedPayload;
  'update://progress': DownloadProgress;
  'update://ready': string;
}
export type PayloadOf<E extends string> = E extends keyof NativeEvents ? NativeEvents[E] : unknown;

// ---- Access to the interface ----

export const MISSING_INTERFACE = 'The companion page interface is not available';

let override: CompanionInterface | null = null;

/** Replaces the page interface (tests); null goes back to the global object. */
export function useNative(native: CompanionInterface | null): void {
  override = native;
}

function native(): CompanionInterface | null {
  if (override) return override;
  if (typeof window !== 'undefined' && window.__COMPANION__) return window.__COMPANION__;
  return null;
}

/** Whether the page runs inside the companion (a plain browser has no interface). */
export function hasNative(): boolean {
  return native() !== null;
}

/** Turns whatever the interface rejected with into the error text that the native side sent. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

async function call<T>(run: (n: CompanionInterface) => Promise<unknown>): Promise<T> {
  const n = native();
  if (!n) throw MISSING_INTERFACE;
  try {
    return (await run(n)) as T;
  } catch (reason) {
    // Callers always get the plain error text, whatever form the transport used.
    throw errorText(reason);
  }
}

/** Calls a program command. Rejects with the error text (a string). */
export function invoke<K extends CommandName>(
  command: K,
  ...args: Commands[K]['args'] extends NoArgs ? [] : [Commands[K]['args']]
): Promise<Commands[K]['result']> {
  return call((n) => (args.length ? n.invoke(command, args[0]) : n.invoke(command, {})));
}

/** Listens to an event; the handler gets the payload and the event name. Resolves with the unlisten function. */
export function listen<E extends string>(
  event: E,
  handler: (payload: PayloadOf<E>, event: string) => void,
): Promise<Unlisten> {
  return call<Unlisten>((n) => n.listen(event, (e) => handler(e.payload as PayloadOf<E>, e.event)));
}

/** Emits an event to every page and every native listener. */
export function emit<E extends string>(event: E, payload?: PayloadOf<E>): Promise<void> {
  return call<void>((n) => n.emit(event, payload === undefined ? null : payload));
}

/** The calling window's own operations; positions and sizes are physical pixels. */
export const currentWindow = {
  label(): string | null {
    return native()?.window.label ?? null;
  },
  show: () => call<void>((n) => n.window.show()),
  hide: () => call<void>((n) => n.window.hide()),
  setFocus: () => call<void>((n) => n.window.setFocus()),
  setPosition: (x: number, y: number) => call<void>((n) => n.window.setPosition(x, y)),
  setSize: (width: number, height: number) => call<void>((n) => n.window.setSize(width, height)),
  currentMonitor: () => call<Monitor | null>((n) => n.window.currentMonitor()),
  primaryMonitor: () => call<Monitor | null>((n) => n.window.primaryMonitor()),
};

// ---- The fake for tests ----

export interface RecordedInvoke {
  command: string;
  args: unknown;
}
export interface RecordedEmit {
  event: string;
  payload: unknown;
}
type Answer = (args: unknown) => unknown;

export interface FakeNative extends CompanionInterface {
  /** Every call in order, window operations included as "plugin:window|..." commands. */
  readonly invokes: RecordedInvoke[];
  /** Every event the page emitted, in order. */
  readonly emitted: RecordedEmit[];
  /** Answers a command: a function of the arguments (its throw becomes the rejection) or a fixed value. */
  answer(command: string, answer: Answer | unknown): void;
  /** Makes a command fail with an error text. */
  fail(command: string, text: string): void;
  /** Delivers an event to the page's listeners, as the native side or another page would. */
  deliver(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  /** The monitors that currentMonitor and primaryMonitor answer. */
  monitor: Monitor | null;
}

/**
 * An in-memory page interface: records every call, lets tests answer commands and deliver events. A command
 * without an answer resolves with null. Emits reach the page's own listeners too, as the shell relays them to
 * every page.
 */
export function createFakeNative(label = 'main'): FakeNative {
  const invokes: RecordedInvoke[] = [];
  const emitted: RecordedEmit[] = [];
  const answers = new Map<string, Answer>();
  const listeners = new Map<string, Set<(e: NativeEvent) => void>>();

  const run = async (command: string, args: unknown): Promise<unknown> => {
    invokes.push({ command, args });
    const answer = answers.get(command);
    return answer ? answer(args) : null;
  };
  const deliver = (event: string, payload: unknown = null) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  };

  const fake: FakeNative = {
    invokes,
    emitted,
    monitor: {
      size: { width: 1920, height: 1080 },
      position: { x: 0, y: 0 },
      scaleFactor: 1,
    },
    invoke: (command, args) => run(command, args ?? {}),
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (e: NativeEvent) => handler(e);
      set.add(own);
      return () => {
        listeners.get(event)?.delete(own);
      };
    },
    async emit(event, payload) {
      emitted.push({ event, payload: payload ?? null });
      deliver(event, payload ?? null);
    },
    window: {
      label,
      show: async () => void (await run('plugin:window|show', {})),
      hide: async () => void (await run('plugin:window|hide', {})),
      setFocus: async () => void (await run('plugin:window|set_focus', {})),
      setPosition: async (x, y) => void (await run('plugin:window|set_position', { x, y })),
      setSize: async (width, height) => void (await run('plugin:window|set_size', { width, height })),
      currentMonitor: async () => ((await run('plugin:window|current_monitor', {})) ?? fake.monitor) as Monitor | null,
      primaryMonitor: async () => ((await run('plugin:window|primary_monitor', {})) ?? fake.monitor) as Monitor | null,
    },
    answer(command, answer) {
      answers.set(command, typeof answer === 'function' ? (answer as Answer) : () => answer);
    },
    fail(command, text) {
      answers.set(command, () => {
        throw text;
      });
    },
    deliver,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  return fake;
}
