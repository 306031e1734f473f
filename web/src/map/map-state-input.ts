// What the map page takes from a received "overlay://map-state": every field checked, so that a malformed
// broadcast shows the defaults instead of breaking the view. Names, labels and colours from the website are kept
// as plain text (rendered as text) and colours only as six hexadecimal digits.

import type { MapViewSelf, MapViewSnapshot } from '../shared/map';

export interface PartyMember {
  id: string;
  name: string;
  /** "#rrggbb", or the fall-back colour when the received one is not six hexadecimal digits. */
  color: string;
  initials: string;
  x: number;
  y: number;
  bearing: number | null;
  status: string;
  locationLabel: string;
}

export interface PageMapState {
  snapshot: MapViewSnapshot;
  selfUnavailableReason: string | null;
  staleAfterSeconds: number | null;
}

export const MEMBER_FALLBACK_COLOR = '#8c8378';

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

export function safeColor(value: unknown): string {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value.toLowerCase() : MEMBER_FALLBACK_COLOR;
}

/** The party's members that have a usable position, cleaned. */
export function partyMembers(party: unknown): PartyMember[] {
  const members = record(party)?.members;
  if (!Array.isArray(members)) return [];
  const out: PartyMember[] = [];
  members.forEach((value, index) => {
    const m = record(value);
    if (!m || !finite(m.x) || !finite(m.y)) return;
    out.push({
      id: typeof m.id === 'string' || finite(m.id) ? String(m.id) : `member-${index}`,
      name: text(m.name),
      color: safeColor(m.color),
      initials: text(m.initials).slice(0, 3),
      x: m.x,
      y: m.y,
      bearing: finite(m.bearing) ? m.bearing : null,
      status: text(m.status),
      locationLabel: text(m.locationLabel),
    });
  });
  return out;
}

function cleanSelf(value: unknown): MapViewSelf | null {
  const s = record(value);
  if (!s || !finite(s.x) || !finite(s.y)) return null;
  return {
    x: s.x,
    y: s.y,
    bearing: finite(s.bearing) ? s.bearing : null,
    locationLabel: text(s.locationLabel),
    updatedSecondsAgo: finite(s.updatedSecondsAgo) ? s.updatedSecondsAgo : 0,
  };
}

/** A received snapshot with the fields the view reads checked; null when it is not a snapshot at all. */
export function sanitizeSnapshot(value: unknown): MapViewSnapshot | null {
  const s = record(value);
  if (!s) return null;
  const meta = record(s.meta) ?? {};
  const map = record(s.map) ?? {};
  const party = record(s.party) ?? {};
  return {
    meta: { source: 'live', generatedAt: text(meta.generatedAt), sequence: finite(meta.sequence) ? meta.sequence : 0 },
    server: { name: '', online: 0, capacity: null, latencyMs: 0, nextRestart: '', queryState: 'disabled' },
    voice: { companionState: 'offline', proximityBand: 'far', partyConnected: 0, inputDevice: '' },
    party: { name: text(party.name), inviteCode: '', members: partyMembers(party) },
    self: cleanSelf(s.self),
    map: {
      snapshotIntervalSeconds: finite(map.snapshotIntervalSeconds) ? map.snapshotIntervalSeconds : 30,
      grid: text(map.grid),
      zone: text(map.zone),
    },
  };
}

/** The parts of a map state the page uses; null for a payload that is no map state. */
export function sanitizeMapState(value: unknown): PageMapState | null {
  const v = record(value);
  if (!v) return null;
  const snapshot = sanitizeSnapshot(v.snapshot);
  if (!snapshot) return null;
  return {
    snapshot,
    selfUnavailableReason: typeof v.selfUnavailableReason === 'string' ? v.selfUnavailableReason : null,
    staleAfterSeconds: finite(v.staleAfterSeconds) ? v.staleAfterSeconds : null,
  };
}
