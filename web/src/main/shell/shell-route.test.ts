// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../test-support/memory-storage';
import {
  BANNER_TEXT,
  BINDINGS_STORAGE_KEY,
  buildWebAppUrl,
  decideShellRoute,
  insertBanner,
  probeWebsite,
  readStoredBindings,
  resolveWebBaseUrl,
  startShellPage,
  takeUnreachableMark,
  WEBSITE_UNREACHABLE_FRAGMENT,
  type ShellStartDeps,
} from './shell-route';

describe('resolveWebBaseUrl', () => {
  it.each([
    [undefined, 'http://localhost:3000'],
    ['', 'http://localhost:3000'],
    ['   \t', 'http://localhost:3000'],
    ['https://morrin.example', 'https://morrin.example'],
    ['  https://morrin.example/  ', 'https://morrin.example'],
    ['https://morrin.example//', 'https://morrin.example/'],
    ['https://morrin.example:8443', 'https://morrin.example:8443'],
  ])('%j -> %s', (configured, want) => expect(resolveWebBaseUrl(configured)).toBe(want));
});

describe('readStoredBindings', () => {
  const stored = (value: string | null) => {
    const s = new MemoryStorage();
    if (value !== null) s.setItem(BINDINGS_STORAGE_KEY, value);
    return s;
  };
  it.each([
    ['missing', stored(null), null],
    ['empty', stored(''), null],
    ['the text null', stored('null'), null],
    ['a record', stored('{"proximity":"V"}'), '{"proximity":"V"}'],
    ['no storage', null, null],
  ])('%s', (_name, storage, want) => expect(readStoredBindings(storage)).toBe(want));

  it('counts a throwing storage as absent', () => {
    const s = stored('{"a":1}');
    s.failReads = true;
    expect(readStoredBindings(s)).toBeNull();
  });
});

describe('buildWebAppUrl', () => {
  it.each([
    ['https://w.example', null, 'https://w.example'],
    ['https://w.example/', null, 'https://w.example'],
    [
      'https://w.example/',
      '{"proximity":{"device":"keyboard","code":"V"},"party":"Mouse4"}',
      'https://w.example#companion-bindings=%7B%22proximity%22%3A%7B%22device%22%3A%22keyboard%22%2C%22code%22%3A%22V%22%7D%2C%22party%22%3A%22Mouse4%22%7D',
    ],
    ["https://w.example", "AZaz09-_.!~*'() /#&=ä", "https://w.example#companion-bindings=AZaz09-_.!~*'()%20%2F%23%26%3D%C3%A4"],
  ])('%s with %j', (base, bindings, want) => expect(buildWebAppUrl(base, bindings)).toBe(want));
});

describe('decideShellRoute', () => {
  it.each([
    [{ reachable: true, granted: true }, { kind: 'navigate', url: 'https://w.example#companion-bindings=%7B%7D' }],
    [{ reachable: true, granted: false }, { kind: 'fallback', reason: 'grant-refused' }],
    [{ reachable: false, granted: true }, { kind: 'fallback', reason: 'unreachable' }],
    [{ reachable: false, granted: false }, { kind: 'fallback', reason: 'unreachable' }],
  ])('%j', (outcome, want) => expect(decideShellRoute('https://w.example/', '{}', outcome)).toEqual(want));
});

function deps(over: Partial<ShellStartDeps> = {}) {
  const storage = new MemoryStorage();
  const calls: string[] = [];
  const d: ShellStartDeps = {
    websiteFailedToLoad: () => false,
    baseUrl: () => 'https://w.example',
    probe: vi.fn(async (url: string) => void calls.push(`probe ${url}`)),
    grant: vi.fn(async (url: string) => void calls.push(`grant ${url}`)),
    storage: () => storage,
    navigate: vi.fn((url: string) => void calls.push(`navigate ${url}`)),
    showOfflineCompanion: vi.fn((reason) => void calls.push(`offline ${reason}`)),
    ...over,
  };
  return { d, calls, storage };
}

describe('startShellPage', () => {
  it('probes, grants, then navigates with the stored bindings', async () => {
    const { d, calls, storage } = deps();
    storage.setItem(BINDINGS_STORAGE_KEY, '{"map":"M"}');
    await startShellPage(d);
    expect(calls).toEqual([
      'probe https://w.example',
      'grant https://w.example',
      'navigate https://w.example#companion-bindings=%7B%22map%22%3A%22M%22%7D',
    ]);
  });

  it('sends no grant when the website is down', async () => {
    const { d, calls } = deps({ probe: async () => Promise.reject(new TypeError('Failed to fetch')) });
    expect(await startShellPage(d)).toEqual({ kind: 'fallback', reason: 'unreachable' });
    expect(calls).toEqual(['offline unreachable']);
  });

  it('shows grant-refused when the grant is rejected', async () => {
    const { d, calls } = deps({ grant: async () => Promise.reject('WEB_ORIGIN_ALREADY_GRANTED') });
    await startShellPage(d);
    expect(calls).toEqual(['probe https://w.example', 'offline grant-refused']);
  });

  it('navigates without a fragment when the storage cannot be read', async () => {
    const { d, calls, storage } = deps();
    storage.setItem(BINDINGS_STORAGE_KEY, '{"map":"M"}');
    storage.failReads = true;
    await startShellPage(d);
    expect(calls.at(-1)).toBe('navigate https://w.example');
  });

  it('shows the offline companion at once, asking nothing, when the website did not load in the window', async () => {
    const { d, calls } = deps({ websiteFailedToLoad: () => true });
    expect(await startShellPage(d)).toEqual({ kind: 'fallback', reason: 'unreachable' });
    expect(calls).toEqual(['offline unreachable']);
  });

  it.each([
    ['the mark', { websiteFailedToLoad: () => { throw new Error('boom'); } }],
    ['the base', { baseUrl: () => { throw new Error('boom'); } }],
    ['the storage', { storage: () => { throw new Error('boom'); } }],
    ['the navigation', { navigate: () => { throw new Error('boom'); } }],
  ])('falls back to unreachable when %s throws', async (_name, over) => {
    const { d } = deps(over as Partial<ShellStartDeps>);
    expect(await startShellPage(d)).toEqual({ kind: 'fallback', reason: 'unreachable' });
    expect(d.showOfflineCompanion).toHaveBeenCalledTimes(1);
    expect(d.showOfflineCompanion).toHaveBeenCalledWith('unreachable');
  });
});

describe('takeUnreachableMark', () => {
  it.each([
    ['the mark', `#${WEBSITE_UNREACHABLE_FRAGMENT}`, true],
    ['no fragment', '', false],
    ['another fragment', '#companion-bindings=%7B%7D', false],
    ['the mark with more', `#${WEBSITE_UNREACHABLE_FRAGMENT}-and-more`, false],
  ])('%s', (_name, hash, want) => {
    const replaceState = vi.fn();
    const taken = takeUnreachableMark({ hash, pathname: '/index.html', search: '?a=1' }, { replaceState, state: { s: 1 } });
    expect(taken).toBe(want);
    if (want) expect(replaceState).toHaveBeenCalledWith({ s: 1 }, '', '/index.html?a=1');
    else expect(replaceState).not.toHaveBeenCalled();
  });
});

describe('insertBanner', () => {
  it.each(Object.entries(BANNER_TEXT))('puts the %s banner right before the root', (reason, text) => {
    document.body.innerHTML = '<div id="root"></div>';
    const root = document.getElementById('root') as HTMLElement;
    const banner = insertBanner(document, root, reason as keyof typeof BANNER_TEXT);
    expect(banner.nextElementSibling).toBe(root);
    expect(banner.getAttribute('role')).toBe('status');
    expect(banner.textContent).toBe(text);
    expect(banner.style.padding).toBe('8px 12px');
    expect(banner.style.fontSize).toBe('12px');
  });
});

describe('probeWebsite', () => {
  it('asks without cache and accepts an opaque answer', async () => {
    const fetch = vi.fn(async () => new Response(null, { status: 200 }));
    await probeWebsite('https://w.example', fetch as never);
    expect(fetch).toHaveBeenCalledWith('https://w.example', expect.objectContaining({ mode: 'no-cors', cache: 'no-store' }));
  });

  it('counts a website that never answers as unreachable after 10 s', async () => {
    vi.useFakeTimers();
    try {
      const hanging = (_url: unknown, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      const settled = vi.fn();
      const pending = probeWebsite('https://w.example', hanging as never).then(() => 'answered', () => 'failed').then((r) => (settled(r), r));
      await vi.advanceTimersByTimeAsync(9_999);
      expect(settled).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(await pending).toBe('failed');
    } finally {
      vi.useRealTimers();
    }
  });
});
