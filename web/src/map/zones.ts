// Zone outlines as polygons in map coordinates: rings as they are, ellipses as 40 points.

import { worldToLatLng, type LatLng } from '../shared/map';
import type { EllipseRadii, PoiEntry, ZoneShape } from './poi-table';

export const ELLIPSE_POINTS = 40;

/** Points of an ellipse in world units: radii in map units (times 1000), turned by (90 - rot) degrees. */
export function ellipsePoints(cx: number, cy: number, radii: EllipseRadii): Array<[number, number]> {
  const rot = Number.isFinite(radii.rot) ? radii.rot : 0;
  const p = ((90 - rot) * Math.PI) / 180;
  const rx = radii.rx * 1000;
  const ry = radii.ry * 1000;
  const out: Array<[number, number]> = [];
  for (let k = 0; k < ELLIPSE_POINTS; k += 1) {
    const t = (k / ELLIPSE_POINTS) * 2 * Math.PI;
    const u = rx * Math.cos(t);
    const v = ry * Math.sin(t);
    out.push([cx + u * Math.cos(p) - v * Math.sin(p), cy + u * Math.sin(p) + v * Math.cos(p)]);
  }
  return out;
}

function shapesOf(entry: PoiEntry): ZoneShape[] {
  const def = entry.zoneDefinition;
  if (!def) return [];
  if ('shapes' in def) return def.shapes;
  if ('radii' in def) return [{ kind: 'ellipse', center: [entry.x, entry.y], radii: def.radii }];
  return [{ kind: 'ring', polyline: def.polyline }];
}

/** Every outline of an entry's zone, as polygons in map coordinates. */
export function zonePolygons(entry: PoiEntry): LatLng[][] {
  return shapesOf(entry).map((shape) => {
    const world = shape.kind === 'ring' ? shape.polyline : ellipsePoints(shape.center[0], shape.center[1], shape.radii);
    return world.map(([x, y]) => worldToLatLng(x, y));
  });
}

export function zoneShapeCount(entry: PoiEntry): { ellipses: number; rings: number } {
  let ellipses = 0;
  let rings = 0;
  for (const s of shapesOf(entry)) {
    if (s.kind === 'ellipse') ellipses += 1;
    else rings += 1;
  }
  return { ellipses, rings };
}
