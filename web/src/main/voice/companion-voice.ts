// The offline companion's voice client: joins the "proximity" and "party" rooms, plays the other participants,
// and opens the microphone of one channel only while a push-to-talk input is held. A 30 s watchdog closes the
// microphone unless heartbeats report that the input is still held; a 20 s timer per proximity track reports
// when the service does not deliver a nearby player's audio.

import type { VoiceChannel } from '../../shared/live/payloads';
import { ChannelAudioSink } from './audio-sink';
import { onPreferredDeviceChange, readPreferredDevice, type DeviceKind } from './preferred-devices';
import { INITIAL_PTT_STATE, PTT_WATCHDOG_MS, pttTransition, type PttAction, type PttEffect, type PttState } from './ptt-state';
import type { RemotePublication, RoomFactory, VoiceRoom, VoiceRoomEvent, VoiceRoomOptions } from './room';
import { COMPANION_NOT_PAIRED, requestVoiceToken, VOICE_NOT_CONNECTED, type Fetch } from './voice-token';

export type ProximityHealth = 'ok' | 'subscription-stalled';

/** Raised by `connect` when `disconnect` ran while the room was still being joined; not shown to the user. */
export const VOICE_CONNECT_CANCELLED = 'VOICE_CONNECT_CANCELLED';

export const VOICE_CHANNELS: readonly VoiceChannel[] = ['proximity', 'party'];
export const GAIN_TOPIC = 'voice.proximity.gain';

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const globalTimers: Timers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface CompanionVoiceOptions {
  apiBaseUrl: string;
  onStateChange: (activeChannel: VoiceChannel | null) => void;
  onDisconnect: (channel: VoiceChannel) => void;
  onProximityHealthChange: (health: ProximityHealth) => void;
  roomFactory: RoomFactory;
  fetch?: Fetch;
  timers?: Timers;
  /** Attaches a participant's audio element to the page (the document body by default). */
  mount?: (element: HTMLMediaElement) => void;
}

const settle = (work: Promise<unknown>[]) => Promise.allSettled(work).then(() => undefined);

export class CompanionVoice {
  static readonly PROXIMITY_SUBSCRIPTION_STALL_MS = 20_000;

  readonly apiBaseUrl: string;
  private readonly rooms = new Map<VoiceChannel, VoiceRoom>();
  private readonly connecting = new Map<VoiceChannel, Promise<void>>();
  private readonly audioSinks = new Map<VoiceChannel, ChannelAudioSink>();
  private activeChannel: VoiceChannel | null = null;
  private safetyTimer: unknown = null;
  private pttState: PttState = INITIAL_PTT_STATE;
  private readonly proximitySubscriptionWatchdogs = new Map<string, unknown>();
  private readonly stalledProximityTracks = new Set<string>();
  private proximityHealth: ProximityHealth = 'ok';
  private deviceUnsubscribers: Array<() => void> = [];
  // Bumped by every press, mute and disconnect: work that finds a newer ticket was overtaken and undoes itself.
  private pressTicket = 0;
  private pendingPress: VoiceChannel | null = null;
  private disconnectEpoch = 0;
  private readonly fetchImpl: Fetch;
  private readonly timers: Timers;
  private readonly mount: (element: HTMLMediaElement) => void;

  constructor(private readonly options: CompanionVoiceOptions) {
    this.apiBaseUrl = options.apiBaseUrl;
    this.fetchImpl = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.timers = options.timers ?? globalTimers;
    this.mount = options.mount ?? ((element) => document.body.appendChild(element));
    this.subscribeToDeviceChanges();
  }

  isConnected(channel: VoiceChannel): boolean {
    return this.rooms.has(channel);
  }

  getProximityHealth(): ProximityHealth {
    return this.proximityHealth;
  }

  /** The transmit state, for tests and diagnostics. */
  get transmitState(): PttState {
    return this.pttState;
  }

  get active(): VoiceChannel | null {
    return this.activeChannel;
  }

  /** Joins the channel's room; a second call while the first is still joining waits for the same join. */
  connect(channel: VoiceChannel, accessToken: string | null): Promise<void> {
    this.subscribeToDeviceChanges();
    if (this.rooms.has(channel)) return Promise.resolve();
    const inFlight = this.connecting.get(channel);
    if (inFlight) return inFlight;
    const join = this.join(channel, accessToken).finally(() => {
      if (this.connecting.get(channel) === join) this.connecting.delete(channel);
    });
    this.connecting.set(channel, join);
    return join;
  }

  private async join(channel: VoiceChannel, accessToken: string | null): Promise<void> {
    if (!accessToken) throw new Error(COMPANION_NOT_PAIRED);
    const epoch = this.disconnectEpoch;
    const token = await requestVoiceToken(this.apiBaseUrl, accessToken, channel, this.fetchImpl);
    if (epoch !== this.disconnectEpoch) throw new Error(VOICE_CONNECT_CANCELLED);

    const microphone = readPreferredDevice('audioinput');
    const roomOptions: VoiceRoomOptions = {
      adaptiveStream: true,
      dynacast: true,
      stopLocalTrackOnUnpublish: false,
      webAudioMix: true,
      ...(microphone ? { audioCaptureDefaults: { deviceId: microphone } } : {}),
    };
    const room = this.options.roomFactory(roomOptions);
    const sink = new ChannelAudioSink(channel, this.mount);
    this.audioSinks.set(channel, sink);
    room.setHandler((event) => this.onRoomEvent(channel, room, sink, event));

    const dropSink = () => {
      sink.clear();
      if (this.audioSinks.get(channel) === sink) this.audioSinks.delete(channel);
    };
    try {
      await room.connect(token.serverUrl, token.participantToken, { autoSubscribe: channel === 'party' });
    } catch (error) {
      dropSink();
      throw error;
    }
    if (epoch !== this.disconnectEpoch) {
      // Everything was left while this room was being joined: leave it too.
      dropSink();
      await room.disconnect().catch(() => undefined);
      throw new Error(VOICE_CONNECT_CANCELLED);
    }
    if (channel === 'proximity') {
      for (const publication of room.remoteAudioPublications()) this.armProximityWatchdog(publication);
    }
    const speaker = readPreferredDevice('audiooutput');
    if (speaker) await room.switchActiveDevice('audiooutput', speaker).catch(() => undefined);
    await room.setMicrophoneEnabled(false).catch(() => undefined);
    this.rooms.set(channel, room);
  }

  private onRoomEvent(channel: VoiceChannel, room: VoiceRoom, sink: ChannelAudioSink, event: VoiceRoomEvent): void {
    const proximity = channel === 'proximity';
    switch (event.type) {
      case 'track-subscribed':
        if (event.kind === 'audio') sink.add(event.identity, event.track);
        if (proximity) this.clearProximityWatchdog(event.trackSid);
        return;
      case 'track-unsubscribed':
        if (event.kind === 'audio') sink.remove(event.identity);
        return;
      case 'track-published':
        if (proximity) this.armProximityWatchdog(event.publication);
        return;
      case 'track-unpublished':
        if (proximity) this.clearProximityWatchdog(event.trackSid);
        return;
      case 'data':
        // Gains come from the voice service only: a participant could otherwise turn others up or down.
        if (proximity && event.topic === GAIN_TOPIC && event.fromServer) sink.applyGains(event.payload);
        return;
      case 'disconnected':
        sink.clear();
        if (this.audioSinks.get(channel) === sink) this.audioSinks.delete(channel);
        if (this.rooms.get(channel) !== room) return; // a room that never finished joining
        this.rooms.delete(channel);
        if (this.activeChannel === channel) this.setActive(null);
        if (proximity) this.resetProximityHealth();
        this.options.onDisconnect(channel);
        return;
    }
  }

  /** Opens the microphone on this channel only. */
  async press(channel: VoiceChannel): Promise<void> {
    const room = this.rooms.get(channel);
    if (!room) throw new Error(`${VOICE_NOT_CONNECTED}${channel}`);
    await this.muteAll();
    const ticket = ++this.pressTicket;
    this.pendingPress = channel;
    try {
      await room.setMicrophoneEnabled(true);
    } catch (error) {
      if (ticket === this.pressTicket) this.pendingPress = null;
      throw error;
    }
    if (ticket !== this.pressTicket) {
      // A release, a mute or another press came while the microphone was being opened: close it again unless
      // a newer press wants this same channel open.
      if (this.activeChannel !== channel && this.pendingPress !== channel) {
        await room.setMicrophoneEnabled(false).catch(() => undefined);
      }
      return;
    }
    this.pendingPress = null;
    this.setActive(channel);
    this.dispatchPtt({ type: 'SET_PRESENT', present: true });
    this.dispatchPtt({ type: 'KEY_DOWN' });
  }

  /** The input of a channel came up: mutes when that channel is open or still being opened. */
  async release(channel: VoiceChannel): Promise<void> {
    if (this.activeChannel === channel || this.pendingPress === channel) await this.muteAll();
  }

  heartbeat(): void {
    this.dispatchPtt({ type: 'HEARTBEAT' });
  }

  /** Closes every microphone and ends any transmission. */
  async muteAll(): Promise<void> {
    const ticket = ++this.pressTicket;
    this.pendingPress = null;
    this.dispatchPtt({ type: 'FORCE_MUTE' });
    this.dispatchPtt({ type: 'KEY_UP' });
    this.dispatchPtt({ type: 'SET_PRESENT', present: false });
    await settle([...this.rooms.values()].map((room) => room.setMicrophoneEnabled(false)));
    if (ticket === this.pressTicket) this.setActive(null);
  }

  /** Leaves every room. */
  async disconnect(): Promise<void> {
    this.disconnectEpoch += 1;
    this.connecting.clear();
    for (const unsubscribe of this.deviceUnsubscribers) unsubscribe();
    this.deviceUnsubscribers = [];
    await this.muteAll();
    const rooms = [...this.rooms.values()];
    await settle(rooms.map((room) => room.disconnect()));
    this.rooms.clear();
    for (const channel of VOICE_CHANNELS) this.clearAudioSink(channel);
    this.resetProximityHealth();
  }

  /** Switches every connected room to the device; failures are ignored. */
  async switchAllRooms(kind: DeviceKind, deviceId: string): Promise<void> {
    await settle([...this.rooms.values()].map((room) => room.switchActiveDevice(kind, deviceId)));
  }

  private subscribeToDeviceChanges(): void {
    if (this.deviceUnsubscribers.length) return;
    this.deviceUnsubscribers = (['audioinput', 'audiooutput'] as const).map((kind) =>
      onPreferredDeviceChange(kind, (deviceId) => {
        if (deviceId) void this.switchAllRooms(kind, deviceId);
      }),
    );
  }

  private dispatchPtt(action: PttAction): void {
    const { state, effects } = pttTransition(this.pttState, action);
    this.pttState = state;
    this.applyPttEffects(effects);
  }

  private applyPttEffects(effects: PttEffect[]): void {
    for (const effect of effects) {
      if (this.safetyTimer !== null) this.timers.clearTimeout(this.safetyTimer);
      this.safetyTimer = null;
      if (effect === 'START_WATCHDOG') {
        this.safetyTimer = this.timers.setTimeout(() => {
          this.safetyTimer = null;
          void this.muteAll();
        }, PTT_WATCHDOG_MS);
      }
    }
  }

  private setActive(channel: VoiceChannel | null): void {
    this.activeChannel = channel;
    this.options.onStateChange(channel);
  }

  private clearAudioSink(channel: VoiceChannel): void {
    this.audioSinks.get(channel)?.clear();
    this.audioSinks.delete(channel);
  }

  private armProximityWatchdog(publication: RemotePublication): void {
    if (publication.kind !== 'audio' || publication.isSubscribed) return;
    if (this.proximitySubscriptionWatchdogs.has(publication.trackSid)) return;
    const timer = this.timers.setTimeout(() => {
      this.proximitySubscriptionWatchdogs.delete(publication.trackSid);
      this.stalledProximityTracks.add(publication.trackSid);
      this.setProximityHealth('subscription-stalled');
    }, CompanionVoice.PROXIMITY_SUBSCRIPTION_STALL_MS);
    this.proximitySubscriptionWatchdogs.set(publication.trackSid, timer);
  }

  private clearProximityWatchdog(trackSid: string): void {
    if (this.proximitySubscriptionWatchdogs.has(trackSid)) {
      this.timers.clearTimeout(this.proximitySubscriptionWatchdogs.get(trackSid));
      this.proximitySubscriptionWatchdogs.delete(trackSid);
    }
    if (this.stalledProximityTracks.delete(trackSid) && this.stalledProximityTracks.size === 0) {
      this.setProximityHealth('ok');
    }
  }

  private resetProximityHealth(): void {
    for (const timer of this.proximitySubscriptionWatchdogs.values()) this.timers.clearTimeout(timer);
    this.proximitySubscriptionWatchdogs.clear();
    this.stalledProximityTracks.clear();
    // Told like any other change: the page would otherwise keep showing a stall of a room it has left.
    this.setProximityHealth('ok');
  }

  private setProximityHealth(health: ProximityHealth): void {
    if (health === this.proximityHealth) return;
    this.proximityHealth = health;
    this.options.onProximityHealthChange(health);
  }
}
