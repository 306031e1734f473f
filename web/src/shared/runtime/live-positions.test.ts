import { describe, expect, it } from 'vitest';
import {
  INITIAL_LIVE_POSITIONS,
  applyLivePositions,
  interpolateBearing,
  lerpDegrees,
  normalizeDegrees,
  reduceLivePositions,
  type LivePlayer,
} from './live-positions';

const T0 = '2026-05-01T12:00:00.000Z';
const T1 = '2026-05-01T12:00:02.000Z';
const MS0 = Date.parse(T0);
const player = (over: Partial<LivePlayer> = {}): LivePlayer => ({
  steamId: '7656',
  x: 10,
  y: 20,
  bearing: 90,
  observedAt: T0,
  ...over,
});

describe('normalizeDegrees and lerpDegrees', () => {
  it.each([
    [0, 0],
    [360, 0],
    [-5, 355],
    [725, 5],
  ])('normalize %d -> %d', (d, want) => expect(normalizeDegrees(d)).toBe(want));

  it.each([
    { a: 350, b: 10, f: 0.5, want: 0 },
    { a: 10, b: 350, f: 0.5, want: 0 },
    { a: 0, b: 90, f: 0.5, want: 45 },
    { a: 0, b: 180, f: 0.5, want: 270 },
    { a: 90, b: 270, f: 1, want: 270 },
    { a: -10, b: 20, f: 0, want: 350 },
  ])('$a -> $b at $f gives $want', ({ a, b, f, want }) => {
    expect(lerpDegrees(a, b, f)).toBeCloseTo(want, 9);
  });
});

describe('interpolateBearing', () => {
  const prev = player({ bearing: 350, observedAt: T0 });
  const cur = player({ bearing: 10, observedAt: T1 });
  it.each([
    { name: 'current without bearing', p: prev, c: player({ bearing: null, observedAt: T1 }), now: MS0 + 1000, want: null },
    { name: 'no previous', p: null, c: cur, now: MS0 + 1000, want: 10 },
    { name: 'previous without bearing', p: player({ bearing: null }), c: cur, now: MS0 + 1000, want: 10 },
    { name: 'halfway, the short way', p: prev, c: cur, now: MS0 + 1000, want: 0 },
    { name: 'before the previous report', p: prev, c: cur, now: MS0 - 5000, want: 350 },
    { name: 'after the current report', p: prev, c: cur, now: MS0 + 9000, want: 10 },
    { name: 'current not later', p: player({ bearing: 350, observedAt: T1 }), c: player({ bearing: 10, observedAt: T0 }), now: MS0, want: 10 },
    { name: 'unreadable time', p: player({ bearing: 350, observedAt: 'soon' }), c: cur, now: MS0, want: 10 },
  ])('$name', ({ p, c, now, want }) => {
    const got = interpolateBearing(p, c, now);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });
});

describe('reduceLivePositions', () => {
  it('keeps the same state for open and error when nothing changes', () => {
    expect(reduceLivePositions(INITIAL_LIVE_POSITIONS, { type: 'open' })).toBe(INITIAL_LIVE_POSITIONS);
    const failed = reduceLivePositions(INITIAL_LIVE_POSITIONS, { type: 'error' });
    expect(failed.usingFallback).toBe(true);
    expect(reduceLivePositions(failed, { type: 'error' })).toBe(failed);
    expect(reduceLivePositions(failed, { type: 'open' }).usingFallback).toBe(false);
  });

  it('moves the current report to previous and drops players that left', () => {
    const first = reduceLivePositions(INITIAL_LIVE_POSITIONS, {
      type: 'message',
      players: [player({ steamId: 'a', x: 1 }), player({ steamId: 'b', x: 2 })],
    });
    const second = reduceLivePositions(reduceLivePositions(first, { type: 'error' }), {
      type: 'message',
      players: [player({ steamId: 'a', x: 3 }), player({ steamId: 'c', x: 4 })],
    });
    expect(second.usingFallback).toBe(false);
    expect([...second.bySteamId.keys()]).toEqual(['a', 'c']);
    expect(second.bySteamId.get('a')?.previous?.x).toBe(1);
    expect(second.bySteamId.get('a')?.current.x).toBe(3);
    expect(second.bySteamId.get('c')?.previous).toBeNull();
  });

  it('ignores unknown actions', () => {
    expect(reduceLivePositions(INITIAL_LIVE_POSITIONS, { type: 'other' } as never)).toBe(INITIAL_LIVE_POSITIONS);
  });
});

describe('applyLivePositions', () => {
  const members = [
    { steamId64: 'a', name: 'Ana', x: 0, y: 0, bearing: null },
    { steamId64: 'z', name: 'Zed', x: 5, y: 5, bearing: 45 },
    { name: 'no id', x: 6, y: 6 },
  ];
  it('leaves the members alone when the table is empty', () => {
    expect(applyLivePositions(members, INITIAL_LIVE_POSITIONS, MS0)).toBe(members);
  });
  it('moves only the members the table knows', () => {
    const live = reduceLivePositions(INITIAL_LIVE_POSITIONS, {
      type: 'message',
      players: [player({ steamId: 'a', x: 33, y: 44, bearing: 120 })],
    });
    const got = applyLivePositions(members, live, MS0);
    expect(got[0]).toEqual({ steamId64: 'a', name: 'Ana', x: 33, y: 44, bearing: 120 });
    expect(got[1]).toBe(members[1]);
    expect(got[2]).toBe(members[2]);
  });
});
