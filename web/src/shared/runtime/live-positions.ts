// The live positions of the player and the party as the website's positions stream reports them: a table keyed by
// player id with each player's latest and previous report, and the bearing that turns smoothly between the two.

export interface LivePlayer {
  steamId: string;
  x: number;
  y: number;
  bearing: number | null;
  observedAt: string;
}

export interface LivePlayerEntry {
  previous: LivePlayer | null;
  current: LivePlayer;
}

export interface LivePositions {
  usingFallback: boolean;
  bySteamId: ReadonlyMap<string, LivePlayerEntry>;
}

export type LivePositionsAction =
  | { type: 'open' }
  | { type: 'error' }
  | { type: 'message'; players: readonly LivePlayer[] };

export const INITIAL_LIVE_POSITIONS: LivePositions = { usingFallback: false, bySteamId: new Map() };

export function reduceLivePositions(state: LivePositions, action: LivePositionsAction): LivePositions {
  switch (action?.type) {
    case 'open':
      return state.usingFallback ? { ...state, usingFallback: false } : state;
    case 'error':
      return state.usingFallback ? state : { ...state, usingFallback: true };
    case 'message': {
      const table = new Map<string, LivePlayerEntry>();
      for (const player of action.players) {
        table.set(player.steamId, { previous: state.bySteamId.get(player.steamId)?.current ?? null, current: player });
      }
      return { usingFallback: false, bySteamId: table };
    }
    default:
      return state;
  }
}

/** d mod 360, from 0 to below 360. */
export function normalizeDegrees(d: number): number {
  const r = d % 360;
  return r < 0 ? r + 360 : r;
}

/** From a towards b by the fraction f, turning the short way round. */
export function lerpDegrees(a: number, b: number, f: number): number {
  const na = normalizeDegrees(a);
  const turn = ((((normalizeDegrees(b) - na + 180) % 360) + 360) % 360) - 180;
  return normalizeDegrees(na + turn * f);
}

function timeOf(text: unknown): number {
  return typeof text === 'string' ? Date.parse(text) : NaN;
}

export function interpolateBearing(previous: LivePlayer | null, current: LivePlayer, nowMs: number): number | null {
  if (current.bearing === null || current.bearing === undefined) return null;
  if (!previous || previous.bearing === null || previous.bearing === undefined) return current.bearing;
  const from = timeOf(previous.observedAt);
  const to = timeOf(current.observedAt);
  if (!Number.isFinite(from) || !Number.isFinite(to) || to <= from) return current.bearing;
  const fraction = Math.min(1, Math.max(0, (nowMs - from) / (to - from)));
  return lerpDegrees(previous.bearing, current.bearing, fraction);
}

/** Moves every party member that the table knows to its live position; other members stay as they are. */
export function applyLivePositions<M>(members: readonly M[], live: LivePositions, nowMs: number): M[] {
  if (live.bySteamId.size === 0) return members as M[];
  return members.map((member) => {
    const id = (member as { steamId64?: unknown } | null)?.steamId64;
    const entry = typeof id === 'string' ? live.bySteamId.get(id) : undefined;
    if (!entry) return member;
    return {
      ...member,
      x: entry.current.x,
      y: entry.current.y,
      bearing: interpolateBearing(entry.previous, entry.current, nowMs),
    };
  });
}
