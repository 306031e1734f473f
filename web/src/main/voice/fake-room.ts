// An in-memory room for the voice tests: records what the client asks for and lets a test deliver room events
// and hold the microphone switch open.

import type { RemoteAudio, RemotePublication, RoomFactory, VoiceRoom, VoiceRoomEvent, VoiceRoomOptions } from './room';

export class FakeRemoteAudio implements RemoteAudio {
  volume: number | null = null;
  attached: HTMLMediaElement[] = [];
  attach(): HTMLMediaElement {
    const element = document.createElement('audio');
    this.attached.push(element);
    return element;
  }
  detach(element?: HTMLMediaElement): void {
    this.attached = element ? this.attached.filter((e) => e !== element) : [];
  }
  setVolume(volume: number): void {
    this.volume = volume;
  }
}

export class FakeRoom implements VoiceRoom {
  handler: ((event: VoiceRoomEvent) => void) | null = null;
  connectedWith: { serverUrl: string; participantToken: string; autoSubscribe: boolean } | null = null;
  /** Every microphone switch in order. */
  readonly micCalls: boolean[] = [];
  micEnabled = false;
  disconnected = false;
  publications: RemotePublication[] = [];
  readonly switches: Array<[string, string]> = [];
  connectFailure: Error | null = null;
  /** While set, switching the microphone on waits for `openMicGate()`. */
  private micGate: { promise: Promise<void>; resolve: () => void } | null = null;
  /** While set, the next switch-off waits for `openOffGate()`. */
  private offGate: { promise: Promise<void>; resolve: () => void } | null = null;
  private heldOff: (() => void) | null = null;

  constructor(readonly options: VoiceRoomOptions) {}

  setHandler(handler: (event: VoiceRoomEvent) => void): void {
    this.handler = handler;
  }
  async connect(serverUrl: string, participantToken: string, options: { autoSubscribe: boolean }): Promise<void> {
    if (this.connectFailure) throw this.connectFailure;
    this.connectedWith = { serverUrl, participantToken, autoSubscribe: options.autoSubscribe };
  }
  remoteAudioPublications(): RemotePublication[] {
    return this.publications;
  }
  async switchActiveDevice(kind: 'audioinput' | 'audiooutput', deviceId: string): Promise<unknown> {
    this.switches.push([kind, deviceId]);
    return true;
  }
  async setMicrophoneEnabled(enabled: boolean): Promise<unknown> {
    this.micCalls.push(enabled);
    if (enabled && this.micGate) await this.micGate.promise;
    if (!enabled && this.offGate) {
      const gate = this.offGate;
      this.offGate = null;
      await gate.promise;
    }
    this.micEnabled = enabled;
    return undefined;
  }
  async disconnect(): Promise<unknown> {
    this.disconnected = true;
    this.emit({ type: 'disconnected' });
    return undefined;
  }

  emit(event: VoiceRoomEvent): void {
    this.handler?.(event);
  }
  holdMicGate(): void {
    let resolve!: () => void;
    const promise = new Promise<void>((r) => (resolve = r));
    this.micGate = { promise, resolve };
  }
  holdNextMicOff(): void {
    let resolve!: () => void;
    const promise = new Promise<void>((r) => (resolve = r));
    this.offGate = { promise, resolve };
    this.heldOff = resolve;
  }
  openOffGate(): void {
    this.heldOff?.();
    this.heldOff = null;
  }
  openMicGate(): void {
    this.micGate?.resolve();
    this.micGate = null;
  }
}

/** A factory that records every room it made. */
export function fakeRoomFactory(): RoomFactory & { rooms: FakeRoom[]; prepare?: (room: FakeRoom) => void } {
  const rooms: FakeRoom[] = [];
  const factory = Object.assign(
    (options: VoiceRoomOptions) => {
      const room = new FakeRoom(options);
      factory.prepare?.(room);
      rooms.push(room);
      return room;
    },
    { rooms, prepare: undefined as ((room: FakeRoom) => void) | undefined },
  );
  return factory;
}
