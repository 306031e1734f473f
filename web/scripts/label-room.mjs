// Where the map view draws names at its opening zoom, read from the view's own label metrics, so that the world
// and the points of interest leave room for them: no lake under a zone's name, no marker's label over a big lake's.

import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { IMAGE_HEIGHT } from './map-layout.mjs';
import { importPageModule } from './zones.mjs';

export const LABELS_SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'map', 'labels.ts');
const labels = await importPageModule(LABELS_SOURCE);

/** The opening zoom of the smallest map window planned for (the whole map fitted into the map area of a 1080 px
 * screen's window, about 940 px high), a little lower for room: the names' boxes are largest there. */
export const OPENING_ZOOM = -3.25;
/** Measured widths run a little over the view's estimate. */
const WIDTH_ROOM = 1.12;

/** The image rectangle {left, right, top, bottom} that the view's label of a name at an image point covers at
 * the opening zoom. */
export function labelRect(name, tier, px, py, zoom = OPENING_ZOOM) {
  const scale = 2 ** zoom;
  const width = labels.TIER_METRICS[tier].estimate(name) * WIDTH_ROOM;
  const box = labels.labelBox({ id: 0, name, group: '', tier, lat: IMAGE_HEIGHT - py, lng: px }, zoom, new Map([[labels.widthKey(tier, name), width]]));
  return { left: box.left / scale, right: box.right / scale, top: IMAGE_HEIGHT + box.top / scale, bottom: IMAGE_HEIGHT + box.bottom / scale };
}

/** Whether two such rectangles overlap (touching is not overlapping, as in the view). */
export function overlaps(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
