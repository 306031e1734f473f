import { describe, expect, it } from 'vitest';
import { currentSelfStatus, isMapFeedActive } from './live-state';
import { parseLiveState, parseVoiceState, type SelfStatus } from './payloads';

const NOW = Date.parse('2026-05-01T12:00:00.000Z');
const status = (over: Partial<SelfStatus> = {}): SelfStatus => ({
  state: 'fresh',
  observedAt: '2026-05-01T11:59:50.000Z',
  ageSeconds: 10,
  staleAfterSeconds: 30,
  health: 80,
  hunger: 0.5,
  thirst: 0,
  prime: null,
  ...over,
});

describe('currentSelfStatus', () => {
  it.each([
    { name: 'received 25 s ago', s: status(), received: NOW - 25000, want: { state: 'stale', ageSeconds: 35 } },
    { name: 'received 5 s ago', s: status(), received: NOW - 5000, want: { state: 'fresh', ageSeconds: 15 } },
    { name: 'received just now', s: status(), received: NOW, want: { state: 'fresh', ageSeconds: 10 } },
    { name: 'received 1 s in the future', s: status(), received: NOW + 1000, want: { state: 'fresh', ageSeconds: 10 } },
    { name: 'received 1.001 s in the future', s: status(), received: NOW + 1001, want: { state: 'stale', ageSeconds: null } },
    { name: 'offline', s: status({ state: 'offline' }), received: NOW, want: { state: 'offline', ageSeconds: null } },
    { name: 'state stale from the website', s: status({ state: 'stale' }), received: NOW, want: { state: 'stale', ageSeconds: 10 } },
    { name: 'unknown state', s: status({ state: 'resting' }), received: NOW, want: { state: 'stale', ageSeconds: 10 } },
    { name: 'no observation time', s: status({ observedAt: null }), received: NOW, want: { state: 'stale', ageSeconds: null } },
    { name: 'unreadable observation time', s: status({ observedAt: 'noon' }), received: NOW, want: { state: 'stale', ageSeconds: null } },
    { name: 'no age', s: status({ ageSeconds: null }), received: NOW, want: { state: 'stale', ageSeconds: null } },
    { name: 'negative age', s: status({ ageSeconds: -1 }), received: NOW, want: { state: 'stale', ageSeconds: null } },
    { name: 'no stale limit', s: status({ staleAfterSeconds: 0 }), received: NOW, want: { state: 'stale', ageSeconds: null } },
    { name: 'receipt time unknown', s: status(), received: NaN, want: { state: 'stale', ageSeconds: null } },
  ])('$name', ({ s, received, want }) => {
    const got = currentSelfStatus(s, received, NOW);
    expect(got.state).toBe(want.state);
    if (want.ageSeconds === null) expect(got.ageSeconds).toBeNull();
    else expect(got.ageSeconds).toBeCloseTo(want.ageSeconds, 9);
    const hasVitals = 'health' in got || 'hunger' in got || 'thirst' in got;
    expect(hasVitals).toBe(want.state === 'fresh');
    expect(got.observedAt).toBe(s.observedAt);
    expect(got.staleAfterSeconds).toBe(s.staleAfterSeconds);
  });

  it('carries over only the vitals that are present', () => {
    const got = currentSelfStatus(status({ stamina: 3, growth: 0.9, primeElder: true }), NOW, NOW);
    expect(got).toEqual({
      state: 'fresh',
      observedAt: '2026-05-01T11:59:50.000Z',
      ageSeconds: 10,
      staleAfterSeconds: 30,
      health: 80,
      hunger: 0.5,
      thirst: 0,
      stamina: 3,
      growth: 0.9,
      primeElder: true,
      prime: null,
    });
  });

  it.each([
    { prime: { observedAt: '2026-05-01T11:59:40.000Z', metCount: 2 }, stale: false },
    { prime: { observedAt: '2026-05-01T11:59:29.000Z' }, stale: true },
    { prime: { observedAt: 'never' }, stale: true },
    { prime: { observedAt: null }, stale: true },
  ])('marks the Prime part stale by its own time: $prime', ({ prime, stale }) => {
    for (const state of ['fresh', 'offline']) {
      const got = currentSelfStatus(status({ state, prime }), NOW, NOW);
      expect(got.prime).toEqual({ ...prime, stale });
    }
  });

  it('never throws on a missing status', () => {
    expect(currentSelfStatus(null as unknown as SelfStatus, NOW, NOW).state).toBe('stale');
  });
});

describe('isMapFeedActive', () => {
  it.each([
    [false, false, false],
    [true, false, true],
    [false, true, true],
    [true, true, true],
  ])('map open %s, game active %s -> %s', (mapOpen, gameActive, want) => {
    expect(isMapFeedActive(mapOpen, gameActive)).toBe(want);
  });
});

describe('received payloads', () => {
  it.each([
    { value: null, want: { talking: null, proximityConnected: false, partyConnected: false, manuallyMuted: false, error: null } },
    {
      value: { talking: 'party', proximityConnected: true, partyConnected: 1, manuallyMuted: true, error: '<b>x</b>' },
      want: { talking: 'party', proximityConnected: true, partyConnected: false, manuallyMuted: true, error: '<b>x</b>' },
    },
    { value: { talking: 'everyone', error: 5 }, want: { talking: null, proximityConnected: false, partyConnected: false, manuallyMuted: false, error: null } },
  ])('voice state %#', ({ value, want }) => {
    expect(parseVoiceState(value)).toEqual(want);
  });

  it.each([
    { value: null, ok: false },
    { value: [], ok: false },
    { value: { selfStatus: null }, ok: false },
    { value: { selfStatus: 'x', mapPosition: {} }, ok: true },
  ])('live state %#', ({ value, ok }) => {
    const got = parseLiveState(value);
    expect(got !== null).toBe(ok);
    if (got) expect(got.selfStatus).toBeNull();
  });
});
