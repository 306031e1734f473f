// The map's points of interest for the Gateway edition: names and world positions (centimetres).
// The zones (sanctuaries, migration routes, patrol zones) come from the one zone table that the heads-up
// mini-map draws as well; the other entries are set by the build in the same generated world as the map image
// (scripts/poi-layout.mjs), so each marker stands on ground that fits it.

import { ZONE_ENTRIES, type ZoneDefinition } from '../shared/geometry';
import generatedEntries from '../../generated/poi-entries.json';

export interface PoiEntry {
  name: string;
  category: string;
  group: string;
  x: number;
  y: number;
  species?: string;
  foodSubgroup?: string;
  zoneDefinition?: ZoneDefinition;
}

export interface PoiTable {
  meta: {
    mapVersion: string;
    fetchedAt: string;
    count: number;
    countsByGroup: Record<string, number>;
    zoneNote: string;
    provenance: string;
  };
  entries: PoiEntry[];
}

/** Extent of the table's points (world centimetres). */
export const POI_BOUNDS = { minX: -515000, maxX: 435924.62, minY: -437000, maxY: 582000 } as const;

/** The table in order: the zones (sanctuaries, migration routes, patrol zones), then the generated entries. */
export function buildPoiEntries(): PoiEntry[] {
  const entries: PoiEntry[] = [];
  for (const zone of ZONE_ENTRIES) {
    const { name, category, group, x, y, zoneDefinition } = zone;
    entries.push({ name, category, group, x, y, zoneDefinition });
  }
  for (const e of generatedEntries as PoiEntry[]) entries.push({ ...e });
  return entries;
}

function countBy(entries: readonly PoiEntry[], key: (e: PoiEntry) => string): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const e of entries) counts[key(e)] = (counts[key(e)] ?? 0) + 1;
  return counts;
}

const ENTRIES = buildPoiEntries();

export const POI_TABLE: PoiTable = {
  meta: {
    mapVersion: 'Gateway_v0.21',
    fetchedAt: '2026-01-01T00:00:00Z',
    count: ENTRIES.length,
    countsByGroup: countBy(ENTRIES, (e) => e.group),
    zoneNote:
      'Ellipse radii are map units (10 m) with the rotation in degrees; rings are world points in centimetres.',
    provenance: 'Set in the generated world of the Gateway edition of the map; positions are world centimetres.',
  },
  entries: ENTRIES,
};

export function countEntriesBy(entries: readonly PoiEntry[], key: (e: PoiEntry) => string): Record<string, number> {
  return countBy(entries, key);
}
