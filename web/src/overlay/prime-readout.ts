// The Prime readout: how many of the ten Prime conditions the character meets, what that means, and how stale the
// reading is. The state is plain data; the view is derived from it; rendering writes the view into the markup.

import type { AgedSelfStatus } from '../shared/live/live-state';

export type PrimeConnection = 'live' | 'stale' | 'offline' | 'no-data';

export interface PrimeReadoutState {
  connection: PrimeConnection;
  metConditions: number;
  totalConditions: number;
  growthPercent: number;
  staleForSeconds: number;
  eligible?: boolean;
}

export const PRIME_THRESHOLD = 5;
export const PRIME_GROWTH_LOCK_PERCENT = 75;
export const PRIME_SHARDS = 10;
export const PRIME_FLASH_MS = 600;

export const PRIME_START_STATE: PrimeReadoutState = {
  connection: 'no-data',
  metConditions: 0,
  totalConditions: 10,
  growthPercent: 0,
  staleForSeconds: 0,
};

export type PrimeFaultClass = 'eligible' | 'gated' | 'inert';

export interface PrimeView {
  word: string;
  sub: string | null;
  faultClass: PrimeFaultClass;
  wordIsEmberCore: boolean;
  showTally: boolean;
  isStale: boolean;
}

const CONNECTIONS: readonly PrimeConnection[] = ['live', 'stale', 'offline', 'no-data'];
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * The given fields merged into the state; fields of the wrong type are left out, so a partial or malformed
 * update (from the developer tools, say) never breaks the readout. An explicit `eligible: undefined` clears it.
 */
export function mergePrimeState(state: PrimeReadoutState, partial: unknown): PrimeReadoutState {
  if (typeof partial !== 'object' || partial === null) return state;
  const p = partial as Record<string, unknown>;
  const next: PrimeReadoutState = { ...state };
  if (typeof p.connection === 'string' && (CONNECTIONS as readonly string[]).includes(p.connection)) {
    next.connection = p.connection as PrimeConnection;
  }
  for (const key of ['metConditions', 'totalConditions', 'growthPercent', 'staleForSeconds'] as const) {
    if (finite(p[key])) next[key] = p[key] as number;
  }
  if ('eligible' in p) {
    if (typeof p.eligible === 'boolean') next.eligible = p.eligible;
    else delete next.eligible;
  }
  return next;
}

/** The readout fields that an aged self status gives at time `nowMs`. */
export function primeStateFromStatus(status: AgedSelfStatus | null, nowMs: number): PrimeReadoutState {
  const prime = status?.prime;
  if (!prime || typeof prime !== 'object') return { ...PRIME_START_STATE };
  const observed = typeof prime.observedAt === 'string' ? Date.parse(prime.observedAt) : NaN;
  const staleFor = Number.isFinite(observed) && Number.isFinite(nowMs) ? Math.max(0, Math.round((nowMs - observed) / 1000)) : 0;
  const state: PrimeReadoutState = {
    connection: prime.stale ? 'stale' : 'live',
    metConditions: finite(prime.metCount) ? prime.metCount : 0,
    totalConditions: finite(prime.totalConditions) ? prime.totalConditions : 10,
    growthPercent: 0,
    staleForSeconds: staleFor,
  };
  if (typeof prime.eligible === 'boolean') state.eligible = prime.eligible;
  return state;
}

export function primeView(state: PrimeReadoutState): PrimeView {
  let word: string;
  if (state.connection === 'offline') word = 'OFFLINE';
  else if (state.connection === 'no-data') word = 'NO DATA';
  else {
    const met = state.metConditions >= PRIME_THRESHOLD;
    if (state.eligible !== undefined) word = state.eligible ? 'ELIGIBLE' : met ? 'GATED' : 'BELOW';
    else word = met && state.growthPercent >= PRIME_GROWTH_LOCK_PERCENT ? 'ELIGIBLE' : met ? 'GATED' : 'BELOW';
  }
  let sub: string | null;
  if (word === 'OFFLINE') sub = 'Reconnecting…';
  else if (word === 'NO DATA') sub = 'Connect to a server to begin tracking.';
  else if (state.connection === 'stale') sub = `Stale · last update ${state.staleForSeconds}s ago`;
  else if (word === 'BELOW') sub = `Needs ${PRIME_THRESHOLD} of ${state.totalConditions} to qualify.`;
  else if (word === 'GATED') sub = `Growth ${state.growthPercent}% · locks at ${PRIME_GROWTH_LOCK_PERCENT}%`;
  else sub = null;
  return {
    word,
    sub,
    faultClass: word === 'ELIGIBLE' ? 'eligible' : word === 'GATED' ? 'gated' : 'inert',
    wordIsEmberCore: word === 'ELIGIBLE',
    showTally: state.connection === 'live' || state.connection === 'stale',
    isStale: state.connection === 'stale',
  };
}

export interface PrimeElements {
  prime: HTMLElement;
  sliver: HTMLElement;
  tally: HTMLElement;
  count: HTMLElement;
  word: HTMLElement;
  row2: HTMLElement;
  shards: HTMLElement[];
}

/** The ten shards of the tally; the sixth opens the second half, after the threshold. */
export function buildShards(tally: HTMLElement): HTMLElement[] {
  const doc = tally.ownerDocument;
  const shards: HTMLElement[] = [];
  for (let i = 0; i < PRIME_SHARDS; i += 1) {
    const shard = doc.createElement('span');
    shard.className = i === PRIME_THRESHOLD ? 'shard shard-after-threshold' : 'shard';
    shards.push(shard);
  }
  tally.replaceChildren(...shards);
  return shards;
}

/** Writes the state into the readout's markup. The flash itself is timed by the caller. */
export function renderPrime(el: PrimeElements, state: PrimeReadoutState): PrimeView {
  const view = primeView(state);
  el.prime.dataset.stale = view.isStale ? '1' : '0';
  el.prime.setAttribute('aria-label', `Prime status: ${view.word}${view.sub ? `. ${view.sub}` : ''}`);
  el.sliver.classList.toggle('eligible', view.faultClass === 'eligible');
  el.sliver.classList.toggle('gated', view.faultClass === 'gated');
  el.shards.forEach((shard, i) => shard.classList.toggle('filled', i < state.metConditions));
  el.tally.hidden = !view.showTally;
  el.count.hidden = !view.showTally;
  el.count.textContent = `${state.metConditions}/${state.totalConditions}`;
  el.word.textContent = view.word;
  el.word.classList.toggle('ember-core', view.wordIsEmberCore);
  const row2 = view.word === 'NO DATA' ? '' : (view.sub ?? '');
  el.row2.textContent = row2;
  el.row2.hidden = row2 === '';
  return view;
}
