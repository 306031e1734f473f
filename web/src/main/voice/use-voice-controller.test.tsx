// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, useNative, type FakeNative } from '../../bridge/native';
import type { Language } from '../../shared/runtime';
import { errorLineText, type ErrorLine } from '../error-line';
import { MemoryStorage } from '../../test-support/memory-storage';
import { fakeRoomFactory, FakeRemoteAudio } from './fake-room';
import { useProximityStallMessage, useVoiceController } from './use-voice-controller';
import type { VoiceController } from './voice-controller';
import { PROXIMITY_STALL_TEXT } from './voice-errors';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let native: FakeNative;
let container: HTMLDivElement;
let root: Root;
let rooms: ReturnType<typeof fakeRoomFactory>;
let controller: VoiceController;
let setLanguage: (l: Language) => void;

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('localStorage', new MemoryStorage());
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(JSON.stringify({ serverUrl: 'wss://v', participantToken: 'pt' }), { status: 200 })),
  );
  native = createFakeNative('main');
  useNative(native);
  rooms = fakeRoomFactory();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  useNative(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function Page() {
  const [language, changeLanguage] = useState<Language>('en');
  const [errorLine, setErrorLine] = useState<ErrorLine | null>(null);
  setLanguage = changeLanguage;
  const voice = useVoiceController(
    {
      getAccessToken: () => `token-${language}`,
      handleRejection: async () => false,
      onSessionExpired: () => undefined,
      setErrorLine,
    },
    { apiBaseUrl: 'http://site.test', roomFactory: rooms },
  );
  controller = voice.controller;
  useProximityStallMessage(voice.state.proximityHealth, language, setErrorLine);
  return (
    <div>
      <span id="connected">{[...voice.state.connected].join(',')}</span>
      <span id="talking">{voice.state.talking ?? ''}</span>
      <span id="error">{errorLine ? errorLineText(errorLine, language) : ''}</span>
    </div>
  );
}

const text = (id: string) => container.querySelector(`#${id}`)?.textContent;

describe('voice controller in React', () => {
  it('renders its state, follows the latest host, and shows the stall message in the current language', async () => {
    await act(async () => root.render(<Page />));
    await act(async () => setLanguage('th'));
    await act(async () => controller.connectChannel('proximity'));
    expect(text('connected')).toBe('proximity');
    expect(vi.mocked(fetch).mock.calls[0][1]?.headers).toMatchObject({ authorization: 'Bearer token-th' });

    const room = rooms.rooms[0];
    await act(async () => room.emit({ type: 'track-published', publication: { trackSid: 'T1', kind: 'audio', isSubscribed: false } }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(20_000)));
    expect(text('error')).toBe(PROXIMITY_STALL_TEXT.th);
    await act(async () => setLanguage('en'));
    expect(text('error')).toBe(PROXIMITY_STALL_TEXT.en);
    await act(async () => room.emit({ type: 'track-subscribed', kind: 'audio', trackSid: 'T1', identity: 'a', track: new FakeRemoteAudio() }));
    expect(text('error')).toBe('');

    await act(async () => native.deliver('ptt://keyboard', { key: 'VK_86', state: 'pressed' }));
    expect(text('talking')).toBe('proximity');
    await act(async () => native.deliver('ptt://keyboard', { key: 'VK_86', state: 'released' }));
    expect(text('talking')).toBe('');
  });

  it('unmounting removes the listeners and leaves the rooms', async () => {
    await act(async () => root.render(<Page />));
    await act(async () => controller.connectChannel('party'));
    expect(native.listenerCount('ptt://keyboard')).toBe(1);
    await act(async () => root.unmount());
    expect(native.listenerCount('ptt://keyboard')).toBe(0);
    expect(native.listenerCount('ptt://force-mute')).toBe(0);
    expect(rooms.rooms[0].disconnected).toBe(true);
  });
});
