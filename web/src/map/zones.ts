// Zone outlines as polygons in map coordinates. The shapes are those of the shared zone table, drawn the same way
// as the heads-up mini-map's rings: rings as they are, ellipses as 40 points.

import { zoneWorldRings } from '../shared/geometry';
import { worldToLatLng, type LatLng } from '../shared/map';
import type { PoiEntry } from './poi-table';

/** Every outline of an entry's zone, as polygons in map coordinates; none for an entry without a zone. */
export function zonePolygons(entry: PoiEntry): LatLng[][] {
  const { x, y, zoneDefinition } = entry;
  if (!zoneDefinition) return [];
  return zoneWorldRings({ x, y, zoneDefinition }).map((ring) => ring.map(([wx, wy]) => worldToLatLng(wx, wy)));
}
