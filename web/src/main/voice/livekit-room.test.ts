import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VoiceRoomEvent } from './room';

// A stand-in for livekit-client's Room that keeps what the adapter gave it.
const made: FakeLivekitRoom[] = [];
class FakeLivekitRoom {
  handlers = new Map<string, (...args: unknown[]) => void>();
  remoteParticipants = new Map([
    [
      'ana',
      {
        audioTrackPublications: new Map([['TR1', { trackSid: 'TR1', kind: 'audio', isSubscribed: false }]]),
      },
    ],
  ]);
  localParticipant = { setMicrophoneEnabled: vi.fn(async () => undefined) };
  connect = vi.fn(async () => undefined);
  constructor(readonly options: unknown) {
    made.push(this);
  }
  on(event: string, handler: (...args: unknown[]) => void) {
    this.handlers.set(event, handler);
    return this;
  }
}
vi.mock('livekit-client', () => ({
  Room: FakeLivekitRoom,
  RoomEvent: {
    TrackSubscribed: 'trackSubscribed',
    TrackUnsubscribed: 'trackUnsubscribed',
    TrackPublished: 'trackPublished',
    TrackUnpublished: 'trackUnpublished',
    DataReceived: 'dataReceived',
    Disconnected: 'disconnected',
  },
  supportsAudioOutputSelection: () => true,
}));

const { livekitRoomFactory, pageRoomFactory } = await import('./livekit-room');

afterEach(() => {
  made.length = 0;
  vi.unstubAllGlobals();
});

describe('livekit rooms', () => {
  it('passes the room options and the subscription mode through', async () => {
    const room = livekitRoomFactory({ adaptiveStream: true, dynacast: true, stopLocalTrackOnUnpublish: false, webAudioMix: true });
    expect(made[0].options).toEqual({ adaptiveStream: true, dynacast: true, stopLocalTrackOnUnpublish: false, webAudioMix: true });
    await room.connect('wss://v', 'pt', { autoSubscribe: false });
    expect(made[0].connect).toHaveBeenCalledWith('wss://v', 'pt', { autoSubscribe: false });
    expect(room.remoteAudioPublications()).toEqual([{ trackSid: 'TR1', kind: 'audio', isSubscribed: false }]);
    await room.setMicrophoneEnabled(true);
    expect(made[0].localParticipant.setMicrophoneEnabled).toHaveBeenCalledWith(true);
  });

  it.each([
    ['the service (no sender)', undefined, '', true],
    ['a participant', { identity: 'bo' }, 'bo', false],
    ['a participant not yet known here', undefined, 'bo', false],
  ])('data from %s', (_name, participant, identity, fromServer) => {
    const room = livekitRoomFactory({ adaptiveStream: true, dynacast: true, stopLocalTrackOnUnpublish: false, webAudioMix: true });
    const seen: VoiceRoomEvent[] = [];
    room.setHandler((e) => seen.push(e));
    const payload = new Uint8Array([123, 125]);
    made[0].handlers.get('dataReceived')?.(payload, participant, 0, 'voice.proximity.gain', 0, identity);
    expect(seen).toEqual([{ type: 'data', payload, topic: 'voice.proximity.gain', fromServer }]);
  });

  it('uses a room factory that a page test installed', () => {
    const installed = () => ({}) as never;
    vi.stubGlobal('window', { __COMPANION_ROOM_FACTORY__: installed });
    expect(pageRoomFactory()).toBe(installed);
    vi.stubGlobal('window', {});
    expect(pageRoomFactory()).toBe(livekitRoomFactory);
  });
});
