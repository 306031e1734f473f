import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildOverlayMapState, type OverlayMapState, type WebsiteMapSnapshot } from '../../shared/map';
import { INITIAL_LIVE_POSITIONS, reduceLivePositions, type LivePlayer } from '../../shared/runtime';
import {
  applyPositionsEvent,
  openPositionsStream,
  parsePositionEvents,
  pollMapSnapshot,
  type PositionsEvent,
} from './map-feed';

const GENERATED = '2026-05-01T12:00:00.000Z';
const T = Date.parse(GENERATED);

const snapshot = (over: Partial<WebsiteMapSnapshot> = {}): WebsiteMapSnapshot => ({
  generatedAt: GENERATED,
  refreshAfterSeconds: 10,
  staleAfterSeconds: 30,
  self: {
    position: { mapPercentX: 40, mapPercentY: 60, atMapEdge: false, headingDegrees: 90, observedAt: GENERATED, ageSeconds: 2 },
    unavailableReason: null,
    staleAfterSeconds: 45,
  },
  party: { members: [{ steamId64: 'p1', x: 1, y: 1, bearing: null }, { steamId64: 'p2', x: 2, y: 2 }] },
  selfStatus: { state: 'fresh', observedAt: GENERATED, ageSeconds: 1, staleAfterSeconds: 30, health: 80 },
  ...over,
});

// ---- parsePositionEvents ----

const SAMPLE =
  ': keep-alive\r\n\r\n' +
  'event: positions\r\ndata: {"t":1000,"you":"me",\r\ndata: "players":[{"steamId":"me","x":1,"y":2,"bearing":null,"observedAt":"2026-05-01T12:00:00Z"}]}\r\n\r\n' +
  'data: {"t":5,"players":[]}\n\n' +
  'event: other\ndata: {"t":6,"players":[]}\n\n' +
  'event: positions\ndata: {not json}\n\n' +
  'event: positions\ndata: {"t":"7","players":[]}\n\n' +
  'event: positions\nid: 9\ndata: {"t":2000,"you":5,"players":[]}\n\n' +
  'event: positions\ndata: {"t":3000,"players":[]}';

describe('parsePositionEvents', () => {
  const whole = parsePositionEvents(SAMPLE, '');

  it('reads the complete positions blocks and carries the rest', () => {
    expect(whole.events.map((e) => [e.t, e.you])).toEqual([
      [1000, 'me'],
      [2000, null],
    ]);
    expect(whole.events[0].players[0].steamId).toBe('me');
    expect(whole.carry).toBe('event: positions\ndata: {"t":3000,"players":[]}');
    expect(parsePositionEvents('\r\n\r\n', whole.carry).events.map((e) => e.t)).toEqual([3000]);
  });

  it('gives the same events however the text is split in two', () => {
    for (let at = 0; at <= SAMPLE.length; at++) {
      const first = parsePositionEvents(SAMPLE.slice(0, at), '');
      const second = parsePositionEvents(SAMPLE.slice(at), first.carry);
      expect([...first.events, ...second.events], `split at ${at}`).toEqual(whole.events);
      expect(second.carry).toBe(whole.carry);
    }
  });
});

// ---- applyPositionsEvent ----

const player = (over: Partial<LivePlayer> = {}): LivePlayer => ({
  steamId: 'me',
  x: 50,
  y: 25,
  bearing: 180,
  observedAt: '2026-05-01T12:00:03.400Z',
  ...over,
});
const event = (players: LivePlayer[], over: Partial<PositionsEvent> = {}): PositionsEvent => ({
  t: T + 5000,
  you: 'me',
  players,
  ...over,
});

describe('applyPositionsEvent', () => {
  const base = buildOverlayMapState(snapshot(), T);
  const apply = (e: PositionsEvent, state: OverlayMapState = base) =>
    applyPositionsEvent(state, e, reduceLivePositions(INITIAL_LIVE_POSITIONS, { type: 'message', players: e.players }), T + 6000);

  it('moves the own position and keeps the status of the snapshot', () => {
    const got = apply(event([player()]));
    expect(got.mapPosition).toEqual({
      position: {
        mapPercentX: 50,
        mapPercentY: 25,
        atMapEdge: false,
        headingDegrees: 180,
        observedAt: '2026-05-01T12:00:03.400Z',
        ageSeconds: 2,
      },
      unavailableReason: null,
      staleAfterSeconds: 45,
      serverGeneratedAt: '2026-05-01T12:00:05.000Z',
      receivedAtMs: T + 6000,
    });
    expect(got.snapshot.meta).toMatchObject({ generatedAt: '2026-05-01T12:00:05.000Z', sequence: T + 5000 });
    expect(got.snapshot.self).toEqual({ x: 50, y: 25, bearing: 180, locationLabel: '', updatedSecondsAgo: 2 });
    expect(got.selfStatus).toBe(base.selfStatus);
  });

  it.each([
    { name: 'x at 100', p: { x: 100 }, edge: true, heading: 180 },
    { name: 'y at 0', p: { y: 0 }, edge: true, heading: 180 },
    { name: 'bearing 360', p: { bearing: 360 }, edge: false, heading: null },
    { name: 'bearing -5', p: { bearing: -5 }, edge: false, heading: null },
    { name: 'bearing null', p: { bearing: null }, edge: false, heading: null },
    { name: 'bearing 359.5', p: { bearing: 359.5 }, edge: false, heading: 359.5 },
  ])('$name', ({ p, edge, heading }) => {
    const got = apply(event([player(p)]));
    expect(got.mapPosition.position?.atMapEdge).toBe(edge);
    expect(got.mapPosition.position?.headingDegrees).toBe(heading);
  });

  it('moves the party members that the stream reports', () => {
    const got = apply(event([player({ steamId: 'p1', x: 70, y: 71, bearing: 10 })]));
    expect((got.snapshot.party as { members: unknown[] }).members).toEqual([
      { steamId64: 'p1', x: 70, y: 71, bearing: 10 },
      { steamId64: 'p2', x: 2, y: 2 },
    ]);
    expect(got.mapPosition).toBe(base.mapPosition);
  });

  it.each([
    { name: 't not finite', e: event([player()], { t: NaN }) },
    { name: 'no own player and no members known', e: event([player({ steamId: 'stranger' })]) },
    { name: 'own player off the map', e: event([player({ x: 101 }), player({ steamId: 'x' })]) },
    { name: 'own x not a number', e: event([player({ x: '5' as unknown as number })]) },
    { name: 'unreadable observedAt', e: event([player({ observedAt: 'yesterday' })]) },
    { name: 't beyond the calendar', e: event([player()], { t: 1e20 }) },
  ])('leaves the state alone: $name', ({ e }) => {
    expect(apply(e)).toBe(base);
  });
});

// ---- The loops ----

function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

beforeEach(() => {
  vi.useFakeTimers({ now: T });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('pollMapSnapshot', () => {
  function loop(answers: Array<() => Response | Promise<Response>>, over: { token?: string | null; renew?: boolean } = {}) {
    const times: number[] = [];
    const states: OverlayMapState[] = [];
    let i = 0;
    const fetch = vi.fn(async (_url: unknown, init?: RequestInit) => {
      times.push(Date.now() - T);
      expect((init?.headers as Record<string, string>).authorization).toBe('Bearer access');
      const answer = answers[Math.min(i++, answers.length - 1)];
      return answer();
    });
    const handleRejection = vi.fn(async () => over.renew ?? true);
    const stop = pollMapSnapshot({
      url: 'http://w/api/map/snapshot',
      getAccessToken: () => (over.token === undefined ? 'access' : over.token),
      handleRejection,
      onMapState: (s) => states.push(s),
      fetch: fetch as never,
    });
    return { times, states, stop, fetch, handleRejection };
  }

  it.each([
    [0, 5000],
    [-1, 5000],
    [undefined, 5000],
    [0.2, 1000],
    [30, 30000],
  ])('next poll after refreshAfterSeconds %s is %d ms', async (refresh, delay) => {
    const l = loop([() => jsonResponse(200, snapshot({ refreshAfterSeconds: refresh as number }))]);
    await vi.advanceTimersByTimeAsync(delay * 2 + 10);
    expect(l.times).toEqual([0, delay, delay * 2]);
    expect(l.states).toHaveLength(3);
    l.stop();
  });

  it.each([
    ['a failed request', () => Promise.reject(new TypeError('offline'))],
    ['status 500', () => jsonResponse(500, {})],
    ['HTML', () => jsonResponse(200, '<html></html>')],
    ['JSON that is not an object', () => jsonResponse(200, 'null')],
  ])('polls again in 5 s after %s', async (_name, answer) => {
    const l = loop([answer, () => jsonResponse(200, snapshot())]);
    await vi.advanceTimersByTimeAsync(5001);
    expect(l.times).toEqual([0, 5000]);
    expect(l.states).toHaveLength(1);
    l.stop();
  });

  it('builds and reports the map state of a snapshot with missing fields', async () => {
    const l = loop([() => jsonResponse(200, { generatedAt: GENERATED })]);
    await vi.advanceTimersByTimeAsync(1);
    expect(l.states[0].mapPosition.position).toBeNull();
    l.stop();
  });

  it('renews once after a 401 and retries at once', async () => {
    const l = loop([() => jsonResponse(401, {}), () => jsonResponse(200, snapshot())]);
    await vi.advanceTimersByTimeAsync(1);
    expect(l.handleRejection).toHaveBeenCalledTimes(1);
    expect(l.times).toEqual([0, 0]);
    expect(l.states).toHaveLength(1);
    l.stop();
  });

  it.each([
    ['a 401 on the retry', [() => jsonResponse(401, {})], true],
    ['a 401 not renewed', [() => jsonResponse(401, {})], false],
    ['a 403', [() => jsonResponse(403, {})], true],
  ])('ends after %s', async (_name, answers, renew) => {
    const l = loop(answers, { renew });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(l.fetch.mock.calls.length).toBeLessThanOrEqual(2);
    expect(l.states).toHaveLength(0);
  });

  it('counts a snapshot that never comes as a failed poll', async () => {
    const hanging = () =>
      new Promise<Response>(() => {
        /* never answers; the time limit aborts it */
      });
    const l = loop([hanging, () => jsonResponse(200, snapshot())]);
    await vi.advanceTimersByTimeAsync(15_000 + 5_000 + 1);
    expect(l.times).toEqual([0, 20_000]);
    expect((l.fetch.mock.calls[0][1] as RequestInit).signal?.aborted).toBe(true);
    l.stop();
  });

  it('does nothing without an access token', async () => {
    const l = loop([() => jsonResponse(200, snapshot())], { token: null });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(l.fetch).not.toHaveBeenCalled();
  });

  it('ignores an answer that arrives after the stop, and polls no more', async () => {
    let answer!: (r: Response) => void;
    const l = loop([() => new Promise<Response>((r) => (answer = r))]);
    await vi.advanceTimersByTimeAsync(1);
    l.stop();
    answer(jsonResponse(200, snapshot()));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(l.states).toHaveLength(0);
    expect(l.fetch).toHaveBeenCalledTimes(1);
  });
});

describe('openPositionsStream', () => {
  function streamOf(chunks: string[], keepOpen = false): ReadableStream<Uint8Array> {
    const bytes = new TextEncoder();
    return new ReadableStream({
      start(controller) {
        for (const c of chunks) controller.enqueue(bytes.encode(c));
        if (!keepOpen) controller.close();
      },
    });
  }

  function stream(answers: Array<() => Response | Promise<Response>>, over: { base?: OverlayMapState | null; unauthorized?: () => Promise<boolean> } = {}) {
    const times: number[] = [];
    const emitted: OverlayMapState[] = [];
    let last: OverlayMapState | null = over.base === undefined ? buildOverlayMapState(snapshot(), T) : over.base;
    let i = 0;
    let token = 'a1';
    const fetch = vi.fn(async (_url: unknown, init?: RequestInit) => {
      times.push(Date.now() - T);
      expect(init?.cache).toBe('no-store');
      return answers[Math.min(i++, answers.length - 1)]();
    });
    const stop = openPositionsStream({
      url: 'http://w/api/positions/stream',
      requestInit: () => ({ cache: 'no-store', headers: { authorization: `Bearer ${token}` } }),
      getBaseState: () => last,
      onState: (s) => {
        last = s;
        emitted.push(s);
      },
      onUnauthorized: over.unauthorized,
      fetch: fetch as never,
    });
    return { times, emitted, stop, fetch, setToken: (t: string) => (token = t) };
  }

  const positions = (t: number, x: number) =>
    `event: positions\ndata: ${JSON.stringify({ t, you: 'me', players: [player({ x, observedAt: GENERATED })] })}\n\n`;

  it('backs off 1, 2, 4, 8, 16, 30, 30 s while the stream keeps failing', async () => {
    const s = stream([() => Promise.reject(new TypeError('refused'))]);
    await vi.advanceTimersByTimeAsync(91_001);
    const gaps = s.times.slice(1).map((t, k) => t - s.times[k]);
    expect(gaps).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    s.stop();
  });

  it('applies the events, then reconnects from 1 s once the body ends', async () => {
    const s = stream([
      () => new Response(streamOf([positions(T + 1000, 10).slice(0, 17), positions(T + 1000, 10).slice(17) + positions(T + 2000, 20)])),
    ]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.emitted.map((m) => m.mapPosition.position?.mapPercentX)).toEqual([10, 20]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.times).toEqual([0, 1000]);
    s.stop();
  });

  it('drops an event cut off by a broken stream and reconnects after the back-off', async () => {
    const whole = positions(T + 1000, 10);
    let pulls = 0;
    const broken = new ReadableStream<Uint8Array>({
      pull(c) {
        if (pulls++ === 0) c.enqueue(new TextEncoder().encode(whole + whole.replace('"x":10', '"x":30').slice(0, 40)));
        else c.error(new TypeError('network error'));
      },
    });
    const s = stream([() => new Response(broken), () => Promise.reject(new TypeError('refused'))]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.emitted.map((m) => m.mapPosition.position?.mapPercentX)).toEqual([10]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.times).toEqual([0, 1000]);
    s.stop();
  });

  it('decodes a character split across chunks', async () => {
    const text = positions(T + 1000, 10).replaceAll('"me"', '"mé"');
    const bytes = new TextEncoder().encode(text);
    const at = bytes.indexOf(0xc3) + 1;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes.slice(0, at));
        c.enqueue(bytes.slice(at));
        c.close();
      },
    });
    const s = stream([() => new Response(body)]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.emitted).toHaveLength(1);
    s.stop();
  });

  it('updates nothing before the first snapshot', async () => {
    const s = stream([() => new Response(streamOf([positions(T, 10)]))], { base: null });
    await vi.advanceTimersByTimeAsync(1);
    expect(s.emitted).toHaveLength(0);
    s.stop();
  });

  it('renews after a 401 and retries at once with the new token', async () => {
    const seen: string[] = [];
    let s!: ReturnType<typeof stream>;
    s = stream(
      [
        () => new Response('', { status: 401 }),
        () => new Response(streamOf([positions(T, 10)], true)),
      ],
      {
        unauthorized: async () => {
          seen.push('renew');
          s.setToken('a2');
          return true;
        },
      },
    );
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(['renew']);
    expect(s.times).toEqual([0, 0]);
    expect(s.fetch.mock.calls[1][1]?.headers).toEqual({ authorization: 'Bearer a2' });
    expect(s.emitted).toHaveLength(1);
    s.stop();
  });

  it('falls back to the back-off when the retry is refused too', async () => {
    const s = stream([() => new Response('', { status: 401 })], { unauthorized: async () => true });
    await vi.advanceTimersByTimeAsync(1);
    expect(s.times).toEqual([0, 0]);
    // Each scheduled reconnect is a first attempt again: one renewal and one retry.
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.times).toEqual([0, 0, 1000, 1000]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.times).toEqual([0, 0, 1000, 1000, 3000, 3000]);
    s.stop();
  });

  it('stops reading and reconnects no more once stopped', async () => {
    const s = stream([() => new Response(streamOf([positions(T, 10)], true))]);
    await vi.advanceTimersByTimeAsync(1);
    s.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(s.fetch).toHaveBeenCalledTimes(1);
    const init = s.fetch.mock.calls[0][1] as RequestInit;
    expect(init.signal?.aborted).toBe(true);
  });
});
