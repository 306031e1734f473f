// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, useNative, type FakeNative } from '../../bridge/native';
import { MemoryStorage } from '../../test-support/memory-storage';
import { errorLineText } from '../error-line';
import { defaultHotkeyBindings, HOTKEY_STORAGE_KEY, type HotkeyBindings } from '../hotkeys/bindings';
import { ChannelAudioSink } from './audio-sink';
import { CompanionVoice, GAIN_TOPIC } from './companion-voice';
import { fakeRoomFactory, FakeRemoteAudio, type FakeRoom } from './fake-room';
import { clearPreferredDevice, PREFERRED_DEVICE_KEYS, setPreferredDevice } from './preferred-devices';
import { INITIAL_PTT_STATE, pttTransition, type PttAction, type PttState } from './ptt-state';
import { VoiceController, type VoiceHost } from './voice-controller';
import { errorLineForHealth, PROXIMITY_STALL_TEXT, voiceErrorLine } from './voice-errors';

const SITE = 'http://site.test';
const json = (status: number, body: unknown) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const settle = () => vi.advanceTimersByTimeAsync(0);
const bytes = (value: unknown) => new TextEncoder().encode(typeof value === 'string' ? value : JSON.stringify(value));

let storage: MemoryStorage;
beforeEach(() => {
  vi.useFakeTimers();
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  useNative(null);
  document.body.innerHTML = '';
});

function setup(options: { token?: string | null; bindings?: HotkeyBindings } = {}) {
  const rooms = fakeRoomFactory();
  const requests: Array<{ url: string; authorization: string; body: unknown }> = [];
  let answer = (channel: string, _authorization: string): Response =>
    json(200, { serverUrl: 'wss://voice.test', participantToken: `pt-${channel}` });
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const body = JSON.parse(String(init.body));
    const authorization = (init.headers as Record<string, string>).authorization;
    requests.push({ url, authorization, body });
    return answer(body.channel, authorization);
  });
  const state = { token: options.token === undefined ? 'access-1' : options.token, errorLine: null as string | null };
  const host: VoiceHost & { handleRejection: ReturnType<typeof vi.fn>; onSessionExpired: ReturnType<typeof vi.fn> } = {
    getAccessToken: () => state.token,
    handleRejection: vi.fn(async () => false),
    onSessionExpired: vi.fn(),
    setErrorLine: (line) => void (state.errorLine = line && errorLineText(line, 'en')),
  };
  const controller = new VoiceController(host, {
    apiBaseUrl: SITE,
    roomFactory: rooms,
    fetch,
    bindings: options.bindings ?? defaultHotkeyBindings(),
  });
  const room = (channel: 'proximity' | 'party'): FakeRoom => {
    const found = rooms.rooms.filter((r) => r.connectedWith?.participantToken === `pt-${channel}`);
    expect(found).toHaveLength(1);
    return found[0];
  };
  return {
    rooms,
    requests,
    fetch,
    host,
    state,
    controller,
    voice: controller.voice,
    room,
    answerWith: (f: typeof answer) => void (answer = f),
  };
}

describe('transmit state machine', () => {
  const run = (actions: PttAction[], from: PttState = INITIAL_PTT_STATE) => {
    let state = from;
    const effects: string[] = [];
    for (const action of actions) {
      const next = pttTransition(state, action);
      state = next.state;
      effects.push(...next.effects);
    }
    return { state, effects };
  };
  const T = { present: true, keyHeld: true, transmitting: true };
  it.each<[string, PttAction[], PttState, PttState, string[]]>([
    ['press', [{ type: 'SET_PRESENT', present: true }, { type: 'KEY_DOWN' }], INITIAL_PTT_STATE, T, ['START_WATCHDOG']],
    ['key down twice', [{ type: 'KEY_DOWN' }, { type: 'KEY_DOWN' }], INITIAL_PTT_STATE, { present: false, keyHeld: true, transmitting: false }, []],
    ['key up while transmitting', [{ type: 'KEY_UP' }], T, { present: true, keyHeld: false, transmitting: false }, ['CLEAR_WATCHDOG']],
    ['key up while not held', [{ type: 'KEY_UP' }], INITIAL_PTT_STATE, INITIAL_PTT_STATE, []],
    ['force mute keeps the flags', [{ type: 'FORCE_MUTE' }], T, { present: true, keyHeld: true, transmitting: false }, ['CLEAR_WATCHDOG']],
    ['force mute when silent', [{ type: 'FORCE_MUTE' }], INITIAL_PTT_STATE, INITIAL_PTT_STATE, []],
    ['heartbeat while transmitting', [{ type: 'HEARTBEAT' }], T, T, ['START_WATCHDOG']],
    ['heartbeat when silent', [{ type: 'HEARTBEAT' }], INITIAL_PTT_STATE, INITIAL_PTT_STATE, []],
    ['same presence', [{ type: 'SET_PRESENT', present: true }], T, T, []],
    [
      'mute all',
      [{ type: 'FORCE_MUTE' }, { type: 'KEY_UP' }, { type: 'SET_PRESENT', present: false }],
      T,
      INITIAL_PTT_STATE,
      ['CLEAR_WATCHDOG'],
    ],
  ])('%s', (_name, actions, from, state, effects) => {
    expect(run(actions, from)).toEqual({ state, effects });
  });
});

describe('audio sink', () => {
  it('starts proximity silent and applies only finite gains, clamped', () => {
    const sink = new ChannelAudioSink('proximity', (e) => document.body.appendChild(e));
    const [a, b, c] = [new FakeRemoteAudio(), new FakeRemoteAudio(), new FakeRemoteAudio()];
    sink.add('ana', a);
    sink.add('bo', b);
    sink.add('cy', c);
    expect([a.volume, b.volume, c.volume]).toEqual([0, 0, 0]);
    expect(document.querySelectorAll('audio')).toHaveLength(3);
    expect((document.querySelector('audio') as HTMLElement).style.display).toBe('none');
    c.setVolume(0.4);
    sink.applyGains(bytes({ ana: 1.7, bo: -2, cy: '0.9', zed: 0.5 }));
    expect([a.volume, b.volume, c.volume]).toEqual([1, 0, 0.4]);
    sink.applyGains(bytes({ ana: 0.25, bo: null }));
    expect([a.volume, b.volume]).toEqual([0.25, 0]);
    for (const bad of ['not json', 'null', '[0.5]', '0.5']) sink.applyGains(bytes(bad));
    expect(a.volume).toBe(0.25);
  });

  it('plays party at full volume and replaces a participant track', () => {
    const sink = new ChannelAudioSink('party', (e) => document.body.appendChild(e));
    const first = new FakeRemoteAudio();
    const second = new FakeRemoteAudio();
    sink.add('ana', first);
    sink.add('ana', second);
    expect(first.attached).toHaveLength(0);
    expect(second.volume).toBe(1);
    expect(sink.attachedCount).toBe(1);
    expect(document.querySelectorAll('audio')).toHaveLength(1);
    sink.clear();
    expect(document.querySelectorAll('audio')).toHaveLength(0);
  });
});

describe('connect', () => {
  it('asks for a token and joins with the room options, microphone off', async () => {
    storage.setItem(PREFERRED_DEVICE_KEYS.audioinput, 'mic-2');
    storage.setItem(PREFERRED_DEVICE_KEYS.audiooutput, 'spk-3');
    const t = setup();
    await t.controller.connectChannel('proximity');
    await t.controller.connectChannel('party');
    expect(t.requests).toEqual([
      { url: `${SITE}/api/voice/token`, authorization: 'Bearer access-1', body: { channel: 'proximity' } },
      { url: `${SITE}/api/voice/token`, authorization: 'Bearer access-1', body: { channel: 'party' } },
    ]);
    const proximity = t.room('proximity');
    expect(proximity.options).toEqual({
      adaptiveStream: true,
      dynacast: true,
      stopLocalTrackOnUnpublish: false,
      webAudioMix: true,
      audioCaptureDefaults: { deviceId: 'mic-2' },
    });
    expect(proximity.connectedWith).toEqual({ serverUrl: 'wss://voice.test', participantToken: 'pt-proximity', autoSubscribe: false });
    expect(t.room('party').connectedWith?.autoSubscribe).toBe(true);
    expect(proximity.switches).toEqual([['audiooutput', 'spk-3']]);
    expect(proximity.micCalls).toEqual([false]);
    expect([...t.controller.getSnapshot().connected]).toEqual(['proximity', 'party']);
    expect(t.state.errorLine).toBeNull();
  });

  it('auto-connect and a click at the same time open one room', async () => {
    const t = setup();
    const auto = t.controller.autoConnectChannels({ proximity: { autoConnect: true }, party: { autoConnect: false } });
    const click = t.controller.toggleChannel('proximity');
    await Promise.all([auto, click]);
    expect(t.fetch).toHaveBeenCalledTimes(1);
    expect(t.rooms.rooms).toHaveLength(1);
    expect([...t.controller.getSnapshot().connected]).toEqual(['proximity']);
    await t.controller.connectChannel('proximity');
    expect(t.rooms.rooms).toHaveLength(1);
  });

  it('signed out: no request, the not-signed-in text', async () => {
    const t = setup({ token: null });
    await t.controller.connectChannel('party');
    expect(t.fetch).not.toHaveBeenCalled();
    expect(t.state.errorLine).toBe('Sign in with Steam first');
  });

  it.each([
    ['403 party required, manual', 403, { error: 'PARTY_REQUIRED' }, false, 'Could not connect voice'],
    ['403 party required, auto', 403, { error: 'PARTY_REQUIRED' }, true, null],
    ['500 with an HTML body', 500, '<html>oops</html>', false, 'Voice authorization failed (500)'],
    ['500 on auto-connect', 500, { error: 'X' }, true, 'Voice authorization failed (500)'],
    ['200 without a token', 200, { serverUrl: 'wss://x' }, false, 'Could not connect voice'],
  ])('token refused: %s', async (_name, status, body, auto, text) => {
    const t = setup();
    t.answerWith(() => json(status, body));
    await t.controller.connectChannel('party', { auto });
    expect(t.state.errorLine).toBe(text);
    expect(t.rooms.rooms).toHaveLength(0);
    expect(t.controller.getSnapshot().connected.size).toBe(0);
  });

  it('a 401 renews once and retries once with the new token', async () => {
    const t = setup();
    t.answerWith((_c, authorization) => (authorization === 'Bearer access-2' ? json(200, { serverUrl: 'wss://v', participantToken: 'pt-party' }) : json(401, {})));
    t.host.handleRejection.mockImplementation(async () => {
      t.state.token = 'access-2';
      return true;
    });
    await t.controller.connectChannel('party');
    expect(t.requests.map((r) => r.authorization)).toEqual(['Bearer access-1', 'Bearer access-2']);
    expect(t.controller.getSnapshot().connected.has('party')).toBe(true);
  });

  it('a second 401 after renewal shows the token text; a failed renewal signs out', async () => {
    const t = setup();
    t.answerWith(() => json(401, {}));
    t.host.handleRejection.mockResolvedValue(true);
    await t.controller.connectChannel('party');
    expect(t.fetch).toHaveBeenCalledTimes(2);
    expect(t.state.errorLine).toBe('Voice authorization failed (401)');

    t.host.handleRejection.mockResolvedValue(false);
    await t.controller.connectChannel('party');
    expect(t.host.onSessionExpired).toHaveBeenCalledTimes(1);
    // The application words the sign-out: only it knows whether the stored sign-in could be removed.
    expect(t.state.errorLine).toBeNull();
  });

  it('a room that fails to connect shows the text, leaves no sink and never opens the microphone', async () => {
    const t = setup();
    t.rooms.prepare = (room) => {
      room.connectFailure = new Error('could not establish signal connection');
      room.setHandler = (handler) => {
        room.handler = handler;
        handler({ type: 'track-subscribed', kind: 'audio', trackSid: 'TR1', identity: 'ana', track: new FakeRemoteAudio() });
      };
    };
    await t.controller.connectChannel('party');
    expect(t.state.errorLine).toBe('Could not connect voice');
    expect(document.querySelectorAll('audio')).toHaveLength(0);
    expect(t.rooms.rooms[0].micCalls.includes(true)).toBe(false);
    expect(t.voice.isConnected('party')).toBe(false);
    await t.controller.handleInput({ binding: { device: 'keyboard', code: 'B' }, action: 'pressed' });
    expect(t.state.errorLine).toBe('Party voice is not connected');
    expect(t.rooms.rooms[0].micCalls.includes(true)).toBe(false);
  });

  it('Disconnect on the party card leaves both rooms', async () => {
    const t = setup();
    await t.controller.connectChannel('proximity');
    await t.controller.connectChannel('party');
    await t.controller.toggleChannel('party');
    expect(t.rooms.rooms.every((r) => r.disconnected)).toBe(true);
    expect(t.controller.getSnapshot().connected.size).toBe(0);
  });

  it('a disconnect while a room is being joined leaves that room too, silently', async () => {
    const t = setup();
    let release!: () => void;
    t.answerWith(() => json(200, { serverUrl: 'wss://v', participantToken: 'pt-party' }));
    t.fetch.mockImplementationOnce(
      () => new Promise<Response>((resolve) => (release = () => resolve(json(200, { serverUrl: 'wss://v', participantToken: 'pt-party' })))),
    );
    const joining = t.controller.connectChannel('party');
    await settle();
    await t.voice.disconnect();
    release();
    await joining;
    expect(t.rooms.rooms).toHaveLength(0);
    expect(t.voice.isConnected('party')).toBe(false);
    expect(t.state.errorLine).toBeNull();
    await t.controller.connectChannel('party');
    expect(t.voice.isConnected('party')).toBe(true);
  });

  it('the service dropping a room removes the channel and ends its talking', async () => {
    const t = setup();
    await t.controller.connectChannel('proximity');
    await t.controller.handleInput({ binding: { device: 'keyboard', code: 'V' }, action: 'pressed' });
    expect(t.controller.getSnapshot().talking).toBe('proximity');
    t.room('proximity').emit({ type: 'disconnected' });
    expect(t.controller.getSnapshot()).toMatchObject({ talking: null, connected: new Set() });
  });

  it('a chosen device switches every connected room; clearing switches nothing', async () => {
    const t = setup();
    await t.controller.connectChannel('proximity');
    await t.controller.connectChannel('party');
    setPreferredDevice('audioinput', 'usb-mic');
    clearPreferredDevice('audiooutput');
    await settle();
    expect(t.room('proximity').switches).toEqual([['audioinput', 'usb-mic']]);
    expect(t.room('party').switches).toEqual([['audioinput', 'usb-mic']]);
    expect(storage.getItem(PREFERRED_DEVICE_KEYS.audioinput)).toBe('usb-mic');
    await t.voice.disconnect();
    setPreferredDevice('audioinput', 'other');
    expect(t.room('party').switches).toHaveLength(1);
  });
});

describe('gain packets', () => {
  it.each([
    ['from the service', GAIN_TOPIC, true, 0.6],
    ['from another participant', GAIN_TOPIC, false, 0],
    ['of another topic', 'chat', true, 0],
  ])('a packet %s', async (_name, topic, fromServer, volume) => {
    const t = setup();
    await t.controller.connectChannel('proximity');
    const track = new FakeRemoteAudio();
    const room = t.room('proximity');
    room.emit({ type: 'track-subscribed', kind: 'audio', trackSid: 'TR1', identity: 'ana', track });
    room.emit({ type: 'data', payload: bytes({ ana: 0.6 }), topic, fromServer });
    expect(track.volume).toBe(volume);
  });
});

describe('push-to-talk', () => {
  const V = { device: 'keyboard' as const, code: 'V' };
  const B = { device: 'keyboard' as const, code: 'B' };
  async function connected() {
    const t = setup();
    await t.controller.connectChannel('proximity');
    await t.controller.connectChannel('party');
    return t;
  }
  const input = (t: Awaited<ReturnType<typeof connected>>, binding: typeof V, action: 'pressed' | 'released') =>
    t.controller.handleInput({ binding, action });

  it('press opens the microphone, release closes it', async () => {
    const t = await connected();
    await input(t, V, 'pressed');
    expect(t.room('proximity').micEnabled).toBe(true);
    expect(t.voice.transmitState.transmitting).toBe(true);
    expect(t.controller.getSnapshot().talking).toBe('proximity');
    await input(t, V, 'released');
    expect(t.room('proximity').micEnabled).toBe(false);
    expect(t.controller.getSnapshot().talking).toBeNull();
    expect(t.voice.transmitState).toEqual(INITIAL_PTT_STATE);
  });

  it('a release during set-up mutes when the set-up finishes', async () => {
    const t = await connected();
    const room = t.room('proximity');
    room.holdMicGate();
    const pressing = input(t, V, 'pressed');
    await settle();
    await input(t, V, 'released');
    room.openMicGate();
    await pressing;
    await settle();
    expect(room.micEnabled).toBe(false);
    expect(t.controller.getSnapshot().talking).toBeNull();
    expect(t.voice.transmitState.transmitting).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a press on the other channel during set-up leaves only that one open', async () => {
    const t = await connected();
    t.room('proximity').holdMicGate();
    const first = input(t, V, 'pressed');
    await settle();
    await input(t, B, 'pressed');
    t.room('proximity').openMicGate();
    await first;
    await settle();
    expect([t.room('proximity').micEnabled, t.room('party').micEnabled]).toEqual([false, true]);
    expect(t.controller.getSnapshot().talking).toBe('party');
  });

  it('a slow mute that ends after a new press leaves the new press talking', async () => {
    const t = await connected();
    await input(t, B, 'pressed');
    t.room('party').holdNextMicOff();
    const muting = t.voice.muteAll();
    await input(t, B, 'released');
    await input(t, V, 'pressed');
    t.room('party').openOffGate();
    await muting;
    expect(t.room('proximity').micEnabled).toBe(true);
    expect(t.controller.getSnapshot().talking).toBe('proximity');
  });

  it('party wins while both are held; releasing it hands back to proximity', async () => {
    const t = await connected();
    await input(t, V, 'pressed');
    await input(t, B, 'pressed');
    expect([t.room('proximity').micEnabled, t.room('party').micEnabled]).toEqual([false, true]);
    await input(t, B, 'released');
    expect([t.room('proximity').micEnabled, t.room('party').micEnabled]).toEqual([true, false]);
    expect(t.controller.getSnapshot().talking).toBe('proximity');
    await input(t, V, 'released');
    expect([t.room('proximity').micEnabled, t.room('party').micEnabled]).toEqual([false, false]);
  });

  it('a missed release is caught by the watchdog after 30 s', async () => {
    const t = await connected();
    await input(t, V, 'pressed');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(t.room('proximity').micEnabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.room('proximity').micEnabled).toBe(false);
    expect(t.controller.getSnapshot().talking).toBeNull();
  });

  it('heartbeats of the held binding keep a two-minute hold open; others do not', async () => {
    const t = await connected();
    await input(t, V, 'pressed');
    for (let s = 5; s <= 120; s += 5) {
      await vi.advanceTimersByTimeAsync(5_000);
      t.controller.handleHeartbeat({ id: 'VK_86' });
      t.controller.handleHeartbeat({ id: 'VK_81' });
    }
    expect(t.room('proximity').micEnabled).toBe(true);
    for (let s = 5; s < 30; s += 5) {
      await vi.advanceTimersByTimeAsync(5_000);
      t.controller.handleHeartbeat({ id: 'Mouse4' });
    }
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.room('proximity').micEnabled).toBe(false);
  });

  it('the manual mute toggle closes and then keeps closed until the next press', async () => {
    const t = setup({ bindings: { ...defaultHotkeyBindings(), muteToggle: { device: 'mouse', code: 'Mouse5' } } });
    await t.controller.connectChannel('proximity');
    const M5 = { device: 'mouse' as const, code: 'Mouse5' };
    await t.controller.handleInput({ binding: V, action: 'pressed' });
    await t.controller.handleInput({ binding: M5, action: 'pressed' });
    expect(t.room('proximity').micEnabled).toBe(false);
    await t.controller.handleInput({ binding: V, action: 'released' });
    await t.controller.handleInput({ binding: V, action: 'pressed' });
    expect(t.room('proximity').micEnabled).toBe(false);
    await t.controller.handleInput({ binding: M5, action: 'pressed' });
    expect(t.controller.getSnapshot().manuallyMuted).toBe(false);
    expect(t.room('proximity').micEnabled).toBe(false);
    await t.controller.handleInput({ binding: V, action: 'released' });
    await t.controller.handleInput({ binding: V, action: 'pressed' });
    expect(t.room('proximity').micEnabled).toBe(true);
  });

  it('taking over new bindings stores them, closes the microphone and forgets held inputs', async () => {
    const t = await connected();
    await input(t, B, 'pressed');
    const next = { ...defaultHotkeyBindings(), proximity: B, party: null };
    t.state.errorLine = 'old';
    expect(t.controller.takeOverBindings(next)).toBe(true);
    await settle();
    expect(JSON.parse(storage.getItem(HOTKEY_STORAGE_KEY) as string).proximity).toEqual(B);
    expect(t.state.errorLine).toBeNull();
    expect(t.room('party').micEnabled).toBe(false);
    await input(t, B, 'released');
    await input(t, B, 'pressed');
    expect(t.controller.getSnapshot().talking).toBe('proximity');

    storage.failWrites = true;
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(t.controller.takeOverBindings(defaultHotkeyBindings())).toBe(false);
    expect(err).toHaveBeenCalled();
    expect(t.controller.getSnapshot().bindings.proximity).toEqual(B);
  });
});

describe('native and page events', () => {
  let native: FakeNative;
  beforeEach(() => {
    native = createFakeNative('main');
    useNative(native);
  });

  async function started() {
    const t = setup();
    const stop = t.controller.start();
    await settle();
    await t.controller.connectChannel('proximity');
    await t.controller.connectChannel('party');
    return { ...t, stop };
  }

  it.each([
    ['ptt://force-mute', (n: FakeNative) => n.deliver('ptt://force-mute', null)],
    ['focus loss', () => window.dispatchEvent(new Event('blur'))],
    ['page hide', () => window.dispatchEvent(new Event('pagehide'))],
  ])('%s closes the microphone', async (_name, trigger) => {
    const t = await started();
    native.deliver('ptt://mouse', { button: 'Mouse4', state: 'pressed' });
    native.deliver('ptt://keyboard', { key: 'VK_86', state: 'pressed' });
    await settle();
    expect(t.room('proximity').micEnabled).toBe(true);
    trigger(native);
    await settle();
    expect(t.room('proximity').micEnabled).toBe(false);
    expect(t.controller.getSnapshot().talking).toBeNull();
    t.stop();
  });

  it('native errors name the observer that failed', async () => {
    const t = await started();
    native.deliver('ptt://native-error', 'KEYBOARD_OBSERVER_START_FAILED');
    expect(t.state.errorLine).toBe('Keyboard observer could not start');
    native.deliver('ptt://native-error', 'MOUSE_OBSERVER_START_FAILED');
    expect(t.state.errorLine).toBe('Mouse 4/5 observer could not start');
    t.stop();
  });

  it('stopping removes every listener and leaves the rooms', async () => {
    const t = await started();
    t.stop();
    await settle();
    for (const event of ['ptt://keyboard', 'ptt://mouse', 'ptt://heartbeat', 'ptt://force-mute', 'ptt://native-error']) {
      expect(native.listenerCount(event)).toBe(0);
    }
    expect(t.rooms.rooms.every((r) => r.disconnected)).toBe(true);
  });
});

describe('proximity stall', () => {
  it('a track published but not subscribed for 20 s stalls; subscribing it clears', async () => {
    const t = setup();
    t.rooms.prepare = (room) => (room.publications = [{ trackSid: 'TR-old', kind: 'audio', isSubscribed: false }]);
    await t.controller.connectChannel('proximity');
    const room = t.room('proximity');
    room.emit({ type: 'track-published', publication: { trackSid: 'TR-new', kind: 'audio', isSubscribed: false } });
    room.emit({ type: 'track-published', publication: { trackSid: 'TR-video', kind: 'video', isSubscribed: false } });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.controller.getSnapshot().proximityHealth).toBe('subscription-stalled');
    room.emit({ type: 'track-subscribed', kind: 'audio', trackSid: 'TR-old', identity: 'a', track: new FakeRemoteAudio() });
    expect(t.controller.getSnapshot().proximityHealth).toBe('subscription-stalled');
    room.emit({ type: 'track-unpublished', trackSid: 'TR-new' });
    expect(t.controller.getSnapshot().proximityHealth).toBe('ok');
  });

  it.each([
    ['leaving with Disconnect', (t: ReturnType<typeof setup>) => t.controller.toggleChannel('proximity')],
    ['the room dropping', async (t: ReturnType<typeof setup>) => void (await t.room('proximity').disconnect())],
  ])('%s resets the health the page shows, so the next stall shows again', async (_name, leave) => {
    const t = setup();
    t.rooms.prepare = (room) => (room.publications = [{ trackSid: 'TR-1', kind: 'audio', isSubscribed: false }]);
    await t.controller.connectChannel('proximity');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.controller.getSnapshot().proximityHealth).toBe('subscription-stalled');

    await leave(t);
    await settle();
    expect(t.controller.getSnapshot().proximityHealth).toBe('ok');

    const seen: string[] = [];
    t.controller.subscribe(() => seen.push(t.controller.getSnapshot().proximityHealth));
    await t.controller.connectChannel('proximity');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.controller.getSnapshot().proximityHealth).toBe('subscription-stalled');
    expect(seen).toContain('subscription-stalled');
  });

  it('the stall text follows the language and clears only itself', () => {
    const stalled = errorLineForHealth('subscription-stalled', { key: 'companion.connectFailed' });
    expect(stalled && errorLineText(stalled, 'th')).toBe(PROXIMITY_STALL_TEXT.th);
    expect(stalled && errorLineText(stalled, 'en')).toBe(PROXIMITY_STALL_TEXT.en);
    expect(errorLineForHealth('ok', stalled)).toBeNull();
    const other = { key: 'companion.connectFailed' } as const;
    expect(errorLineForHealth('ok', other)).toBe(other);
    expect(errorLineForHealth('ok', null)).toBeNull();
  });
});

describe('error lines', () => {
  // Each line is worded in the language it is shown in, its values too.
  it.each([
    [new Error('VOICE_TOKEN_FAILED:401'), 'Voice authorization failed (401)', 'ขอสิทธิ์ใช้งานเสียงไม่สำเร็จ (401)'],
    [new Error('VOICE_NOT_CONNECTED:party'), 'Party voice is not connected', 'เสียง ปาร์ตี้ ยังไม่เชื่อมต่อ'],
    [new Error('VOICE_NOT_CONNECTED:other'), 'Proximity voice is not connected', 'เสียง เสียงตามระยะ ยังไม่เชื่อมต่อ'],
    [new Error('COMPANION_NOT_PAIRED'), 'Sign in with Steam first', 'กรุณาเข้าสู่ระบบด้วย Steam ก่อน'],
    [new Error('boom'), 'Voice shortcut failed', 'การใช้ปุ่มเสียงล้มเหลว'],
    ['VOICE_TOKEN_FAILED:401', 'Voice shortcut failed', 'การใช้ปุ่มเสียงล้มเหลว'],
  ])('%s', (error, en, th) => {
    const line = voiceErrorLine(error, 'companion.shortcutFailed');
    expect(errorLineText(line, 'en')).toBe(en);
    expect(errorLineText(line, 'th')).toBe(th);
  });
});

describe('voice token request', () => {
  it('gives up after 15 s on a website that never answers, and a new Connect starts a new attempt', async () => {
    const t = setup();
    t.fetch.mockImplementationOnce(() => new Promise<Response>(() => undefined));
    const first = t.controller.connectChannel('proximity');
    await vi.advanceTimersByTimeAsync(14_999);
    expect(t.state.errorLine).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await first;
    expect(t.state.errorLine).toBe('Could not connect voice');
    expect(t.controller.getSnapshot().connected.has('proximity')).toBe(false);

    await t.controller.connectChannel('proximity');
    expect(t.fetch).toHaveBeenCalledTimes(2);
    expect(t.controller.getSnapshot().connected.has('proximity')).toBe(true);
    expect(t.state.errorLine).toBeNull();
  });
});

describe('CompanionVoice', () => {
  it('press on a channel without a room raises the channel code', async () => {
    const voice = new CompanionVoice({
      apiBaseUrl: SITE,
      roomFactory: fakeRoomFactory(),
      onStateChange: () => undefined,
      onDisconnect: () => undefined,
      onProximityHealthChange: () => undefined,
    });
    await expect(voice.press('party')).rejects.toThrow('VOICE_NOT_CONNECTED:party');
    await voice.disconnect();
  });
});
