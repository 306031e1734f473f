import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../test-support/memory-storage';
import {
  addWaypoint,
  MAX_WAYPOINTS,
  newWaypointId,
  nextWaypointName,
  MAX_STORED_WAYPOINTS_READ,
  readStoredWaypoints,
  removeWaypoint,
  sanitizeWaypoints,
  waypointsOfMapState,
  WAYPOINTS_STORAGE_KEY,
  writeStoredWaypoints,
  type Waypoint,
} from './waypoints';

const wp = (id: string, name = id): Waypoint => ({ id, name, lat: 1, lng: 2, createdAt: '2026-01-01T00:00:00.000Z' });
const many = (n: number) => Array.from({ length: n }, (_, i) => wp(`id-${i}`, `Waypoint ${i + 1}`));

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  // A runtime without locks (the test that needs them brings its own).
  vi.stubGlobal('navigator', {});
});
afterEach(() => vi.unstubAllGlobals());

describe('nextWaypointName', () => {
  it.each([
    { names: [], want: 'Waypoint 1' },
    { names: ['Waypoint 2', 'Waypoint 10', 'Camp', 'Waypoint x'], want: 'Waypoint 11' },
    { names: ['waypoint 5', 'Waypoint 3 ', ' Waypoint 4', 'Waypoint  6'], want: 'Waypoint 1' },
    { names: ['Waypoint 007'], want: 'Waypoint 8' },
  ])('$names gives $want', ({ names, want }) => {
    expect(nextWaypointName(names.map((n, i) => wp(String(i), n)))).toBe(want);
  });
});

describe('addWaypoint', () => {
  const sources = { now: () => new Date('2026-03-04T05:06:07.000Z'), randomUUID: () => 'uuid-1' };

  it('refuses the 51st waypoint with the cap message', () => {
    expect(addWaypoint(many(MAX_WAYPOINTS), { lat: 1, lng: 1 }, sources)).toEqual({
      ok: false,
      reason: 'cap-reached',
      message: 'You have 50 waypoints already. Delete one before adding another.',
    });
  });

  it.each([
    { name: undefined, want: 'Waypoint 50' },
    { name: '   ', want: 'Waypoint 50' },
    { name: '  Camp  ', want: 'Camp' },
  ])('names a waypoint given $name as $want', ({ name, want }) => {
    const result = addWaypoint(many(49), { lat: 10, lng: 20, name }, sources);
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.waypoint).toEqual({ id: 'uuid-1', name: want, lat: 10, lng: 20, createdAt: '2026-03-04T05:06:07.000Z' });
    expect(result.waypoints).toHaveLength(50);
    expect(result.waypoints[49]).toBe(result.waypoint);
  });

  it('makes a time-and-random id where the page has no UUID source', () => {
    const id = newWaypointId({ randomUUID: null, now: () => new Date(1700000000000), random: () => 0.5 });
    expect(id).toBe('wp-1700000000000-iiiiiiii');
    expect(newWaypointId({ randomUUID: null })).toMatch(/^wp-\d+-[0-9a-z]{8}$/);
  });

  it('removes every entry of an id', () => {
    expect(removeWaypoint([wp('a'), wp('b'), wp('a')], 'a')).toEqual([wp('b')]);
  });
});

describe('stored waypoints', () => {
  it.each([
    { stored: null, want: 0 },
    { stored: 'not json', want: 0 },
    { stored: '{"id":"a"}', want: 0 },
    { stored: 'null', want: 0 },
    { stored: JSON.stringify([wp('a'), { id: '', name: 'x', lat: 1, lng: 1, createdAt: '' }, wp('b'), 5]), want: 2 },
    { stored: JSON.stringify(many(60)), want: 60 },
  ])('reading $stored gives $want waypoints', ({ stored, want }) => {
    if (stored !== null) storage.setItem(WAYPOINTS_STORAGE_KEY, stored);
    expect(readStoredWaypoints()).toHaveLength(want);
  });

  it('reads a huge stored list only up to its bound, in order, skipping invalid entries, and says so', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const list: unknown[] = [5, ...many(20_000)];
    storage.setItem(WAYPOINTS_STORAGE_KEY, JSON.stringify(list));
    const read = readStoredWaypoints();
    expect(read).toHaveLength(MAX_STORED_WAYPOINTS_READ);
    expect(read[0]).toEqual(wp('id-0', 'Waypoint 1'));
    expect(read.at(-1)).toEqual(wp(`id-${MAX_STORED_WAYPOINTS_READ - 1}`, `Waypoint ${MAX_STORED_WAYPOINTS_READ}`));
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toMatch(/20001 entries.*first 200 valid/);
    storage.setItem(WAYPOINTS_STORAGE_KEY, JSON.stringify(many(MAX_STORED_WAYPOINTS_READ)));
    expect(readStoredWaypoints()).toHaveLength(MAX_STORED_WAYPOINTS_READ);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it('tells of a cut list once per stored length, however often it is read', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    storage.setItem(WAYPOINTS_STORAGE_KEY, JSON.stringify(many(1_000)));
    for (let i = 0; i < 50; i += 1) expect(readStoredWaypoints()).toHaveLength(MAX_STORED_WAYPOINTS_READ);
    storage.setItem(WAYPOINTS_STORAGE_KEY, JSON.stringify(many(1_001)));
    for (let i = 0; i < 50; i += 1) readStoredWaypoints();
    storage.setItem(WAYPOINTS_STORAGE_KEY, JSON.stringify(many(1_000)));
    readStoredWaypoints();
    expect(warn.mock.calls.map((call) => String(call[0]).match(/holds (\d+) entries/)?.[1])).toEqual(['1000', '1001']);
    warn.mockRestore();
  });

  it('tells of a cut list once in the program, whichever of its pages reads it', async () => {
    // The pages share an origin and so its locks: a lock manager that grants each name once, as long as its holder lives.
    const held = new Set<string>();
    const locks = {
      request: async (name: string, _options: unknown, callback: (lock: unknown) => unknown) => {
        const free = !held.has(name);
        if (free) held.add(name);
        return callback(free ? { name } : null);
      },
    };
    vi.stubGlobal('navigator', { locks });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    storage.setItem(WAYPOINTS_STORAGE_KEY, JSON.stringify(many(777)));
    for (let page = 0; page < 3; page += 1) {
      vi.resetModules();
      const { readStoredWaypoints: readInThisPage } = await import('./waypoints');
      for (let i = 0; i < 20; i += 1) expect(readInThisPage()).toHaveLength(MAX_STORED_WAYPOINTS_READ);
    }
    await Promise.resolve();
    expect(warn.mock.calls.map((call) => String(call[0]))).toEqual([
      '[waypoints] the stored list holds 777 entries; only the first 200 valid ones are read',
    ]);
    warn.mockRestore();
  });

  it('reads an empty list from a storage that fails, and drops a write that fails', () => {
    writeStoredWaypoints([wp('a')]);
    storage.failReads = true;
    expect(readStoredWaypoints()).toEqual([]);
    storage.failReads = false;
    storage.failWrites = true;
    expect(() => writeStoredWaypoints([wp('b')])).not.toThrow();
    expect(readStoredWaypoints()).toEqual([wp('a')]);
  });

  it('reads an empty list where there is no storage at all', () => {
    vi.stubGlobal('localStorage', undefined);
    expect(readStoredWaypoints()).toEqual([]);
    expect(() => writeStoredWaypoints([])).not.toThrow();
  });
});

describe('sanitizeWaypoints', () => {
  it.each([
    { value: null, want: [] },
    { value: { length: 1, 0: wp('a') }, want: [] },
    { value: [wp('a'), { ...wp('b'), extra: 'dropped', lat: 3 }], want: [wp('a'), { ...wp('b'), lat: 3 }] },
    { value: [{ ...wp('a'), lat: Infinity }, { ...wp('b'), lng: '2' }, { ...wp('c'), name: 5 }, { ...wp('d'), createdAt: null }], want: [] },
    { value: [null, 'x', wp('e')], want: [wp('e')] },
  ])('keeps only well-formed waypoints with their five fields: %#', ({ value, want }) => {
    expect(sanitizeWaypoints(value)).toEqual(want);
  });

  it('stops after 50', () => {
    expect(sanitizeWaypoints(many(70))).toEqual(many(50));
  });

  it('turns a value whose getters throw into an empty list', () => {
    const hostile = [Object.defineProperty({}, 'id', { get: () => { throw new Error('no'); }, enumerable: true })];
    expect(sanitizeWaypoints(hostile)).toEqual([]);
  });

  it.each([
    { state: null, want: [] },
    { state: 'text', want: [] },
    { state: {}, want: [] },
    { state: { waypoints: [wp('a'), 1] }, want: [wp('a')] },
  ])('waypointsOfMapState(%#)', ({ state, want }) => {
    expect(waypointsOfMapState(state)).toEqual(want);
  });
});
