// The offline companion's own sign-in: the code exchange and refresh at the website, and the access token kept in
// memory while the refresh token lives in the credential store.

import type { CompanionCredential } from '../../bridge/native';
import { fetchWithTimeout } from '../net/fetch-with-timeout';

export interface CompanionTokenResponse {
  token: string;
  expiresInSeconds: number;
  refreshToken: string;
  refreshExpiresInSeconds: number;
}

export type CompanionAuthErrorKind = 'network' | 'server' | 'malformed';
export type SignInFailureKind = CompanionAuthErrorKind | 'storage';

export class CompanionAuthApiError extends Error {
  readonly kind: CompanionAuthErrorKind;
  constructor(kind: CompanionAuthErrorKind, message: string) {
    super(message);
    this.name = 'CompanionAuthApiError';
    this.kind = kind;
  }
}

export const EXCHANGE_PATH = '/api/companion/login/exchange';
export const REFRESH_PATH = '/api/companion/login/refresh';
export const LOGIN_START_PATH = '/api/auth/companion/start';

type Fetch = typeof fetch;

function isTokenResponse(value: unknown): value is CompanionTokenResponse {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.token === 'string' &&
    typeof v.expiresInSeconds === 'number' &&
    typeof v.refreshToken === 'string' &&
    typeof v.refreshExpiresInSeconds === 'number'
  );
}

/** POSTs a JSON body and reads a token answer; every failure becomes a CompanionAuthApiError. */
export async function postCompanionAuth(
  url: string,
  body: unknown,
  fetchImpl: Fetch = (input, init) => fetch(input, init),
  timeoutMs?: number,
): Promise<CompanionTokenResponse> {
  let response: Response;
  try {
    response = await fetchWithTimeout(
      fetchImpl,
      url,
      { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) },
      timeoutMs,
    );
  } catch {
    throw new CompanionAuthApiError('network', 'network request failed');
  }
  if (response.status < 200 || response.status > 299) {
    throw new CompanionAuthApiError('server', `request failed with status ${response.status}`);
  }
  let parsed: unknown;
  try {
    parsed = await response.json();
  } catch {
    throw new CompanionAuthApiError('malformed', 'response body was not valid JSON');
  }
  if (!isTokenResponse(parsed)) {
    throw new CompanionAuthApiError('malformed', 'response body had an unexpected shape');
  }
  return parsed;
}

export function exchangeLoginCode(baseUrl: string, code: string, fetchImpl?: Fetch) {
  return postCompanionAuth(baseUrl + EXCHANGE_PATH, { code }, fetchImpl);
}

export function refreshLogin(baseUrl: string, refreshToken: string, fetchImpl?: Fetch) {
  return postCompanionAuth(baseUrl + REFRESH_PATH, { refreshToken }, fetchImpl);
}

export interface CompanionAuthDeps {
  loadCredential: () => Promise<CompanionCredential | null>;
  saveCredential: (credential: CompanionCredential) => Promise<unknown>;
  clearCredential: () => Promise<unknown>;
  exchangeCode: (code: string) => Promise<CompanionTokenResponse>;
  refresh: (refreshToken: string) => Promise<CompanionTokenResponse>;
  /**
   * Runs at every sign-out, whatever asked for it, once the store has answered the clear, so the page can show the
   * signed-out state then, and say so when the stored credential may remain.
   */
  onSignedOut?: (outcome: SignOutOutcome) => void;
  now?: () => number;
}

export interface Access {
  token: string;
  expiresAtMs: number;
}

export type SignInResult = { ok: true } | { ok: false; kind: SignInFailureKind };

/** How a sign-out went: the access is always gone; the stored credential only when the store cleared it. */
export interface SignOutOutcome {
  credentialCleared: boolean;
}

/** Milliseconds from now after a lifetime in seconds, as a whole number (the store keeps integers). */
function expiryAfter(now: number, seconds: number): number {
  return Math.floor(now + seconds * 1000);
}

export class CompanionAuth {
  private access: Access | null = null;
  // Every renewal spends the stored refresh token, which the website rotates: one at a time, and callers that
  // arrive while one runs share its result.
  private renewal: Promise<boolean> | null = null;
  // Set when the store refused to clear at the last sign-out; a later save replaces what it kept.
  private credentialLeft = false;
  private readonly now: () => number;

  constructor(private readonly deps: CompanionAuthDeps) {
    this.now = deps.now ?? Date.now;
  }

  isSignedIn(): boolean {
    return this.access !== null;
  }

  getAccessToken(): string | null {
    return this.access?.token ?? null;
  }

  /** Signed out, but the store refused to clear: the old refresh token may still be stored. */
  credentialMayRemain(): boolean {
    return this.access === null && this.credentialLeft;
  }

  /** At start: renew from the stored refresh token; false when there is none or it was refused. */
  initialize(): Promise<boolean> {
    return this.shared(async () => {
      const stored = await this.loadStored();
      if (!stored) return false;
      return this.renewWith(stored.token);
    });
  }

  async completeSignIn(code: string): Promise<SignInResult> {
    try {
      const response = await this.deps.exchangeCode(code);
      await this.applyCredential(response);
      return { ok: true };
    } catch (error) {
      return { ok: false, kind: error instanceof CompanionAuthApiError ? error.kind : 'storage' };
    }
  }

  /** After a 401: one renewal however many requests were refused at once. */
  handleRejection(): Promise<boolean> {
    return this.shared(() => this.renewFromStore());
  }

  /**
   * Forgets the access, then clears the store. A store that refuses to clear (its service gone, say) does not undo
   * the sign-out: the page hears of it either way, with whether the stored credential may remain.
   */
  async signOut(): Promise<SignOutOutcome> {
    this.access = null;
    let credentialCleared = true;
    try {
      await this.deps.clearCredential();
    } catch {
      credentialCleared = false;
    }
    this.credentialLeft = !credentialCleared;
    const outcome = { credentialCleared };
    this.deps.onSignedOut?.(outcome);
    return outcome;
  }

  async renewFromStore(): Promise<boolean> {
    const stored = await this.loadStored();
    if (!stored) {
      await this.signOut();
      return false;
    }
    return this.renewWith(stored.token);
  }

  async renewWith(refreshToken: string): Promise<boolean> {
    try {
      const response = await this.deps.refresh(refreshToken);
      await this.applyCredential(response);
      return true;
    } catch {
      await this.signOut();
      return false;
    }
  }

  /** Stores the new refresh token first; the access changes only once that succeeded. */
  async applyCredential(response: CompanionTokenResponse): Promise<void> {
    const now = this.now();
    await this.deps.saveCredential({
      token: response.refreshToken,
      expiresAtMs: expiryAfter(now, response.refreshExpiresInSeconds),
    });
    this.credentialLeft = false;
    this.access = { token: response.token, expiresAtMs: now + response.expiresInSeconds * 1000 };
  }

  private async loadStored(): Promise<CompanionCredential | null> {
    try {
      const stored = await this.deps.loadCredential();
      return stored && typeof stored.token === 'string' ? stored : null;
    } catch {
      return null;
    }
  }

  private shared(run: () => Promise<boolean>): Promise<boolean> {
    if (this.renewal) return this.renewal;
    const pending = run().finally(() => {
      if (this.renewal === pending) this.renewal = null;
    });
    this.renewal = pending;
    return pending;
  }
}
