// The map's zone table, read from the pages' own source so that the generated world and the pages agree on where
// each zone lies. The source is TypeScript: the compiler turns it into a module here.

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

export const ZONES_SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'shared', 'geometry', 'zones.ts');

/** A TypeScript module of the pages with no imports of its own, compiled here. */
export async function importPageModule(source) {
  const { outputText: code } = ts.transpileModule(readFileSync(source, 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  return import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
}

const zones = await importPageModule(ZONES_SOURCE);

export const ZONE_ENTRIES = zones.ZONE_ENTRIES;
export const zoneWorldRings = zones.zoneWorldRings;

/** Whether a world point lies inside a closed ring of world points (even-odd rule). */
function insideRing(ring, x, y) {
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i, i += 1) {
    const [xi, yi] = ring[i];
    const [xj, yj] = ring[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

/** Distance (world centimetres) from a point to a zone's area: 0 inside one of its shapes. `rings`, the zone's
 * `zoneWorldRings`, may be passed in by a caller that asks about many points. */
export function distanceToZone(zone, x, y, rings = zoneWorldRings(zone)) {
  let best = Infinity;
  for (const ring of rings) {
    if (insideRing(ring, x, y)) return 0;
    for (let i = 0; i + 1 < ring.length; i += 1) {
      const [ax, ay] = ring[i];
      const [bx, by] = ring[i + 1];
      const dx = bx - ax;
      const dy = by - ay;
      const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy || 1)));
      best = Math.min(best, Math.hypot(ax + t * dx - x, ay + t * dy - y));
    }
  }
  return best;
}

/** The middle of a zone's shapes (world centimetres): the centre of a circle or a beat, wherever the zone's name
 * stands. */
export function zoneMiddle(zone) {
  const points = zoneWorldRings(zone).flat();
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return { x: (Math.min(...xs) + Math.max(...xs)) / 2, y: (Math.min(...ys) + Math.max(...ys)) / 2 };
}

/** The zone named after a place ("Ashen Ford Watch" after "Ashen Ford"), if there is one. */
export function zoneNamedAfter(place) {
  return ZONE_ENTRIES.find((z) => z.name.startsWith(`${place} `));
}
