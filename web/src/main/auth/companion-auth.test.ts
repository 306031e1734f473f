import { describe, expect, it, vi } from 'vitest';
import type { CompanionCredential } from '../../bridge/native';
import {
  CompanionAuth,
  CompanionAuthApiError,
  postCompanionAuth,
  type CompanionAuthDeps,
  type CompanionTokenResponse,
} from './companion-auth';
import { createSignInFlow, type SignInStatus } from './sign-in-flow';

const GOOD: CompanionTokenResponse = {
  token: 'access-1',
  expiresInSeconds: 900,
  refreshToken: 'refresh-2',
  refreshExpiresInSeconds: 2592000.0005,
};

const answer = (status: number, body: string) => async () =>
  new Response(body, { status, headers: { 'content-type': 'application/json' } });

describe('postCompanionAuth', () => {
  it.each([
    { name: 'no connection', fetch: async () => Promise.reject(new TypeError('Failed to fetch')), kind: 'network', message: 'network request failed' },
    { name: 'status 500', fetch: answer(500, '{}'), kind: 'server', message: 'request failed with status 500' },
    { name: 'status 401 with good body', fetch: answer(401, JSON.stringify(GOOD)), kind: 'server', message: 'request failed with status 401' },
    { name: 'HTML', fetch: answer(200, '<html>hi</html>'), kind: 'malformed', message: 'response body was not valid JSON' },
    { name: 'missing refreshExpiresInSeconds', fetch: answer(200, JSON.stringify({ ...GOOD, refreshExpiresInSeconds: undefined })), kind: 'malformed', message: 'response body had an unexpected shape' },
    { name: 'expiresInSeconds as text', fetch: answer(200, JSON.stringify({ ...GOOD, expiresInSeconds: '900' })), kind: 'malformed', message: 'response body had an unexpected shape' },
    { name: 'an array', fetch: answer(200, '[]'), kind: 'malformed', message: 'response body had an unexpected shape' },
    { name: 'null', fetch: answer(200, 'null'), kind: 'malformed', message: 'response body had an unexpected shape' },
  ])('$name -> $kind', async ({ fetch, kind, message }) => {
    const error = await postCompanionAuth('http://w/api/x', {}, fetch as typeof globalThis.fetch).catch((e) => e);
    expect(error).toBeInstanceOf(CompanionAuthApiError);
    expect(error).toMatchObject({ name: 'CompanionAuthApiError', kind, message });
  });

  it('posts JSON without credentials and returns the answer', async () => {
    const fetch = vi.fn(answer(200, JSON.stringify({ ...GOOD, extra: 1 })));
    const got = await postCompanionAuth('http://w/api/companion/login/refresh', { refreshToken: 'r' }, fetch as never);
    expect(got.token).toBe('access-1');
    expect(fetch).toHaveBeenCalledWith('http://w/api/companion/login/refresh', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{"refreshToken":"r"}',
      signal: expect.any(AbortSignal),
    });
  });

  it('gives up on a website that never answers, as a network failure', async () => {
    vi.useFakeTimers();
    try {
      const hanging = (_url: unknown, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      const pending = postCompanionAuth('http://w/api/x', {}, hanging as never).catch((e) => e);
      await vi.advanceTimersByTimeAsync(15_000);
      expect(await pending).toMatchObject({ kind: 'network', message: 'network request failed' });
    } finally {
      vi.useRealTimers();
    }
  });
});

function fixture(stored: CompanionCredential | null = null, over: Partial<CompanionAuthDeps> = {}) {
  const store = { value: stored };
  const log: string[] = [];
  const deps: CompanionAuthDeps = {
    loadCredential: vi.fn(async () => store.value),
    saveCredential: vi.fn(async (c: CompanionCredential) => {
      log.push(`save ${c.token} ${c.expiresAtMs}`);
      store.value = c;
    }),
    clearCredential: vi.fn(async () => {
      log.push('clear');
      store.value = null;
    }),
    exchangeCode: vi.fn(async (code: string) => {
      log.push(`exchange ${code}`);
      return GOOD;
    }),
    refresh: vi.fn(async (token: string) => {
      log.push(`refresh ${token}`);
      return GOOD;
    }),
    now: () => 1_000_000,
    ...over,
  };
  return { auth: new CompanionAuth(deps), deps, store, log };
}

describe('CompanionAuth', () => {
  it('starts signed out and sends nothing without a stored credential', async () => {
    const { auth, deps } = fixture();
    expect(await auth.initialize()).toBe(false);
    expect(deps.refresh).not.toHaveBeenCalled();
    expect(auth.getAccessToken()).toBeNull();
  });

  it('renews at start, saving the rotated refresh token (whole milliseconds) before the access is set', async () => {
    const { auth, log, store } = fixture({ token: 'refresh-1', expiresAtMs: 5 });
    expect(await auth.initialize()).toBe(true);
    expect(log).toEqual(['refresh refresh-1', 'save refresh-2 2593000000']);
    expect(Number.isInteger(store.value?.expiresAtMs)).toBe(true);
    expect(auth.getAccessToken()).toBe('access-1');
  });

  it.each([
    ['a refused renewal', { token: 'refresh-1', expiresAtMs: 5 }, (auth: CompanionAuth) => auth.handleRejection()],
    ['a renewal with nothing stored', null, (auth: CompanionAuth) => auth.renewFromStore()],
    ['an explicit sign-out', null, (auth: CompanionAuth) => auth.signOut()],
  ])('tells the page of every sign-out once the store is cleared: %s', async (_name, stored, run) => {
    const order: string[] = [];
    const { auth } = fixture(stored, {
      refresh: async () => Promise.reject(new CompanionAuthApiError('server', 'refused')),
      clearCredential: async () => void order.push('clear'),
      onSignedOut: () => order.push('signed out'),
    });
    await run(auth);
    expect(order).toEqual(['clear', 'signed out']);
  });

  it.each([
    ['a refused renewal', (auth: CompanionAuth) => auth.handleRejection()],
    ['a refused renewal at start', (auth: CompanionAuth) => auth.initialize()],
    ['an explicit sign-out', (auth: CompanionAuth) => auth.signOut().then(() => false)],
  ])('signs out all the same when the store refuses the clear, and says the credential may remain: %s', async (_name, run) => {
    const onSignedOut = vi.fn();
    const { auth } = fixture({ token: 'refresh-1', expiresAtMs: 5 }, {
      refresh: async () => Promise.reject(new CompanionAuthApiError('server', 'refused')),
      clearCredential: async () => Promise.reject('credential store delete failed (0x2): the service is gone'),
      onSignedOut,
    });
    await auth.completeSignIn('code-1');
    expect(await run(auth)).toBe(false);
    expect(onSignedOut.mock.calls).toEqual([[{ credentialCleared: false }]]);
    expect(auth.getAccessToken()).toBeNull();
    expect(auth.credentialMayRemain()).toBe(true);
  });

  it('forgets that the credential may remain once a new one is stored', async () => {
    let refuse = true;
    const { auth } = fixture({ token: 'refresh-1', expiresAtMs: 5 }, {
      refresh: async () => Promise.reject(new CompanionAuthApiError('server', 'refused')),
      clearCredential: async () => (refuse ? Promise.reject('refused') : undefined),
    });
    await auth.handleRejection();
    expect(auth.credentialMayRemain()).toBe(true);
    expect(await auth.completeSignIn('code-1')).toEqual({ ok: true });
    expect(auth.credentialMayRemain()).toBe(false);
    refuse = false;
    await auth.signOut();
    expect(auth.credentialMayRemain()).toBe(false);
  });

  it('rounds a fractional lifetime down', async () => {
    const { auth, store } = fixture(null, { exchangeCode: async () => ({ ...GOOD, refreshExpiresInSeconds: 0.0004 }) });
    await auth.completeSignIn('c');
    expect(store.value?.expiresAtMs).toBe(1_000_000);
  });

  it('clears the stored credential when the website refuses the refresh at start', async () => {
    const { auth, store } = fixture({ token: 'old', expiresAtMs: 0 }, {
      refresh: async () => Promise.reject(new CompanionAuthApiError('server', 'request failed with status 401')),
    });
    expect(await auth.initialize()).toBe(false);
    expect(store.value).toBeNull();
  });

  it('counts an unreadable stored credential as none', async () => {
    const { auth, deps } = fixture(null, { loadCredential: async () => Promise.reject('stored credential is corrupt') });
    expect(await auth.initialize()).toBe(false);
    expect(deps.clearCredential).not.toHaveBeenCalled();
  });

  it.each([
    ['network', new CompanionAuthApiError('network', 'network request failed')],
    ['malformed', new CompanionAuthApiError('malformed', 'response body had an unexpected shape')],
    ['server', new CompanionAuthApiError('server', 'request failed with status 502')],
  ])('reports a %s exchange failure and saves nothing', async (kind, error) => {
    const { auth, deps } = fixture(null, { exchangeCode: async () => Promise.reject(error) });
    expect(await auth.completeSignIn('c')).toEqual({ ok: false, kind });
    expect(deps.saveCredential).not.toHaveBeenCalled();
    expect(auth.isSignedIn()).toBe(false);
  });

  it('reports storage when the save is refused, and stays signed out', async () => {
    const { auth } = fixture(null, { saveCredential: async () => Promise.reject('credential too large to store') });
    expect(await auth.completeSignIn('c')).toEqual({ ok: false, kind: 'storage' });
    expect(auth.isSignedIn()).toBe(false);
  });

  it('merges three rejections into one refresh', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { auth, deps } = fixture({ token: 'r1', expiresAtMs: 0 }, {
      refresh: vi.fn(async () => {
        await gate;
        return GOOD;
      }),
    });
    const results = [auth.handleRejection(), auth.handleRejection(), auth.handleRejection()];
    release();
    expect(await Promise.all(results)).toEqual([true, true, true]);
    expect(deps.refresh).toHaveBeenCalledTimes(1);
    // A later rejection renews again.
    await auth.handleRejection();
    expect(deps.refresh).toHaveBeenCalledTimes(2);
  });

  it('never spends the refresh token twice when a rejection arrives during the start', async () => {
    const { auth, deps } = fixture({ token: 'r1', expiresAtMs: 0 });
    const [a, b] = [auth.initialize(), auth.handleRejection()];
    expect(await Promise.all([a, b])).toEqual([true, true]);
    expect(deps.refresh).toHaveBeenCalledTimes(1);
  });

  it('signs out when a renewal finds no stored token', async () => {
    const { auth, deps } = fixture();
    await auth.completeSignIn('c');
    deps.loadCredential = async () => null;
    expect(await auth.handleRejection()).toBe(false);
    expect(auth.getAccessToken()).toBeNull();
  });
});

describe('sign-in flow', () => {
  function flowFixture(over: Partial<CompanionAuthDeps> = {}, stored: CompanionCredential | null = null) {
    const f = fixture(stored, over);
    let status: SignInStatus = 'checking';
    const seen: string[] = [];
    const startLogin = vi.fn(async (_url: string) => null as unknown);
    const flow = createSignInFlow({
      auth: f.auth,
      websiteUrl: 'http://localhost:3000',
      startLogin,
      getStatus: () => status,
      setStatus: (s) => {
        status = s;
        seen.push(s);
      },
      setError: (key) => seen.push(`error ${key}`),
      onSignedIn: () => seen.push('auto-connect'),
    });
    return { ...f, flow, seen, startLogin, status: () => status };
  }

  it('goes checking -> signed-in and auto-connects with a good stored token', async () => {
    const f = flowFixture({}, { token: 'r', expiresAtMs: 0 });
    await f.flow.initialize();
    expect(f.seen).toEqual(['checking', 'signed-in', 'auto-connect']);
  });

  it('starts once however often the mount effect runs', async () => {
    const f = flowFixture({}, { token: 'r', expiresAtMs: 0 });
    await Promise.all([f.flow.initialize(), f.flow.initialize()]);
    expect(f.seen).toEqual(['checking', 'signed-in', 'auto-connect']);
    expect(f.deps.refresh).toHaveBeenCalledTimes(1);
  });

  it('starts the browser sign-in only from idle', async () => {
    const f = flowFixture();
    await f.flow.startSignIn();
    expect(f.startLogin).not.toHaveBeenCalled();
    await f.flow.initialize();
    await f.flow.startSignIn();
    await f.flow.startSignIn();
    expect(f.startLogin).toHaveBeenCalledTimes(1);
    expect(f.startLogin).toHaveBeenCalledWith('http://localhost:3000/api/auth/companion/start');
    expect(f.status()).toBe('starting');
  });

  it('shows the start failure and returns to idle', async () => {
    const f = flowFixture();
    f.startLogin.mockRejectedValueOnce('login_url must be an http(s) URL');
    await f.flow.initialize();
    await f.flow.startSignIn();
    expect(f.seen.slice(-2)).toEqual(['idle', 'error companion.signInFailedStart']);
  });

  it.each([
    ['a good code', {}, ['error null', 'signed-in', 'auto-connect']],
    ['a malformed answer', { exchangeCode: async () => Promise.reject(new CompanionAuthApiError('malformed', 'x')) }, ['idle', 'error companion.signInFailedMalformed']],
    ['a refused save', { saveCredential: async () => Promise.reject('no') }, ['idle', 'error companion.signInFailedStorage']],
  ])('handles %s', async (_name, over, want) => {
    const f = flowFixture(over as Partial<CompanionAuthDeps>);
    await f.flow.initialize();
    f.seen.length = 0;
    await f.flow.handleCode('code-1');
    expect(f.seen).toEqual(want);
  });

  it.each([
    ['timeout', 'companion.signInFailedTimeout'],
    ['state_mismatch', 'companion.signInFailedRejected'],
    ['accept_error', 'companion.signInFailedRejected'],
    [undefined, 'companion.signInFailedRejected'],
  ])('login failed with %s', (reason, key) => {
    const f = flowFixture();
    f.flow.handleFailed(reason);
    expect(f.seen).toEqual(['idle', `error ${key}`]);
  });
});
