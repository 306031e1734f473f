// The offline companion's voice side as the page sees it: connect, toggle and auto-connect of the two channels,
// the routing of push-to-talk inputs to them, the manual mute, and the native and page events that close the
// microphone. Framework-free; `use-voice-controller.ts` puts it into React.

import { listen, type Unlisten } from '../../bridge/native';
import type { VoiceChannel } from '../../shared/live/payloads';
import { copyBindings, loadHotkeyBindings, saveHotkeyBindings, type HotkeyBindings } from '../hotkeys/bindings';
import { bindingsEqual } from '../hotkeys/key-names';
import type { ErrorLine } from '../error-line';
import { heartbeatBinding, keyboardInput, mouseInput, routeInput, type RoutedInput } from '../hotkeys/routing';
import { CompanionVoice, VOICE_CHANNELS, VOICE_CONNECT_CANCELLED, type ProximityHealth, type Timers } from './companion-voice';
import type { RoomFactory } from './room';
import { voiceErrorLine } from './voice-errors';
import { VOICE_PARTY_REQUIRED, VOICE_TOKEN_FAILED, type Fetch } from './voice-token';

/** What the application gives the voice side: the sign-in and the error line. */
export interface VoiceHost {
  /** The current access token of the sign-in, or null when signed out. */
  getAccessToken(): string | null;
  /** Renews the access after a 401; false means the user is now signed out. */
  handleRejection(): Promise<boolean>;
  /**
   * The renewal after a refused token request failed and the user is signed out: the application shows it, in the
   * sign-in status and the error line, since only it knows how the sign-out went.
   */
  onSessionExpired(): void;
  setErrorLine(line: ErrorLine | null): void;
}

export interface VoiceChannelPrefsLike {
  proximity: { autoConnect: boolean };
  party: { autoConnect: boolean };
}

export interface VoiceSnapshot {
  connected: ReadonlySet<VoiceChannel>;
  /** The channel whose microphone is open. */
  talking: VoiceChannel | null;
  proximityHealth: ProximityHealth;
  manuallyMuted: boolean;
  held: ReadonlySet<VoiceChannel>;
  bindings: HotkeyBindings;
}

export interface VoiceControllerOptions {
  apiBaseUrl: string;
  roomFactory: RoomFactory;
  fetch?: Fetch;
  timers?: Timers;
  mount?: (element: HTMLMediaElement) => void;
  /** The bindings at start; read from local storage when absent. */
  bindings?: HotkeyBindings;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : null);

export class VoiceController {
  readonly voice: CompanionVoice;
  private snapshot: VoiceSnapshot;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly host: VoiceHost,
    options: VoiceControllerOptions,
  ) {
    this.snapshot = {
      connected: new Set(),
      talking: null,
      proximityHealth: 'ok',
      manuallyMuted: false,
      held: new Set(),
      bindings: options.bindings ? copyBindings(options.bindings) : loadHotkeyBindings(),
    };
    this.voice = new CompanionVoice({
      apiBaseUrl: options.apiBaseUrl,
      roomFactory: options.roomFactory,
      fetch: options.fetch,
      timers: options.timers,
      mount: options.mount,
      onStateChange: (talking) => this.update({ talking }),
      onDisconnect: (channel) => this.update({ connected: without(this.snapshot.connected, channel) }),
      onProximityHealthChange: (proximityHealth) => this.update({ proximityHealth }),
    });
  }

  // ---- State for the page ----

  getSnapshot = (): VoiceSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: Partial<VoiceSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  // ---- Channels ----

  async connectChannel(channel: VoiceChannel, options: { isRetryAfterRenewal?: boolean; auto?: boolean } = {}): Promise<void> {
    const { isRetryAfterRenewal = false, auto = false } = options;
    this.host.setErrorLine(null);
    try {
      await this.voice.connect(channel, this.host.getAccessToken());
      this.update({ connected: withChannel(this.snapshot.connected, channel) });
    } catch (error) {
      const code = messageOf(error);
      if (code === VOICE_CONNECT_CANCELLED) return; // everything was left meanwhile, on purpose
      if (code === `${VOICE_TOKEN_FAILED}401` && !isRetryAfterRenewal) {
        if (await this.host.handleRejection()) return this.connectChannel(channel, { isRetryAfterRenewal: true, auto });
        this.host.onSessionExpired();
        return;
      }
      await this.voice.muteAll();
      // Auto-connecting the party channel without a party is not an error.
      if (auto && code === VOICE_PARTY_REQUIRED) return;
      this.host.setErrorLine(voiceErrorLine(error, 'companion.connectFailed'));
    }
  }

  /** The Connect / Disconnect button of a channel card; Disconnect leaves both rooms. */
  async toggleChannel(channel: VoiceChannel): Promise<void> {
    if (!this.snapshot.connected.has(channel)) return this.connectChannel(channel);
    this.host.setErrorLine(null);
    try {
      await this.voice.disconnect();
      this.update({ connected: new Set() });
    } catch (error) {
      await this.voice.muteAll();
      this.host.setErrorLine(voiceErrorLine(error, 'companion.connectFailed'));
    }
  }

  /** After sign-in: starts the channels whose auto-connect preference is on, side by side. */
  autoConnectChannels(prefs: VoiceChannelPrefsLike): Promise<void> {
    const starts = VOICE_CHANNELS.filter((channel) => prefs[channel].autoConnect).map((channel) =>
      this.connectChannel(channel, { auto: true }),
    );
    return Promise.all(starts).then(() => undefined);
  }

  // ---- Push-to-talk ----

  /** Routes one native input; the bindings and the manual mute are read at each input. */
  async handleInput(input: RoutedInput): Promise<void> {
    const route = routeInput(input, this.snapshot.bindings, this.snapshot.held, this.snapshot.manuallyMuted);
    if (route.kind === 'drop') return;
    if (route.kind === 'toggle-mute') return this.toggleManualMute();
    this.update({ held: route.held });
    this.host.setErrorLine(null);
    try {
      for (const step of route.steps) {
        if (step.op === 'press') await this.voice.press(step.channel);
        else await this.voice.release(step.channel);
      }
    } catch (error) {
      await this.voice.muteAll();
      this.host.setErrorLine(voiceErrorLine(error, 'companion.shortcutFailed'));
    }
  }

  async toggleManualMute(): Promise<void> {
    const manuallyMuted = !this.snapshot.manuallyMuted;
    this.update({ manuallyMuted });
    if (manuallyMuted) await this.voice.muteAll();
  }

  /** A heartbeat of a held input: keeps the microphone open when it is a push-to-talk binding. */
  handleHeartbeat(payload: unknown): void {
    const binding = heartbeatBinding(payload);
    const { proximity, party } = this.snapshot.bindings;
    if (binding && (bindingsEqual(binding, proximity) || bindingsEqual(binding, party))) this.voice.heartbeat();
  }

  handleNativeError(code: unknown): void {
    this.host.setErrorLine({
      key: code === 'KEYBOARD_OBSERVER_START_FAILED' ? 'companion.keyboardStartFailed' : 'companion.mouseStartFailed',
    });
  }

  /**
   * Takes over the bindings handed over by the settings view: stores them, clears the error line and closes all
   * microphones. A failed write keeps the previous bindings and answers false.
   */
  takeOverBindings(bindings: HotkeyBindings): boolean {
    try {
      saveHotkeyBindings(bindings);
    } catch (error) {
      console.error('[hotkeys] could not store the bindings', error);
      return false;
    }
    // Inputs held under the old bindings can no longer be released under the new ones.
    this.update({ bindings: copyBindings(bindings), held: new Set() });
    this.host.setErrorLine(null);
    void this.voice.muteAll();
    return true;
  }

  muteAll(): Promise<void> {
    return this.voice.muteAll();
  }

  // ---- Lifetime ----

  /**
   * Listens to the push-to-talk and native events and to focus loss and page hide. Answers the function that
   * removes every listener and leaves the rooms (the page's unmount).
   */
  start(): () => void {
    let stopped = false;
    const unlistens: Unlisten[] = [];
    const on = <T>(event: string, handler: (payload: T) => void) => {
      listen(event, (payload) => handler(payload as T)).then(
        (unlisten) => (stopped ? unlisten() : unlistens.push(unlisten)),
        (reason) => console.error(`[voice] cannot listen to ${event}:`, reason),
      );
    };
    on('ptt://keyboard', (payload) => {
      const input = keyboardInput(payload);
      if (input) void this.handleInput(input);
    });
    on('ptt://mouse', (payload) => {
      const input = mouseInput(payload);
      if (input) void this.handleInput(input);
    });
    on('ptt://heartbeat', (payload) => this.handleHeartbeat(payload));
    on('ptt://force-mute', () => void this.voice.muteAll());
    on('ptt://native-error', (code) => this.handleNativeError(code));

    const mute = () => void this.voice.muteAll();
    const target = typeof window === 'undefined' ? null : window;
    target?.addEventListener('blur', mute);
    target?.addEventListener('pagehide', mute);

    return () => {
      stopped = true;
      for (const unlisten of unlistens.splice(0)) unlisten();
      target?.removeEventListener('blur', mute);
      target?.removeEventListener('pagehide', mute);
      void this.voice.disconnect();
    };
  }
}

function withChannel(set: ReadonlySet<VoiceChannel>, channel: VoiceChannel): ReadonlySet<VoiceChannel> {
  return set.has(channel) ? set : new Set([...set, channel]);
}

function without(set: ReadonlySet<VoiceChannel>, channel: VoiceChannel): ReadonlySet<VoiceChannel> {
  if (!set.has(channel)) return set;
  const next = new Set(set);
  next.delete(channel);
  return next;
}
