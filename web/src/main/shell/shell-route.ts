// The local shell page's decision: find the community website, have its origin granted the event-only access,
// and replace this page with the website (handing over the stored push-to-talk bindings in the fragment), or stay
// and show the offline companion under a one-line banner.

import { fetchWithTimeout } from '../net/fetch-with-timeout';

export const DEVELOPMENT_WEB_BASE_URL = 'http://localhost:3000';
export const BINDINGS_STORAGE_KEY = 'morrin-halvane:voice-hotkeys:v1';
export const BINDINGS_FRAGMENT_KEY = 'companion-bindings';

// The program brings "main" back to this page with this fragment when the website did not load in it (no
// connection, no name, a refused certificate). The page then shows the offline companion without asking the website
// again: a website that answers the probe and still fails to load would otherwise send the window round in circles.
export const WEBSITE_UNREACHABLE_FRAGMENT = 'website-unreachable';

export type FallbackReason = 'unreachable' | 'grant-refused';
export type ShellRoute = { kind: 'navigate'; url: string } | { kind: 'fallback'; reason: FallbackReason };

export const BANNER_TEXT: Readonly<Record<FallbackReason, string>> = {
  unreachable: 'Could not reach the website - showing the offline companion.',
  'grant-refused':
    'The website could not be granted access to your push-to-talk key - showing the offline companion.',
};

/** The website origin that the build wrote into the page (VITE_WEBSITE_ORIGIN), as it stands. */
export function buildTimeWebOrigin(): string | undefined {
  const value = (import.meta.env as Record<string, unknown>).VITE_WEBSITE_ORIGIN;
  return typeof value === 'string' ? value : undefined;
}

function withoutTrailingSlash(text: string): string {
  return text.endsWith('/') ? text.slice(0, -1) : text;
}

/** The base URL rule: the trimmed build setting, or the local development address; one trailing "/" removed. */
export function resolveWebBaseUrl(configured: string | undefined = buildTimeWebOrigin()): string {
  const trimmed = (configured ?? '').trim();
  return withoutTrailingSlash(trimmed === '' ? DEVELOPMENT_WEB_BASE_URL : trimmed);
}

/** The stored bindings text, or null when it is missing, empty, "null" or unreadable. */
export function readStoredBindings(storage: Pick<Storage, 'getItem'> | null | undefined): string | null {
  try {
    const text = storage?.getItem(BINDINGS_STORAGE_KEY) ?? null;
    return text === null || text === '' || text === 'null' ? null : text;
  } catch {
    return null;
  }
}

export function buildWebAppUrl(base: string, bindings: string | null): string {
  const url = withoutTrailingSlash(base);
  return bindings === null ? url : `${url}#${BINDINGS_FRAGMENT_KEY}=${encodeURIComponent(bindings)}`;
}

export function decideShellRoute(
  base: string,
  bindings: string | null,
  outcome: { reachable: boolean; granted: boolean },
): ShellRoute {
  if (!outcome.reachable) return { kind: 'fallback', reason: 'unreachable' };
  if (!outcome.granted) return { kind: 'fallback', reason: 'grant-refused' };
  return { kind: 'navigate', url: buildWebAppUrl(base, bindings) };
}

/**
 * Whether the page's address carries the program's mark that the website did not load; the mark is taken off the
 * address (in place, no new history entry), so that a later reload starts afresh.
 */
export function takeUnreachableMark(
  location: Pick<Location, 'hash' | 'pathname' | 'search'>,
  history: Pick<History, 'replaceState' | 'state'>,
): boolean {
  if (location.hash !== `#${WEBSITE_UNREACHABLE_FRAGMENT}`) return false;
  history.replaceState(history.state, '', `${location.pathname}${location.search}`);
  return true;
}

/** What the start of the shell page needs from the page around it. */
export interface ShellStartDeps {
  /** Whether the program brought the window back here because the website did not load (see takeUnreachableMark). */
  websiteFailedToLoad: () => boolean;
  baseUrl: () => string;
  /** One GET of the base without using or filling the cache; rejects when nothing answers. */
  probe: (url: string) => Promise<unknown>;
  /** grant_web_app_origin with {url}; rejects with the refusal. */
  grant: (url: string) => Promise<unknown>;
  storage: () => Pick<Storage, 'getItem'> | null;
  /** Replaces the page in the window's history. */
  navigate: (url: string) => void;
  showOfflineCompanion: (reason: FallbackReason) => void;
}

/** Runs the page's start once; resolves with the route it took. */
export async function startShellPage(deps: ShellStartDeps): Promise<ShellRoute> {
  let route: ShellRoute;
  try {
    if (deps.websiteFailedToLoad()) {
      deps.showOfflineCompanion('unreachable');
      return { kind: 'fallback', reason: 'unreachable' };
    }
    const base = deps.baseUrl();
    const reachable = await deps.probe(base).then(
      () => true,
      () => false,
    );
    const granted = reachable
      ? await deps.grant(base).then(
          () => true,
          () => false,
        )
      : false;
    const bindings = readStoredBindings(deps.storage());
    route = decideShellRoute(base, bindings, { reachable, granted });
    if (route.kind === 'navigate') {
      deps.navigate(route.url);
      return route;
    }
  } catch {
    route = { kind: 'fallback', reason: 'unreachable' };
  }
  deps.showOfflineCompanion(route.reason);
  return route;
}

export const PROBE_TIMEOUT_MS = 10_000;

/** The reachability probe: any answer counts, an opaque one too; nothing within the time limit counts as none. */
export function probeWebsite(
  url: string,
  fetchImpl: typeof fetch = (input, init) => fetch(input, init),
  timeoutMs: number = PROBE_TIMEOUT_MS,
): Promise<unknown> {
  return fetchWithTimeout(fetchImpl, url, { mode: 'no-cors', cache: 'no-store' }, timeoutMs);
}

/** The fallback banner, put into the body directly before the root element. Styles are set through CSSOM. */
export function insertBanner(doc: Document, root: Element, reason: FallbackReason): HTMLElement {
  const banner = doc.createElement('div');
  banner.setAttribute('role', 'status');
  banner.className = 'shell-banner';
  const s = banner.style;
  s.padding = '8px 12px';
  s.background = '#17120F';
  s.color = '#D9D2C6';
  s.fontSize = '12px';
  s.lineHeight = '1.4';
  s.fontFamily = "'Segoe UI', system-ui, sans-serif";
  s.borderBottom = '1px solid rgba(217,210,198,0.12)';
  banner.textContent = BANNER_TEXT[reason];
  root.parentNode?.insertBefore(banner, root);
  return banner;
}
