// The live map feed of the offline companion: the snapshot poll loop and the positions stream, which keep the
// last map state that the page broadcasts to the map window and the heads-up display.

import {
  buildOverlayMapState,
  snapshotDelayMs,
  type OverlayMapState,
  type WebsiteMapSnapshot,
} from '../../shared/map';
import {
  INITIAL_LIVE_POSITIONS,
  applyLivePositions,
  reduceLivePositions,
  type LivePlayer,
  type LivePositions,
} from '../../shared/runtime';
import { fetchWithTimeout } from '../net/fetch-with-timeout';

export const SNAPSHOT_PATH = '/api/map/snapshot';
export const POSITIONS_STREAM_PATH = '/api/positions/stream';
export const FAILED_POLL_DELAY_MS = 5000;
export const RECONNECT_INITIAL_MS = 1000;
export const RECONNECT_MAX_MS = 30000;

type Fetch = typeof fetch;
export type Stop = () => void;

export interface PositionsEvent {
  t: number;
  you: string | null;
  players: LivePlayer[];
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// ---- The stream's text ----

function parseBlock(block: string): PositionsEvent | null {
  let name: string | null = null;
  const data: string[] = [];
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) name = line.slice(6).trim();
    else if (line.startsWith('data:')) data.push(line.slice(5).trim());
  }
  if (name !== 'positions' || data.length === 0) return null;
  let value: unknown;
  try {
    value = JSON.parse(data.join('\n'));
  } catch {
    return null;
  }
  if (!isObject(value) || !Array.isArray(value.players) || typeof value.t !== 'number') return null;
  return { t: value.t, you: typeof value.you === 'string' ? value.you : null, players: value.players as LivePlayer[] };
}

/**
 * Splits the stream's text into "positions" events. What follows the last blank line is carried to the next chunk,
 * so a block, or a CR LF pair, split across chunks is read once the rest arrives.
 */
export function parsePositionEvents(chunk: string, carry: string): { events: PositionsEvent[]; carry: string } {
  const pieces = (carry + chunk).replace(/\r\n/g, '\n').split('\n\n');
  const rest = pieces.pop() ?? '';
  const events: PositionsEvent[] = [];
  for (const block of pieces) {
    const event = parseBlock(block);
    if (event) events.push(event);
  }
  return { events, carry: rest };
}

// ---- Positions into the map state ----

function membersOf(state: OverlayMapState): unknown[] | null {
  const party = state.snapshot.party;
  return isObject(party) && Array.isArray(party.members) ? party.members : null;
}

function withMembers(state: OverlayMapState, members: unknown[]): OverlayMapState {
  return {
    ...state,
    snapshot: { ...state.snapshot, party: { ...(state.snapshot.party as Record<string, unknown>), members } },
  };
}

function inPercentRange(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 100;
}

export function applyPositionsEvent(
  state: OverlayMapState,
  event: PositionsEvent,
  live: LivePositions,
  nowMs: number,
): OverlayMapState {
  if (!Number.isFinite(event.t)) return state;
  const oldMembers = membersOf(state);
  const members = oldMembers ? applyLivePositions(oldMembers, live, nowMs) : null;
  const moved = members !== null && oldMembers !== null && members.some((m, i) => m !== oldMembers[i]);
  const withParty = moved ? withMembers(state, members as unknown[]) : state;

  const self =
    event.you === null
      ? undefined
      : event.players.find((p) => isObject(p) && (p as unknown as Record<string, unknown>).steamId === event.you);
  if (!self || !inPercentRange(self.x) || !inPercentRange(self.y)) return withParty;

  const observedMs = typeof self.observedAt === 'string' ? Date.parse(self.observedAt) : NaN;
  const generatedDate = new Date(event.t);
  if (!Number.isFinite(observedMs) || !Number.isFinite(generatedDate.getTime())) return state;

  const bearing = self.bearing;
  const heading =
    bearing === null || (typeof bearing === 'number' && Number.isFinite(bearing) && bearing >= 0 && bearing < 360)
      ? bearing
      : null;
  const age = Math.round(Math.max(0, (event.t - observedMs) / 1000));
  const generated = generatedDate.toISOString();
  const { x, y } = self;
  return {
    ...withParty,
    snapshot: {
      ...withParty.snapshot,
      meta: { ...withParty.snapshot.meta, generatedAt: generated, sequence: event.t },
      self: {
        x,
        y,
        bearing: heading,
        locationLabel: state.snapshot.self?.locationLabel ?? '',
        updatedSecondsAgo: age,
      },
    },
    mapPosition: {
      position: {
        mapPercentX: x,
        mapPercentY: y,
        atMapEdge: x <= 0 || x >= 100 || y <= 0 || y >= 100,
        headingDegrees: heading,
        observedAt: new Date(observedMs).toISOString(),
        ageSeconds: age,
      },
      unavailableReason: null,
      staleAfterSeconds: state.mapPosition.staleAfterSeconds,
      serverGeneratedAt: generated,
      receivedAtMs: nowMs,
    },
    selfUnavailableReason: null,
  };
}

// ---- The snapshot loop ----

export interface SnapshotPollOptions {
  url: string;
  getAccessToken: () => string | null;
  /** Renews the access after a 401; true when the caller may retry. */
  handleRejection: () => Promise<boolean>;
  /** A good snapshot, built into a map state (stored and broadcast by the caller). */
  onMapState: (state: OverlayMapState) => void;
  fetch?: Fetch;
  now?: () => number;
}

/** Starts the snapshot loop; the answer stops it (timers cancelled, request aborted, late answers ignored). */
export function pollMapSnapshot(options: SnapshotPollOptions): Stop {
  const fetchImpl = options.fetch ?? ((input, init) => fetch(input, init));
  const now = options.now ?? Date.now;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let controller: AbortController | null = null;

  const schedule = (ms: number) => {
    if (stopped) return;
    timer = setTimeout(() => {
      timer = null;
      void poll(false);
    }, ms);
  };

  async function poll(isRetry: boolean): Promise<void> {
    if (stopped) return;
    const token = options.getAccessToken();
    if (!token) return;
    controller = new AbortController();
    let response: Response;
    try {
      // A snapshot that never comes counts as a failed poll.
      response = await fetchWithTimeout(fetchImpl, options.url, {
        method: 'GET',
        headers: { authorization: `Bearer ${token}` },
        signal: controller.signal,
      });
    } catch {
      schedule(FAILED_POLL_DELAY_MS);
      return;
    }
    if (stopped) return;
    if (response.status === 401 && !isRetry) {
      let renewed = false;
      try {
        renewed = await options.handleRejection();
      } catch {
        renewed = false;
      }
      if (stopped || !renewed) return;
      return poll(true);
    }
    if (response.status === 401 || response.status === 403) return;
    if (response.status < 200 || response.status > 299) {
      schedule(FAILED_POLL_DELAY_MS);
      return;
    }
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      if (!stopped) schedule(FAILED_POLL_DELAY_MS);
      return;
    }
    if (stopped) return;
    let state: OverlayMapState;
    try {
      if (!isObject(body)) throw new Error('snapshot is not an object');
      state = buildOverlayMapState(body as unknown as WebsiteMapSnapshot, now(), []);
    } catch {
      schedule(FAILED_POLL_DELAY_MS);
      return;
    }
    options.onMapState(state);
    schedule(snapshotDelayMs((body as Record<string, unknown>).refreshAfterSeconds));
  }

  void poll(false);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    controller?.abort();
  };
}

// ---- The positions stream ----

export interface PositionsStreamOptions {
  url: string;
  /** Evaluated for every connection, so that a renewed token is used. */
  requestInit: () => RequestInit;
  getBaseState: () => OverlayMapState | null;
  onState: (state: OverlayMapState) => void;
  onUnauthorized?: () => Promise<boolean>;
  fetch?: Fetch;
  now?: () => number;
}

function livePlayersOf(players: unknown[]): LivePlayer[] {
  return players.filter(
    (p): p is LivePlayer => isObject(p) && typeof (p as Record<string, unknown>).steamId === 'string',
  );
}

/** Follows the positions stream with a back-off of 1, 2, 4 ... 30 s; the answer stops it. */
export function openPositionsStream(options: PositionsStreamOptions): Stop {
  const fetchImpl = options.fetch ?? ((input, init) => fetch(input, init));
  const now = options.now ?? Date.now;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let controller: AbortController | null = null;
  let delay = RECONNECT_INITIAL_MS;
  let live: LivePositions = INITIAL_LIVE_POSITIONS;

  const scheduleReconnect = () => {
    if (stopped) return;
    timer = setTimeout(() => {
      timer = null;
      void connect(false);
    }, delay);
    delay = Math.min(delay * 2, RECONNECT_MAX_MS);
  };

  const handleEvent = (event: PositionsEvent) => {
    delay = RECONNECT_INITIAL_MS;
    live = reduceLivePositions(live, { type: 'message', players: livePlayersOf(event.players) });
    const base = options.getBaseState();
    if (!base) return;
    const next = applyPositionsEvent(base, event, live, now());
    if (next !== base) options.onState(next);
  };

  async function connect(isRetry: boolean): Promise<void> {
    if (stopped) return;
    controller = new AbortController();
    let response: Response;
    try {
      response = await fetchImpl(options.url, { ...options.requestInit(), signal: controller.signal });
    } catch {
      scheduleReconnect();
      return;
    }
    if (stopped) return;
    if (response.status === 401 && !isRetry && options.onUnauthorized) {
      void response.body?.cancel().catch(() => undefined);
      let renewed = false;
      try {
        renewed = await options.onUnauthorized();
      } catch {
        renewed = false;
      }
      if (stopped) return;
      if (renewed) return connect(true);
      scheduleReconnect();
      return;
    }
    if (response.status < 200 || response.status > 299 || !response.body) {
      void response.body?.cancel().catch(() => undefined);
      scheduleReconnect();
      return;
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let carry = '';
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (stopped || done) break;
        const parsed = parsePositionEvents(decoder.decode(value, { stream: true }), carry);
        carry = parsed.carry;
        for (const event of parsed.events) {
          if (stopped) break;
          handleEvent(event);
        }
      }
    } catch {
      // A broken stream ends like a finished one: reconnect after the back-off.
    }
    try {
      await reader.cancel();
    } catch {
      // Nothing to do: the connection is gone either way.
    }
    scheduleReconnect();
  }

  void connect(false);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    controller?.abort();
  };
}
