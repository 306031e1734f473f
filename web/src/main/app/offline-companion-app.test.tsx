// @vitest-environment jsdom
import { StrictMode, act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, useNative, type FakeNative } from '../../bridge/native';
import { fakeRoomFactory } from '../voice/fake-room';
import { OfflineCompanionApp } from './offline-companion-app';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SITE = 'http://localhost:3000';
const TOKENS = { token: 'access-1', expiresInSeconds: 900, refreshToken: 'refresh-1', refreshExpiresInSeconds: 3600 };
const SNAPSHOT = {
  generatedAt: '2026-05-01T12:00:00.000Z',
  refreshAfterSeconds: 10,
  staleAfterSeconds: 30,
  self: { position: null, unavailableReason: 'offline', staleAfterSeconds: 30 },
  party: { members: [] },
  selfStatus: { state: 'offline', observedAt: null, ageSeconds: null, staleAfterSeconds: 30 },
};

type Handler = (init: RequestInit | undefined) => Response | Promise<Response>;

let native: FakeNative;
let root: Root;
let container: HTMLElement;
let routes: Map<string, Handler>;
let requests: Array<{ path: string; init?: RequestInit }>;

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const flush = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
  else await new Promise((r) => setTimeout(r, 0));
});

beforeEach(() => {
  native = createFakeNative('main');
  useNative(native);
  localStorage.clear();
  routes = new Map();
  requests = [];
  vi.stubGlobal('fetch', async (url: string, init?: RequestInit) => {
    const path = url.replace(SITE, '');
    requests.push({ path, init });
    const handler = routes.get(path);
    if (!handler) throw new TypeError('Failed to fetch');
    return handler(init);
  });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  useNative(null);
  vi.unstubAllGlobals();
});

async function mount() {
  await act(async () =>
    root.render(
      <StrictMode>
        <OfflineCompanionApp websiteUrl={SITE} roomFactory={fakeRoomFactory()} renderHotkeys={() => <div className="hotkeys" />} />
      </StrictMode>,
    ),
  );
  await flush();
}

function signedInAtStart() {
  native.answer('load_companion_credential', { token: 'refresh-0', expiresAtMs: 1 });
  routes.set('/api/companion/login/refresh', () => json(200, TOKENS));
}

const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;
const emitted = (event: string) => native.emitted.filter((e) => e.event === event).map((e) => e.payload);
const click = (el: Element | null) => act(async () => void (el as HTMLElement).click());

describe('the offline companion', () => {
  it('starts signed out without asking the website, and broadcasts the voice state', async () => {
    await mount();
    expect(text('.pairing button')).toBe('เข้าสู่ระบบด้วย Steam');
    expect(requests).toEqual([]);
    expect(emitted('overlay://voice-state').at(-1)).toEqual({
      talking: null,
      proximityConnected: false,
      partyConnected: false,
      manuallyMuted: false,
      error: null,
    });
    expect(text('footer')).toContain(`Web API: ${SITE} ·`);
    expect([...container.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['V', 'B']);
  });

  it('signs in through the browser and keeps the refresh token in the store', async () => {
    localStorage.setItem('morrin-halvane:locale:v1', 'en');
    routes.set('/api/companion/login/exchange', () => json(200, TOKENS));
    await mount();
    await click(container.querySelector('.pairing button'));
    expect(native.invokes.find((c) => c.command === 'start_companion_login')?.args).toEqual({
      loginUrl: `${SITE}/api/auth/companion/start`,
    });
    expect(text('.pairing button')).toBe('Waiting for browser…');
    await act(async () => native.deliver('login://code', { code: 'c-1' }));
    await flush();
    expect(requests.map((r) => [r.path, r.init?.body])).toEqual([['/api/companion/login/exchange', '{"code":"c-1"}']]);
    const save = native.invokes.find((c) => c.command === 'save_companion_credential');
    expect(save?.args).toMatchObject({ token: 'refresh-1' });
    expect(text('.pairing button')).toBe('SIGNED IN');
  });

  it('shows the failure of a sign-in that timed out', async () => {
    localStorage.setItem('morrin-halvane:locale:v1', 'en');
    await mount();
    await click(container.querySelector('.pairing button'));
    await act(async () => native.deliver('login://failed', { reason: 'timeout' }));
    expect(text('.error')).toBe('Sign-in timed out. Try again.');
    expect(text('.pairing button')).toBe('Sign in with Steam');
    expect(emitted('overlay://voice-state').at(-1)).toMatchObject({ error: 'Sign-in timed out. Try again.' });
  });

  it('shows the signed-out state at once when a renewal asked for by the map feed fails', async () => {
    localStorage.setItem('morrin-halvane:locale:v1', 'en');
    signedInAtStart();
    routes.set('/api/map/snapshot', () => json(401, {}));
    routes.set('/api/positions/stream', () => new Response(new ReadableStream({ start() {} }), { status: 200 }));
    await mount();
    expect(text('.pairing button')).toBe('SIGNED IN');

    // The stored refresh token is refused from now on: the renewal fails and clears the credential.
    routes.set('/api/companion/login/refresh', () => json(401, {}));
    await act(async () => native.deliver('game://state', { running: true, focused: true, rect: null }));
    await flush();
    expect(native.invokes.map((c) => c.command)).toContain('clear_companion_credential');
    const button = container.querySelector('.pairing button') as HTMLButtonElement;
    expect(button.textContent).toBe('Sign in with Steam');
    expect(button.disabled).toBe(false);

    // The player can sign in again without a restart.
    await click(button);
    expect(native.invokes.filter((c) => c.command === 'start_companion_login')).toHaveLength(1);
  });

  const MAY_REMAIN =
    "You were signed out, but this device's credential store could not remove your sign-in, so it may remain there. Sign in again to replace it.";
  const connectButton = () => [...container.querySelectorAll('button')].find((b) => b.textContent === 'Connect') ?? null;

  it.each([
    ['the map feed', false, async () => native.deliver('game://state', { running: true, focused: true, rect: null })],
    ['the voice side', false, () => click(connectButton())],
    ['the start', true, async () => undefined],
  ])('a renewal asked for by %s that fails while the store refuses to clear: signed out, and says so', async (_name, atStart, trigger) => {
    localStorage.setItem('morrin-halvane:locale:v1', 'en');
    signedInAtStart();
    routes.set('/api/map/snapshot', () => json(401, {}));
    routes.set('/api/positions/stream', () => new Response(new ReadableStream({ start() {} }), { status: 200 }));
    routes.set('/api/voice/token', () => json(401, {}));
    native.fail('clear_companion_credential', 'credential store delete failed (0x2): the service is gone');
    if (atStart) routes.set('/api/companion/login/refresh', () => json(401, {}));
    await mount();
    if (!atStart) {
      expect(text('.pairing button')).toBe('SIGNED IN');
      routes.set('/api/companion/login/refresh', () => json(401, {}));
      await act(trigger);
      await flush();
    }
    expect(native.invokes.map((c) => c.command)).toContain('clear_companion_credential');
    const button = container.querySelector('.pairing button') as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(['Sign in with Steam', false]);
    expect(text('.error')).toBe(MAY_REMAIN);
    expect(emitted('overlay://voice-state').at(-1)).toMatchObject({ error: MAY_REMAIN });

    // Connect says what to do, and the sign-in button does it.
    await click(connectButton());
    expect(text('.error')).toBe('Sign in with Steam first');
    await click(button);
    expect(native.invokes.filter((c) => c.command === 'start_companion_login')).toHaveLength(1);
    expect(text('.error')).toBeNull();
  });

  it('a renewal asked for by the voice side that fails signs out with the session-expired line', async () => {
    localStorage.setItem('morrin-halvane:locale:v1', 'en');
    signedInAtStart();
    routes.set('/api/voice/token', () => json(401, {}));
    await mount();
    routes.set('/api/companion/login/refresh', () => json(401, {}));
    await click(connectButton());
    await flush();
    const button = container.querySelector('.pairing button') as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(['Sign in with Steam', false]);
    expect(text('.error')).toBe('Your session expired. Sign in again.');
  });

  it.each([
    ['a catalogue text', false, 'กรุณาเข้าสู่ระบบด้วย Steam ก่อน', 'Sign in with Steam first'],
    ['a text with a value', true, 'ขอสิทธิ์ใช้งานเสียงไม่สำเร็จ (500)', 'Voice authorization failed (500)'],
  ])('the error line follows a change of language: %s', async (_name, signedIn, thai, english) => {
    if (signedIn) signedInAtStart();
    routes.set('/api/voice/token', () => json(500, {}));
    await mount();
    await click(container.querySelector('.channel button'));
    await flush();
    expect(text('.error')).toBe(thai);

    await click(container.querySelector('.settings-link'));
    expect(text('.error')).toBe(thai);
    const select = container.querySelector('#settings-language') as HTMLSelectElement;
    await act(async () => {
      select.value = 'en';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(text('.error')).toBe(english);
    expect(emitted('overlay://voice-state').at(-1)).toMatchObject({ error: english });
    await click(container.querySelector('.back-link'));
    expect(text('.error')).toBe(english);
  });

  it('feeds the map and live state while the game has the focus', async () => {
    native.answer('load_companion_credential', { token: 'refresh-0', expiresAtMs: 1 });
    routes.set('/api/companion/login/refresh', () => json(200, TOKENS));
    routes.set('/api/map/snapshot', () => json(200, SNAPSHOT));
    routes.set('/api/positions/stream', () => new Response(new ReadableStream({ start() {} }), { status: 200 }));
    await mount();
    expect(requests.map((r) => r.path)).toEqual(['/api/companion/login/refresh']);

    await act(async () => native.deliver('game://state', { running: true, focused: true, rect: null }));
    await flush();
    expect(container.querySelector('.game-badge')?.className).toBe('game-badge live');
    const snap = requests.filter((r) => r.path === '/api/map/snapshot');
    expect(snap.length).toBeGreaterThanOrEqual(1);
    expect((snap[0].init?.headers as Record<string, string>).authorization).toBe('Bearer access-1');
    expect(emitted('overlay://map-state').length).toBeGreaterThanOrEqual(1);
    expect(emitted('overlay://live-state').at(-1)).toEqual({
      selfStatus: SNAPSHOT.selfStatus,
      mapPosition: expect.objectContaining({ position: null, unavailableReason: 'offline' }),
    });

    // Losing the focus with the map closed stops the feed: its requests are aborted.
    await act(async () => native.deliver('game://state', { running: true, focused: false }));
    await flush();
    expect(container.querySelector('.game-badge')?.textContent).toBe('ตรวจพบเกม · ไม่ได้โฟกัส');
    const stream = requests.filter((r) => r.path === '/api/positions/stream').at(-1);
    expect(stream?.init?.signal?.aborted).toBe(true);
  });

  it('shows the transmitting channel on its card, the dot and the status line', async () => {
    localStorage.setItem('morrin-halvane:locale:v1', 'en');
    signedInAtStart();
    routes.set('/api/voice/token', () => json(200, { serverUrl: 'ws://localhost:7880', participantToken: 'p' }));
    await mount();
    await click(container.querySelector('article[data-channel="proximity"] button'));
    await flush();
    expect(text('article[data-channel="proximity"] button')).toBe('Disconnect');
    await act(async () => native.deliver('ptt://keyboard', { key: 'VK_86', state: 'pressed' }));
    await flush();
    expect(container.querySelector('article[data-channel="proximity"]')?.className).toBe('channel active');
    expect(container.querySelector('.pulse')?.className).toBe('pulse live');
    expect(text('.status strong')).toBe('Transmitting to Proximity');
    expect(emitted('overlay://voice-state').at(-1)).toEqual({
      talking: 'proximity',
      proximityConnected: true,
      partyConnected: false,
      manuallyMuted: false,
      error: null,
    });
    await act(async () => native.deliver('ptt://keyboard', { key: 'VK_86', state: 'released' }));
    await flush();
    expect(text('.status strong')).toBe('Microphone muted');
  });

  it('stops the feed and sends nothing more once unmounted', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      signedInAtStart();
      routes.set('/api/map/snapshot', () => json(200, SNAPSHOT));
      routes.set('/api/positions/stream', () => Promise.reject(new TypeError('refused')));
      await mount();
      await act(async () => native.deliver('game://state', { running: true, focused: true }));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(25_000);
      });
      expect(requests.filter((r) => r.path === '/api/map/snapshot').length).toBeGreaterThanOrEqual(3);
      await act(async () => root.unmount());
      const count = requests.length;
      await vi.advanceTimersByTimeAsync(120_000);
      expect(requests.length).toBe(count);
    } finally {
      vi.useRealTimers();
      root = createRoot(container);
    }
  });

  it('leaves no listener behind after unmounting in strict mode', async () => {
    await mount();
    const events = ['game://state', 'map://state', 'login://code', 'login://failed', 'ptt://keyboard', 'ptt://mouse'];
    for (const e of events) expect(native.listenerCount(e), e).toBe(1);
    await act(async () => root.unmount());
    for (const e of events) expect(native.listenerCount(e), e).toBe(0);
    root = createRoot(container);
  });

  it('opens the settings view, runs the update check and switches the language at once', async () => {
    native.answer('update_check', { currentVersion: '0.1.6', available: null });
    native.answer('autostart_get', true);
    document.documentElement.lang = 'en';  // as the page's document comes
    await mount();
    expect(document.documentElement.dataset.interfaceLanguage).toBe('th');
    await click(container.querySelector('.settings-link'));
    await flush();
    expect(container.querySelector('main')?.className).toBe('settings');
    expect(native.invokes.map((c) => c.command)).toEqual(expect.arrayContaining(['update_check', 'autostart_get']));
    expect(text('main.settings')).toContain('เวอร์ชัน 0.1.6');
    expect((container.querySelector('input[name="start-with-system"]') as HTMLInputElement).checked).toBe(true);

    const select = container.querySelector('#settings-language') as HTMLSelectElement;
    await act(async () => {
      select.value = 'en';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(text('h1')).toBe('Companion settings');
    expect(text('main.settings')).toContain("You're up to date");
    expect(localStorage.getItem('morrin-halvane:locale:v1')).toBe('en');
    expect(document.documentElement.dataset.interfaceLanguage).toBe('en');
    expect(document.documentElement.lang).toBe('en');

    await click(container.querySelector('.back-link'));
    expect(text('h1')).toBe('Voice companion');
  });

  it('flips the start-with-system box back when the change is refused', async () => {
    native.fail('autostart_set', 'denied');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await mount();
    await click(container.querySelector('.settings-link'));
    await flush();
    const box = container.querySelector('input[name="start-with-system"]') as HTMLInputElement;
    await click(box);
    await flush();
    expect(box.checked).toBe(false);
    expect(native.invokes.filter((c) => c.command === 'autostart_set').map((c) => c.args)).toEqual([{ enabled: true }]);
  });
});
