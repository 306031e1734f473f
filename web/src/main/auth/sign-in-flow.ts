// The sign-in button's states and what moves them: the start at mount, the button, and the two login events.

import type { TextKey } from '../../shared/runtime';
import { LOGIN_START_PATH, type CompanionAuth, type SignInFailureKind } from './companion-auth';

export type SignInStatus = 'checking' | 'idle' | 'starting' | 'signed-in';

export const SIGN_IN_BUTTON_TEXT: Readonly<Record<SignInStatus, TextKey>> = {
  'signed-in': 'companion.signedIn',
  starting: 'companion.signInStarting',
  checking: 'companion.signInChecking',
  idle: 'companion.signIn',
};

export const SIGN_IN_FAILURE_TEXT: Readonly<Record<SignInFailureKind, TextKey>> = {
  network: 'companion.signInFailedNetwork',
  server: 'companion.signInFailedServer',
  malformed: 'companion.signInFailedMalformed',
  storage: 'companion.signInFailedStorage',
};

export function loginFailedText(reason: unknown): TextKey {
  return reason === 'timeout' ? 'companion.signInFailedTimeout' : 'companion.signInFailedRejected';
}

export interface SignInFlowDeps {
  auth: CompanionAuth;
  websiteUrl: string;
  /** start_companion_login with {loginUrl}. */
  startLogin: (loginUrl: string) => Promise<unknown>;
  getStatus: () => SignInStatus;
  setStatus: (status: SignInStatus) => void;
  /** The page's one error line, as a catalogue key or cleared. */
  setError: (key: TextKey | null) => void;
  /** Runs after every successful sign-in or start (the voice auto-connect). */
  onSignedIn: () => void;
  /** Whether the page is still there; answers that arrive after it left change nothing. */
  alive?: () => boolean;
}

export function createSignInFlow(deps: SignInFlowDeps) {
  const alive = deps.alive ?? (() => true);
  let started: Promise<void> | null = null;
  return {
    /**
     * At mount: "checking", then "signed-in" or "idle" (a refused or missing token is not reported). Runs once per
     * flow, however often the mount effect runs.
     */
    initialize(): Promise<void> {
      started ??= this.runInitialize();
      return started;
    },

    async runInitialize(): Promise<void> {
      deps.setStatus('checking');
      let ok = false;
      try {
        ok = await deps.auth.initialize();
      } catch {
        ok = false;
      }
      if (!alive()) return;
      deps.setStatus(ok ? 'signed-in' : 'idle');
      if (ok) deps.onSignedIn();
    },

    async startSignIn(): Promise<void> {
      if (deps.getStatus() !== 'idle') return;
      deps.setError(null);
      deps.setStatus('starting');
      try {
        await deps.startLogin(deps.websiteUrl + LOGIN_START_PATH);
      } catch {
        if (!alive()) return;
        deps.setStatus('idle');
        deps.setError('companion.signInFailedStart');
      }
    },

    async handleCode(code: unknown): Promise<void> {
      const result = await deps.auth.completeSignIn(typeof code === 'string' ? code : '');
      if (!alive()) return;
      if (result.ok) {
        deps.setError(null);
        deps.setStatus('signed-in');
        deps.onSignedIn();
      } else {
        deps.setStatus('idle');
        deps.setError(SIGN_IN_FAILURE_TEXT[result.kind]);
      }
    },

    handleFailed(reason: unknown): void {
      deps.setStatus('idle');
      deps.setError(loginFailedText(reason));
    },
  };
}

export type SignInFlow = ReturnType<typeof createSignInFlow>;
