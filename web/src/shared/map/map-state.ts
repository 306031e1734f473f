// The map state that the page in "main" broadcasts as "overlay://map-state", built from the website's map
// snapshot, and the evaluation of a reported position.

import type { MapPosition, MapPositionFix, SelfStatus } from '../live/payloads';
import { sanitizeWaypoints, type Waypoint } from './waypoints';

export interface MapViewSelf {
  x: number;
  y: number;
  bearing: number | null;
  locationLabel: string;
  updatedSecondsAgo: number;
}

export interface MapViewSnapshot {
  meta: { source: 'live'; generatedAt: string; sequence: number };
  server: {
    name: string;
    online: number;
    capacity: number | null;
    latencyMs: number;
    nextRestart: string;
    queryState: string;
  };
  voice: { companionState: string; proximityBand: string; partyConnected: number; inputDevice: string };
  party: unknown;
  self: MapViewSelf | null;
  map: { snapshotIntervalSeconds: number; grid: string; zone: string };
}

export interface OverlayMapState {
  snapshot: MapViewSnapshot;
  waypoints: Waypoint[];
  mapPosition: MapPosition;
  selfStatus: SelfStatus | null;
  selfUnavailableReason: string | null;
  staleAfterSeconds: number;
}

/** The website's map snapshot: the fields the pages read. */
export interface WebsiteMapSnapshot {
  generatedAt: string;
  refreshAfterSeconds: number;
  staleAfterSeconds: number;
  self: { position: MapPositionFix | null; unavailableReason: string | null; staleAfterSeconds: number } | null;
  party: unknown;
  selfStatus: SelfStatus | null;
}

export type PositionEvaluation =
  | { state: 'available'; position: MapPositionFix; ageSeconds: number }
  | { state: 'unavailable'; reason: string };

function parseTime(text: unknown): number {
  return typeof text === 'string' ? Date.parse(text) : NaN;
}

export function buildOverlayMapState(
  snapshot: WebsiteMapSnapshot,
  receivedAtMs: number,
  waypoints: unknown = [],
): OverlayMapState {
  const self = snapshot.self ?? null;
  const position = self?.position ?? null;
  const sequence = parseTime(snapshot.generatedAt);
  return {
    snapshot: {
      meta: {
        source: 'live',
        generatedAt: snapshot.generatedAt,
        sequence: Number.isFinite(sequence) ? sequence : 0,
      },
      server: { name: '', online: 0, capacity: null, latencyMs: 0, nextRestart: '', queryState: 'disabled' },
      voice: { companionState: 'offline', proximityBand: 'far', partyConnected: 0, inputDevice: '' },
      party: snapshot.party,
      self: position
        ? {
            x: position.mapPercentX,
            y: position.mapPercentY,
            bearing: position.headingDegrees ?? null,
            locationLabel: '',
            updatedSecondsAgo: position.ageSeconds,
          }
        : null,
      map: { snapshotIntervalSeconds: snapshot.refreshAfterSeconds, grid: '', zone: '' },
    },
    waypoints: sanitizeWaypoints(waypoints),
    mapPosition: {
      position,
      unavailableReason: self?.unavailableReason ?? null,
      staleAfterSeconds: self?.staleAfterSeconds as number,
      serverGeneratedAt: snapshot.generatedAt,
      receivedAtMs,
    },
    selfStatus: snapshot.selfStatus,
    selfUnavailableReason: self?.unavailableReason ?? null,
    staleAfterSeconds: snapshot.staleAfterSeconds,
  };
}

export function liveStateOf(state: OverlayMapState): { selfStatus: SelfStatus | null; mapPosition: MapPosition } {
  return { selfStatus: state.selfStatus, mapPosition: state.mapPosition };
}

/** Delay before the next snapshot: the website's refresh time when it is a positive number, else 5 s; at least 1 s. */
export function snapshotDelayMs(refreshAfterSeconds: unknown): number {
  const seconds =
    typeof refreshAfterSeconds === 'number' && Number.isFinite(refreshAfterSeconds) && refreshAfterSeconds > 0
      ? refreshAfterSeconds
      : 5;
  return Math.max(seconds, 1) * 1000;
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

const FUTURE_OBSERVATION_TOLERANCE_MS = 60_000;
const FUTURE_RECEIPT_TOLERANCE_MS = 1_000;

function isStale(m: MapPosition, p: MapPositionFix, now: number): boolean {
  const x = p.mapPercentX;
  const y = p.mapPercentY;
  const observed = parseTime(p.observedAt);
  const generated = parseTime(m.serverGeneratedAt);
  if (!finite(m.staleAfterSeconds) || m.staleAfterSeconds <= 0) return true;
  if (!Number.isFinite(observed) || !Number.isFinite(generated)) return true;
  if (!finite(m.receivedAtMs) || !finite(now)) return true;
  if (!finite(x) || !finite(y) || x < 0 || x > 100 || y < 0 || y > 100) return true;
  if (typeof p.atMapEdge !== 'boolean' || p.atMapEdge !== (x <= 0 || x >= 100 || y <= 0 || y >= 100)) return true;
  if (!finite(p.ageSeconds) || p.ageSeconds < 0) return true;
  const heading = p.headingDegrees;
  if (heading !== null && !(finite(heading) && heading >= 0 && heading < 360)) return true;
  if (observed > generated + FUTURE_OBSERVATION_TOLERANCE_MS) return true;
  if (m.receivedAtMs > now + FUTURE_RECEIPT_TOLERANCE_MS) return true;
  return false;
}

/** Whether a reported own position can be shown now, and its age counted on from its receipt. */
export function evaluateMapPosition(m: MapPosition, nowMs: number): PositionEvaluation {
  try {
    const p = m.position;
    if (!p || typeof p !== 'object') return { state: 'unavailable', reason: m.unavailableReason ?? 'stale' };
    if (m.unavailableReason !== null && m.unavailableReason !== undefined) {
      return { state: 'unavailable', reason: m.unavailableReason };
    }
    if (isStale(m, p, nowMs)) return { state: 'unavailable', reason: 'stale' };
    const age = p.ageSeconds + Math.max(0, (nowMs - m.receivedAtMs) / 1000);
    if (!Number.isFinite(age) || age > m.staleAfterSeconds) return { state: 'unavailable', reason: 'stale' };
    return { state: 'available', position: p, ageSeconds: age };
  } catch {
    return { state: 'unavailable', reason: 'stale' };
  }
}
