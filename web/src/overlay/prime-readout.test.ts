import { describe, expect, it } from 'vitest';
import { mergePrimeState, PRIME_START_STATE, primeStateFromStatus, primeView, type PrimeReadoutState } from './prime-readout';

const state = (over: Partial<PrimeReadoutState>): PrimeReadoutState => ({ ...PRIME_START_STATE, connection: 'live', ...over });

describe('the Prime readout view', () => {
  it.each([
    { name: 'start', s: PRIME_START_STATE, word: 'NO DATA', sub: 'Connect to a server to begin tracking.', fault: 'inert', tally: false },
    { name: 'offline', s: state({ connection: 'offline', metConditions: 7 }), word: 'OFFLINE', sub: 'Reconnecting…', fault: 'inert', tally: false },
    { name: '4 met, not eligible', s: state({ metConditions: 4, eligible: false }), word: 'BELOW', sub: 'Needs 5 of 10 to qualify.', fault: 'inert', tally: true },
    { name: '5 met, not eligible', s: state({ metConditions: 5, eligible: false }), word: 'GATED', sub: 'Growth 0% · locks at 75%', fault: 'gated', tally: true },
    { name: 'eligible with 2 met', s: state({ metConditions: 2, eligible: true }), word: 'ELIGIBLE', sub: null, fault: 'eligible', tally: true },
    { name: 'no eligibility, 6 met, grown 80%', s: state({ metConditions: 6, growthPercent: 80 }), word: 'ELIGIBLE', sub: null, fault: 'eligible', tally: true },
    { name: 'no eligibility, 6 met, grown 20%', s: state({ metConditions: 6, growthPercent: 20 }), word: 'GATED', sub: 'Growth 20% · locks at 75%', fault: 'gated', tally: true },
    { name: 'no eligibility, 4 met, grown 90%', s: state({ metConditions: 4, growthPercent: 90 }), word: 'BELOW', sub: 'Needs 5 of 10 to qualify.', fault: 'inert', tally: true },
    { name: 'stale keeps its word', s: state({ connection: 'stale', metConditions: 5, eligible: false, staleForSeconds: 42 }), word: 'GATED', sub: 'Stale · last update 42s ago', fault: 'gated', tally: true },
  ])('$name', ({ s, word, sub, fault, tally }) => {
    const view = primeView(s);
    expect([view.word, view.sub, view.faultClass, view.showTally]).toEqual([word, sub, fault, tally]);
    expect(view.wordIsEmberCore).toBe(word === 'ELIGIBLE');
    expect(view.isStale).toBe(s.connection === 'stale');
  });
});

describe('readout state', () => {
  const NOW = Date.parse('2026-05-01T12:00:00.000Z');

  it('comes from the aged status: stale flag, counts, whole seconds since the reading', () => {
    const got = primeStateFromStatus(
      {
        state: 'fresh',
        observedAt: null,
        ageSeconds: 0,
        staleAfterSeconds: 30,
        prime: { observedAt: '2026-05-01T11:59:18.600Z', metCount: 3, totalConditions: 10, stale: true },
      },
      NOW,
    );
    expect(got).toEqual({ connection: 'stale', metConditions: 3, totalConditions: 10, growthPercent: 0, staleForSeconds: 41 });
  });

  it('reads "no data" without a prime part, and never throws on a malformed one', () => {
    expect(primeStateFromStatus(null, NOW)).toEqual(PRIME_START_STATE);
    const odd = primeStateFromStatus(
      { state: 'fresh', observedAt: null, ageSeconds: 0, staleAfterSeconds: 30, prime: { observedAt: 'later', metCount: 'x' as unknown as number, stale: false } },
      NOW,
    );
    expect(odd).toEqual({ connection: 'live', metConditions: 0, totalConditions: 10, growthPercent: 0, staleForSeconds: 0 });
  });

  it('merges only well-formed fields, and clears eligibility when asked', () => {
    const s = mergePrimeState(PRIME_START_STATE, { connection: 'live', metConditions: 4, eligible: true, totalConditions: 'ten', growthPercent: NaN });
    expect(s).toEqual({ ...PRIME_START_STATE, connection: 'live', metConditions: 4, eligible: true });
    expect(mergePrimeState(s, { connection: 'sideways' })).toEqual(s);
    expect('eligible' in mergePrimeState(s, { eligible: undefined })).toBe(false);
    expect(mergePrimeState(s, null)).toBe(s);
  });
});
