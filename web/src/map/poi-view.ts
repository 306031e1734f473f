// Which points of interest the map view shows, how each is drawn, which names are label candidates, and the
// filter panel's visible-category set with its storage.

import {
  ALL_POI_CATEGORIES,
  DEFAULT_ON_POI_CATEGORIES,
  POI_TAXONOMY,
  type PoiGroup,
} from '../shared/geometry';
import { worldToLatLng, type LatLng } from '../shared/map';
import type { LabelCandidate, LabelTier } from './labels';
import { POI_TABLE, type PoiEntry } from './poi-table';

export interface ViewPoi extends PoiEntry {
  id: number;
  latLng: LatLng;
}

/** The entries the view uses: the table without the group "areas", numbered from 0. */
export const VIEW_POIS: readonly ViewPoi[] = POI_TABLE.entries
  .filter((e) => e.group !== 'areas')
  .map((e, id) => ({ ...e, id, latLng: worldToLatLng(e.x, e.y) }));

export const MIN_ZOOM_BY_GROUP: Readonly<Record<string, number>> = {
  sanctuaries: -5,
  landmarks: -5,
  caves: -5,
  water: -5,
  migrations: -5,
  patrol_zones: -5,
  areas: -5,
  salt_licks: -1,
  air: -1,
  wallows: -1,
  food: 0,
  infrastructure: 0,
  other: 0,
};

export const POPUP_LABEL_KEY: Readonly<Record<string, string>> = {
  sanctuaries: 'map.poi.sanctuaries',
  salt_licks: 'map.poi.saltLicks',
  migrations: 'map.poi.migrations',
  patrol_zones: 'map.poi.patrolZones',
  landmarks: 'map.poi.landmarks',
  water: 'map.poi.water',
  caves: 'map.poi.caves',
  air: 'map.poi.air',
  areas: 'map.poi.areas',
  wallows: 'map.poi.wallows',
  food: 'map.poi.food',
  infrastructure: 'map.poi.infrastructure',
  other: 'map.poi.other',
};

const TAXONOMY_BY_KEY = new Map<string, PoiGroup>(POI_TAXONOMY.map((g) => [g.key, g]));

/** A point group is heavy or named after its kind when the taxonomy group of the same key is. */
export function isHeavyGroup(group: string): boolean {
  return TAXONOMY_BY_KEY.get(group)?.heavy === true;
}
export function isNameIsCategoryGroup(group: string): boolean {
  return TAXONOMY_BY_KEY.get(group)?.nameIsCategory === true;
}

function repeatedNames(pois: readonly ViewPoi[]): Set<string> {
  const counts = new Map<string, number>();
  for (const p of pois) {
    if (!isNameIsCategoryGroup(p.group)) continue;
    const key = `${p.group}\u0000${p.name}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return new Set([...counts].filter(([, n]) => n > 1).map(([k]) => k));
}

const REPEATED = repeatedNames(VIEW_POIS);

/** A name that occurs more than once in a group whose points are named after their kind. */
export function isRepeatedName(p: { group: string; name: string }): boolean {
  return REPEATED.has(`${p.group}\u0000${p.name}`);
}

export function minZoomOf(group: string): number {
  return MIN_ZOOM_BY_GROUP[group] ?? 0;
}

export function visibleEntries(
  pois: readonly ViewPoi[],
  options: { search: string; visible: ReadonlySet<string>; zoom: number },
): ViewPoi[] {
  const needle = options.search.trim().toLowerCase();
  if (needle !== '') return pois.filter((p) => p.name.toLowerCase().includes(needle));
  return pois.filter((p) => options.visible.has(p.category) && options.zoom >= minZoomOf(p.group));
}

export type MarkerKind = 'circle' | 'label-only' | 'food-icon' | 'icon';

const LABEL_ONLY_GROUPS = new Set(['water', 'sanctuaries', 'migrations', 'patrol_zones']);

export function markerKindOf(group: string, zoom: number): MarkerKind {
  if (group === 'infrastructure' || group === 'other') return 'circle';
  if (group === 'food') return zoom >= 0 ? 'food-icon' : 'circle';
  if (LABEL_ONLY_GROUPS.has(group)) return 'label-only';
  return 'icon';
}

const PLACE_GROUPS_IN_ORDER = ['sanctuaries', 'water', 'areas', 'migrations', 'patrol_zones'];
const PLACE_GROUPS = new Set(PLACE_GROUPS_IN_ORDER);
/** Names such as "Site C14(Derelict Base)" or "gate J16" are features even in the place groups. */
const FEATURE_NAME = /^(site|gate|broken|storage)\s+[a-z]\d{1,2}(?![a-z0-9_])/i;

export function tierOf(p: { group: string; name: string }): LabelTier {
  return PLACE_GROUPS.has(p.group) && !FEATURE_NAME.test(p.name) ? 'place' : 'feature';
}

/** For each place name, the id of the entry that carries its label. */
export function chosenPlaceEntries(pois: readonly ViewPoi[]): Map<string, number> {
  const chosen = new Map<string, number>();
  for (const group of PLACE_GROUPS_IN_ORDER) {
    for (const p of pois) {
      if (p.group === group && tierOf(p) === 'place' && !chosen.has(p.name)) chosen.set(p.name, p.id);
    }
  }
  return chosen;
}

const CHOSEN_PLACES = chosenPlaceEntries(VIEW_POIS);

/** The label candidates among the visible entries, in table order. */
export function labelCandidates(visible: readonly ViewPoi[]): LabelCandidate[] {
  const out: LabelCandidate[] = [];
  for (const p of visible) {
    if (p.group === 'infrastructure' || p.group === 'other' || isHeavyGroup(p.group) || isRepeatedName(p)) continue;
    const tier = tierOf(p);
    if (tier === 'place' && CHOSEN_PLACES.get(p.name) !== p.id) continue;
    out.push({ id: p.id, name: p.name, group: p.group, tier, lat: p.latLng[0], lng: p.latLng[1] });
  }
  return out;
}

// ---- the filter panel's categories ----

export const FILTER_STORAGE_KEY = 'morrin-halvane:map-poi-filters:v1';
const KNOWN_CATEGORIES = new Set(ALL_POI_CATEGORIES);

/** The stored visible categories that are known, or the defaults when nothing usable is stored. */
export function readStoredFilter(storage: Pick<Storage, 'getItem'> | null): Set<string> {
  try {
    const text = storage?.getItem(FILTER_STORAGE_KEY);
    if (text != null) {
      const value: unknown = JSON.parse(text);
      if (Array.isArray(value)) {
        const known = value.filter((v): v is string => typeof v === 'string' && KNOWN_CATEGORIES.has(v));
        if (known.length > 0) return new Set(known);
      }
    }
  } catch {
    // Unreadable: the defaults.
  }
  return new Set(DEFAULT_ON_POI_CATEGORIES);
}

export function writeStoredFilter(storage: Pick<Storage, 'setItem'> | null, visible: ReadonlySet<string>): void {
  try {
    storage?.setItem(FILTER_STORAGE_KEY, JSON.stringify(ALL_POI_CATEGORIES.filter((c) => visible.has(c))));
  } catch {
    // A full or disabled storage keeps the old filter.
  }
}

export type CheckState = 'on' | 'off' | 'mixed';

export function checkStateOf(categories: readonly string[], visible: ReadonlySet<string>): CheckState {
  const on = categories.filter((c) => visible.has(c)).length;
  if (on === 0) return 'off';
  return on === categories.length ? 'on' : 'mixed';
}

/** The check box of a group or subgroup: all on unless all are on, else all off. */
export function toggleCategories(visible: ReadonlySet<string>, categories: readonly string[]): Set<string> {
  const next = new Set(visible);
  const allOn = checkStateOf(categories, visible) === 'on';
  for (const c of categories) {
    if (allOn) next.delete(c);
    else next.add(c);
  }
  return next;
}

export function setCategories(visible: ReadonlySet<string>, categories: readonly string[], on: boolean): Set<string> {
  const next = new Set(visible);
  for (const c of categories) {
    if (on) next.add(c);
    else next.delete(c);
  }
  return next;
}

export const CATEGORY_COUNTS: Readonly<Record<string, number>> = (() => {
  const counts: Record<string, number> = {};
  for (const p of VIEW_POIS) counts[p.category] = (counts[p.category] ?? 0) + 1;
  return counts;
})();

export function countOf(categories: readonly string[]): number {
  return categories.reduce((sum, c) => sum + (CATEGORY_COUNTS[c] ?? 0), 0);
}
