import { describe, expect, it } from 'vitest';
import type { MapPosition, MapPositionFix } from '../live/payloads';
import {
  buildOverlayMapState,
  evaluateMapPosition,
  liveStateOf,
  snapshotDelayMs,
  type WebsiteMapSnapshot,
} from './map-state';

describe('snapshotDelayMs', () => {
  it.each([
    [0, 5000],
    [-3, 5000],
    ['12', 5000],
    [undefined, 5000],
    [null, 5000],
    [NaN, 5000],
    [Infinity, 5000],
    [0.2, 1000],
    [1, 1000],
    [12, 12000],
    [30, 30000],
  ])('%s s gives %d ms', (value, want) => {
    expect(snapshotDelayMs(value)).toBe(want);
  });
});

const GENERATED = '2026-05-01T12:00:00.000Z';
const GENERATED_MS = Date.parse(GENERATED);

const fix = (over: Partial<MapPositionFix> = {}): MapPositionFix => ({
  mapPercentX: 40,
  mapPercentY: 60,
  atMapEdge: false,
  headingDegrees: 90,
  observedAt: '2026-05-01T11:59:58.000Z',
  ageSeconds: 2,
  ...over,
});
const position = (over: Partial<MapPosition> = {}, fixOver: Partial<MapPositionFix> = {}): MapPosition => ({
  position: fix(fixOver),
  unavailableReason: null,
  staleAfterSeconds: 30,
  serverGeneratedAt: GENERATED,
  receivedAtMs: GENERATED_MS,
  ...over,
});

describe('evaluateMapPosition', () => {
  const now = GENERATED_MS + 3000;
  it.each([
    { name: 'a good position', m: position(), want: { state: 'available', ageSeconds: 5 } },
    { name: 'at x 0 on the edge', m: position({}, { mapPercentX: 0, atMapEdge: true }), want: { state: 'available', ageSeconds: 5 } },
    { name: 'at x 0 not marked as edge', m: position({}, { mapPercentX: 0, atMapEdge: false }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'inside but marked as edge', m: position({}, { atMapEdge: true }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'a reason with a position', m: position({ unavailableReason: 'no-steam-link' }), want: { state: 'unavailable', reason: 'no-steam-link' } },
    { name: 'no position, no reason', m: position({ position: null }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'no position with a reason', m: position({ position: null, unavailableReason: 'offline' }), want: { state: 'unavailable', reason: 'offline' } },
    { name: 'no stale limit', m: position({ staleAfterSeconds: 0 }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'unreadable observation time', m: position({}, { observedAt: 'yesterday' }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'unreadable server time', m: position({ serverGeneratedAt: '' }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'x above 100', m: position({}, { mapPercentX: 100.5, atMapEdge: true }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'negative age', m: position({}, { ageSeconds: -1 }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'heading of 360', m: position({}, { headingDegrees: 360 }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'no heading', m: position({}, { headingDegrees: null }), want: { state: 'available', ageSeconds: 5 } },
    { name: 'observed 61 s after the server time', m: position({}, { observedAt: '2026-05-01T12:01:01.000Z' }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'observed 60 s after the server time', m: position({}, { observedAt: '2026-05-01T12:01:00.000Z' }), want: { state: 'available', ageSeconds: 5 } },
    { name: 'received 1.5 s in the future', m: position({ receivedAtMs: now + 1500 }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'received 1 s in the future', m: position({ receivedAtMs: now + 1000 }), want: { state: 'available', ageSeconds: 2 } },
    { name: 'older than the limit', m: position({ staleAfterSeconds: 4.9 }), want: { state: 'unavailable', reason: 'stale' } },
    { name: 'exactly at the limit', m: position({ staleAfterSeconds: 5 }), want: { state: 'available', ageSeconds: 5 } },
  ])('$name', ({ m, want }) => {
    const got = evaluateMapPosition(m, now);
    expect(got).toMatchObject(want);
    if (got.state === 'available') expect(got.position).toBe(m.position);
  });

  it('counts a non-finite clock as stale', () => {
    expect(evaluateMapPosition(position(), NaN)).toEqual({ state: 'unavailable', reason: 'stale' });
  });
});

describe('buildOverlayMapState', () => {
  const snapshot: WebsiteMapSnapshot = {
    generatedAt: GENERATED,
    refreshAfterSeconds: 7,
    staleAfterSeconds: 45,
    self: { position: fix(), unavailableReason: null, staleAfterSeconds: 30 },
    party: { members: [{ steamId64: '1' }] },
    selfStatus: { state: 'fresh', observedAt: GENERATED, ageSeconds: 1, staleAfterSeconds: 30 },
  };

  it('builds the map view snapshot, position and status from the website snapshot', () => {
    const state = buildOverlayMapState(snapshot, 1234, [{ id: 'a', name: 'A', lat: 1, lng: 2, createdAt: 'x', extra: 1 }]);
    expect(state).toEqual({
      snapshot: {
        meta: { source: 'live', generatedAt: GENERATED, sequence: GENERATED_MS },
        server: { name: '', online: 0, capacity: null, latencyMs: 0, nextRestart: '', queryState: 'disabled' },
        voice: { companionState: 'offline', proximityBand: 'far', partyConnected: 0, inputDevice: '' },
        party: snapshot.party,
        self: { x: 40, y: 60, bearing: 90, locationLabel: '', updatedSecondsAgo: 2 },
        map: { snapshotIntervalSeconds: 7, grid: '', zone: '' },
      },
      waypoints: [{ id: 'a', name: 'A', lat: 1, lng: 2, createdAt: 'x' }],
      mapPosition: { position: fix(), unavailableReason: null, staleAfterSeconds: 30, serverGeneratedAt: GENERATED, receivedAtMs: 1234 },
      selfStatus: snapshot.selfStatus,
      selfUnavailableReason: null,
      staleAfterSeconds: 45,
    });
    expect(liveStateOf(state)).toEqual({ selfStatus: snapshot.selfStatus, mapPosition: state.mapPosition });
  });

  it('has no self and sequence 0 when the website has no position and an unreadable time', () => {
    const state = buildOverlayMapState(
      { ...snapshot, generatedAt: 'soon', self: { position: null, unavailableReason: 'no-steam-link', staleAfterSeconds: 30 } },
      1,
    );
    expect(state.snapshot.meta.sequence).toBe(0);
    expect(state.snapshot.self).toBeNull();
    expect(state.waypoints).toEqual([]);
    expect(state.selfUnavailableReason).toBe('no-steam-link');
    expect(state.mapPosition.unavailableReason).toBe('no-steam-link');
  });
});
