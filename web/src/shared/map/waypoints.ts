// The user's waypoints: validation, naming, the cap and their place in the pages' shared local storage.

export const WAYPOINTS_STORAGE_KEY = 'morrin-halvane:map-waypoints:v1';
/** Name of the page event (detail: the new list) that the map view dispatches on its document after a change. */
export const WAYPOINTS_CHANGED_EVENT = 'morrin-halvane:map-waypoints-changed';
export const MAX_WAYPOINTS = 50;
export const WAYPOINT_CAP_MESSAGE = `You have ${MAX_WAYPOINTS} waypoints already. Delete one before adding another.`;

export interface Waypoint {
  id: string;
  name: string;
  /** Map coordinates (lat up from the image's bottom edge, lng across). */
  lat: number;
  lng: number;
  createdAt: string;
}

export type AddWaypointResult =
  | { ok: true; waypoint: Waypoint; waypoints: Waypoint[] }
  | { ok: false; reason: 'cap-reached'; message: string };

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function isWaypoint(value: unknown): value is Waypoint {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.id === 'string' &&
    v.id.length > 0 &&
    typeof v.name === 'string' &&
    isFiniteNumber(v.lat) &&
    isFiniteNumber(v.lng) &&
    typeof v.createdAt === 'string'
  );
}

function storage(): Storage | null {
  try {
    return typeof globalThis.localStorage === 'undefined' ? null : globalThis.localStorage;
  } catch {
    return null;
  }
}

/**
 * How many stored waypoints are read at most. Adding stops at MAX_WAYPOINTS, so only a list written by something
 * else gets near it; every entry becomes a marker, and thousands of them would hold up the map for minutes.
 */
export const MAX_STORED_WAYPOINTS_READ = 200;

// The lengths of cut lists already reported. The mini-map reads the list at every drawing, and the console of the
// program's pages goes to its standard error, so each length is told once in the page's life, and once in the
// program's run: the first page to tell it holds a lock named after it for as long as it lives (the pages share an
// origin), and the others stay quiet. Without locks each page tells it once.
const reportedCutLengths = new Set<number>();

function reportCutList(length: number): void {
  if (reportedCutLengths.has(length)) return;
  reportedCutLengths.add(length);
  const text = `[waypoints] the stored list holds ${length} entries; only the first ${MAX_STORED_WAYPOINTS_READ} valid ones are read`;
  let locks: LockManager | undefined;
  try {
    locks = globalThis.navigator?.locks;
  } catch {
    locks = undefined;
  }
  if (!locks) {
    console.warn(text);
    return;
  }
  locks
    .request(`morrin-halvane:waypoints-cut:${length}`, { ifAvailable: true }, (lock) => {
      if (!lock) return undefined;
      console.warn(text);
      return new Promise<never>(() => undefined);
    })
    .catch(() => console.warn(text));
}

/**
 * The stored list, its valid elements in order, up to MAX_STORED_WAYPOINTS_READ (a longer list is cut, with a
 * console line once per stored length); anything unreadable gives an empty list.
 */
export function readStoredWaypoints(): Waypoint[] {
  try {
    const text = storage()?.getItem(WAYPOINTS_STORAGE_KEY);
    if (text == null) return [];
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    const list: Waypoint[] = [];
    for (const element of value) {
      if (!isWaypoint(element)) continue;
      if (list.length === MAX_STORED_WAYPOINTS_READ) {
        reportCutList(value.length);
        break;
      }
      list.push(element);
    }
    return list;
  } catch {
    return [];
  }
}

export function writeStoredWaypoints(list: readonly Waypoint[]): void {
  try {
    storage()?.setItem(WAYPOINTS_STORAGE_KEY, JSON.stringify(list));
  } catch {
    // A full or disabled storage keeps the old list; the page goes on with its own copy.
  }
}

export interface WaypointSources {
  now?: () => Date;
  randomUUID?: (() => string) | null;
  random?: () => number;
}

export function newWaypointId(sources: WaypointSources = {}): string {
  const uuid =
    sources.randomUUID !== undefined
      ? sources.randomUUID
      : typeof globalThis.crypto?.randomUUID === 'function'
        ? () => globalThis.crypto.randomUUID()
        : null;
  if (uuid) return uuid();
  const random = sources.random ?? Math.random;
  let suffix = '';
  for (let i = 0; i < 8; i += 1) suffix += Math.floor(random() * 36).toString(36);
  const now = (sources.now ?? (() => new Date()))();
  return `wp-${now.getTime()}-${suffix}`;
}

const NUMBERED_NAME = /^Waypoint (\d+)$/;

export function nextWaypointName(list: readonly Waypoint[]): string {
  let largest = 0;
  for (const w of list) {
    const match = NUMBERED_NAME.exec(w.name);
    if (match) largest = Math.max(largest, Number(match[1]));
  }
  return `Waypoint ${largest + 1}`;
}

export function addWaypoint(
  list: readonly Waypoint[],
  input: { lat: number; lng: number; name?: string | null },
  sources: WaypointSources = {},
): AddWaypointResult {
  if (list.length >= MAX_WAYPOINTS) {
    return { ok: false, reason: 'cap-reached', message: WAYPOINT_CAP_MESSAGE };
  }
  const trimmed = typeof input.name === 'string' ? input.name.trim() : '';
  const waypoint: Waypoint = {
    id: newWaypointId(sources),
    name: trimmed === '' ? nextWaypointName(list) : trimmed,
    lat: input.lat,
    lng: input.lng,
    createdAt: (sources.now ?? (() => new Date()))().toISOString(),
  };
  return { ok: true, waypoint, waypoints: [...list, waypoint] };
}

export function removeWaypoint(list: readonly Waypoint[], id: string): Waypoint[] {
  return list.filter((w) => w.id !== id);
}

/** A received list, cleaned: valid elements copied with exactly their five fields, at most 50. */
export function sanitizeWaypoints(value: unknown): Waypoint[] {
  try {
    if (!Array.isArray(value)) return [];
    const out: Waypoint[] = [];
    for (const element of value) {
      if (out.length >= MAX_WAYPOINTS) break;
      if (isWaypoint(element)) {
        out.push({
          id: element.id,
          name: element.name,
          lat: element.lat,
          lng: element.lng,
          createdAt: element.createdAt,
        });
      }
    }
    return out;
  } catch {
    // Getters or proxies in a received value must not break the page.
    return [];
  }
}

export function waypointsOfMapState(value: unknown): Waypoint[] {
  if (typeof value !== 'object' || value === null) return [];
  try {
    return sanitizeWaypoints((value as { waypoints?: unknown }).waypoints);
  } catch {
    return [];
  }
}
