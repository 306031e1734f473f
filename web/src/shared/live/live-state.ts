// The live-state rules that every receiver of the player's own status applies.

import type { PrimeStatus, SelfStatus } from './payloads';

export { parseLiveState, parseVoiceState, EMPTY_VOICE_STATE } from './payloads';
export type { LiveStatePayload, MapPosition, MapPositionFix, SelfStatus, VoiceStatePayload } from './payloads';

/** The map feed runs while the map is open or the game runs with the focus. */
export function isMapFeedActive(mapOpen: boolean, gameActive: boolean): boolean {
  return mapOpen || gameActive;
}

const VITALS = ['health', 'hunger', 'stamina', 'thirst', 'growth', 'primeElder'] as const;

export interface AgedPrimeStatus extends PrimeStatus {
  stale: boolean;
}

export interface AgedSelfStatus {
  state: string;
  observedAt: string | null;
  ageSeconds: number | null;
  staleAfterSeconds: number;
  health?: number;
  hunger?: number;
  stamina?: number;
  thirst?: number;
  growth?: number;
  primeElder?: number | boolean;
  prime: AgedPrimeStatus | null;
}

function readTime(text: unknown): number {
  if (typeof text !== 'string') return NaN;
  return Date.parse(text);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function agedPrime(s: SelfStatus, now: number): AgedPrimeStatus | null {
  const prime = s.prime;
  if (prime === null || prime === undefined || typeof prime !== 'object') return null;
  const observed = readTime(prime.observedAt);
  const stale =
    !Number.isFinite(observed) || !Number.isFinite(now) || (now - observed) / 1000 > s.staleAfterSeconds;
  return { ...prime, stale };
}

/**
 * The status as it stands now: a status is fresh only while its age, counted on from its receipt, stays within
 * its stale limit; only a fresh status carries the vital values.
 */
export function currentSelfStatus(s: SelfStatus, receivedAtMs: number, nowMs: number): AgedSelfStatus {
  if (typeof s !== 'object' || s === null) {
    return { state: 'stale', observedAt: null, ageSeconds: null, staleAfterSeconds: 0, prime: null };
  }
  const prime = agedPrime(s, nowMs);
  const base = { observedAt: s.observedAt, staleAfterSeconds: s.staleAfterSeconds, prime };
  if (s.state === 'offline') return { state: 'offline', ...base, ageSeconds: null };

  const withoutAge =
    s.observedAt === null ||
    !Number.isFinite(readTime(s.observedAt)) ||
    !isFiniteNumber(s.ageSeconds) ||
    s.ageSeconds < 0 ||
    !isFiniteNumber(s.staleAfterSeconds) ||
    s.staleAfterSeconds <= 0 ||
    !Number.isFinite(receivedAtMs) ||
    !Number.isFinite(nowMs) ||
    receivedAtMs - nowMs > 1000;
  if (withoutAge) return { state: 'stale', ...base, ageSeconds: null };

  const age = (s.ageSeconds as number) + Math.max(0, (nowMs - receivedAtMs) / 1000);
  if (s.state !== 'fresh' || age > s.staleAfterSeconds) return { state: 'stale', ...base, ageSeconds: age };

  const fresh: AgedSelfStatus = { state: 'fresh', ...base, ageSeconds: age };
  for (const key of VITALS) {
    if (s[key] !== undefined) (fresh as unknown as Record<string, unknown>)[key] = s[key];
  }
  return fresh;
}
