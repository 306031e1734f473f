// The map's zones: the sanctuaries, migration routes and patrol zones, each with its outline shapes in world
// units. The map view draws them as polygons; the heads-up mini-map draws the same shapes as rings in map percent,
// so both show one set of outlines.

export type ZoneGroup = 'sanctuaries' | 'migrations' | 'patrol_zones';
export type WorldPoint = [number, number];

export interface EllipseRadii {
  /** Map units (1 map unit = 1000 world units = 10 m). */
  rx: number;
  ry: number;
  /** Degrees. */
  rot: number;
}

export type ZoneShape =
  | { kind: 'ellipse'; center: WorldPoint; radii: EllipseRadii }
  | { kind: 'ring'; polyline: WorldPoint[] };

/** `kind` only describes the zone; the shapes (or the single-shape forms) are what is drawn. */
export type ZoneDefinition =
  | { kind: 'circle' | 'path' | 'line'; shapes: ZoneShape[] }
  | { kind: 'circle' | 'path' | 'line'; radii: EllipseRadii }
  | { kind: 'circle' | 'path' | 'line'; polyline: WorldPoint[] };

export interface ZoneEntry {
  name: string;
  category: ZoneGroup;
  group: ZoneGroup;
  /** World centimetres: x runs down the map image, y across it. */
  x: number;
  y: number;
  zoneDefinition: ZoneDefinition;
}

export const ELLIPSE_POINTS = 40;

const circle = (center: WorldPoint, r: number): ZoneShape => ({ kind: 'ellipse', center, radii: { rx: r, ry: r, rot: 0 } });

/** A rectangle of the given length and width (map units) about a centre, turned by `angle` degrees; closed. */
function strip(center: WorldPoint, length: number, width: number, angle: number): ZoneShape {
  const a = (angle * Math.PI) / 180;
  const along: WorldPoint = [Math.cos(a) * length * 500, Math.sin(a) * length * 500];
  const across: WorldPoint = [-Math.sin(a) * width * 500, Math.cos(a) * width * 500];
  const corner = (s: number, t: number): WorldPoint => [
    Math.round(center[0] + s * along[0] + t * across[0]),
    Math.round(center[1] + s * along[1] + t * across[1]),
  ];
  const first = corner(-1, -1);
  return { kind: 'ring', polyline: [first, corner(1, -1), corner(1, 1), corner(-1, 1), first] };
}

/** A closed corridor of the given half-width (map units) around a route: one side out, the other back. */
function corridor(route: WorldPoint[], halfWidth: number): WorldPoint[] {
  const left: WorldPoint[] = [];
  const right: WorldPoint[] = [];
  route.forEach((p, i) => {
    const a = route[Math.max(0, i - 1)];
    const b = route[Math.min(route.length - 1, i + 1)];
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const len = Math.hypot(dx, dy) || 1;
    const nx = (-dy / len) * halfWidth * 1000;
    const ny = (dx / len) * halfWidth * 1000;
    left.push([Math.round(p[0] + nx), Math.round(p[1] + ny)]);
    right.push([Math.round(p[0] - nx), Math.round(p[1] - ny)]);
  });
  const ring = [...left, ...right.reverse()];
  return [...ring, ring[0]];
}

function sanctuary(name: string, x: number, y: number, shapes: ZoneShape[]): ZoneEntry {
  return { name, category: 'sanctuaries', group: 'sanctuaries', x, y, zoneDefinition: { kind: 'circle', shapes } };
}

function migration(name: string, x: number, y: number, definition: ZoneDefinition): ZoneEntry {
  return { name, category: 'migrations', group: 'migrations', x, y, zoneDefinition: definition };
}

function patrol(name: string, x: number, y: number, shapes: ZoneShape[]): ZoneEntry {
  const kind = shapes.some((s) => s.kind === 'ring') ? 'path' : 'circle';
  return { name, category: 'patrol_zones', group: 'patrol_zones', x, y, zoneDefinition: { kind, shapes } };
}

/** A patrol beat: a strip between two watch circles at its ends, about the centre (x, y); its name stands at
 * `label` (within the beat) when the centre is no good place for it. */
function beat(name: string, x: number, y: number, angle: number, length: number, r: number, label?: WorldPoint): ZoneEntry {
  const a = (angle * Math.PI) / 180;
  const end = (s: number): WorldPoint => [
    Math.round(x + s * Math.cos(a) * length * 500),
    Math.round(y + s * Math.sin(a) * length * 500),
  ];
  const [lx, ly] = label ?? [x, y];
  return patrol(name, lx, ly, [circle(end(-1), r), strip([x, y], length, 8, angle), circle(end(1), r)]);
}

/** The 36 zones of the map, in table order: 7 sanctuaries, 10 migration routes, 19 patrol zones. */
export const ZONE_ENTRIES: readonly ZoneEntry[] = [
  // The sanctuary at the delta uses the single-ellipse form, centred on the entry itself.
  { name: 'Delta side', category: 'sanctuaries', group: 'sanctuaries', x: -18000, y: 228000, zoneDefinition: { kind: 'circle', radii: { rx: 11, ry: 11, rot: 0 } } },
  sanctuary('Highland Refuge', -150000, 60000, [circle([-150000, 60000], 14)]),
  sanctuary('Reedwater Sanctuary', 120000, -80000, [circle([120000, -80000], 12)]),
  sanctuary('Stone Circle Haven', 50000, -200000, [circle([40000, -200000], 10)]),
  sanctuary('Mossback Retreat', 188000, 148000, [circle([200000, 150000], 13)]),
  sanctuary('Twin Hollows', -67000, -124000, [circle([-66000, -130000], 9), circle([-52000, -108000], 8)]),
  sanctuary('Kingfisher Rest', 300000, 20000, [circle([300000, 20000], 12)]),

  migration('Northern Crossing', -190000, -40000, { kind: 'path', shapes: [strip([-190000, -40000], 60, 10, 20)] }),
  migration('Saltpan Trail', 60000, 300000, { kind: 'path', shapes: [strip([60000, 300000], 70, 10, 75)] }),
  migration('Riverbank Drift', 170000, -180000, { kind: 'path', shapes: [strip([170000, -180000], 55, 9, -35)] }),
  migration('Pine Run', -100000, 330000, { kind: 'path', shapes: [strip([-100000, 330000], 50, 9, 110)] }),
  migration('Dune Passage', 280000, 220000, { kind: 'path', shapes: [strip([280000, 220000], 45, 8, 5)] }),
  migration('Marsh Circuit', -6000, -260000, { kind: 'path', shapes: [strip([0, -260000], 40, 12, 90)] }),
  migration('Ember Loop', -96000, 79000, {
    kind: 'line',
    polyline: [[-102000, 62000], [-90000, 104000], [-58000, 110000], [-46000, 84000], [-70000, 56000], [-102000, 62000]],
  }),
  migration('Cinder Spur', 100000, 100000, {
    kind: 'path',
    shapes: [{ kind: 'ring', polyline: [[84000, 82000], [92000, 126000], [120000, 130000], [126000, 96000], [104000, 78000], [84000, 82000]] }],
  }),
  migration('Long Trek', -120000, -220000, {
    kind: 'path',
    shapes: [{ kind: 'ring', polyline: corridor([[-170000, -260000], [-150000, -240000], [-130000, -230000], [-110000, -215000], [-90000, -205000], [-70000, -190000], [-50000, -180000]], 6) }],
  }),
  migration('Great Herd Road', 150000, -20000, {
    kind: 'path',
    shapes: [
      {
        kind: 'ring',
        polyline: corridor(
          [
            [40000, -140000], [60000, -120000], [80000, -100000], [100000, -85000], [120000, -65000], [140000, -45000],
            [160000, -25000], [175000, 0], [190000, 25000], [205000, 50000], [220000, 70000], [240000, 90000],
          ],
          7,
        ),
      },
    ],
  }),

  beat('Ashen Ford Watch', -200000, 160000, 0, 30, 7, [-203000, 160000]),
  beat('Bone Creek Watch', -130000, 200000, 45, 28, 6, [-124000, 213000]),
  beat('Broken Spire Beat', -80000, -30000, 90, 32, 8),
  beat('Cinder Flats Beat', 50000, 30000, 135, 26, 6, [58000, 26000]),
  beat('Crane Marsh Beat', 80000, 180000, 10, 30, 7),
  beat('Deadfall Ridge Beat', 130000, 250000, 60, 24, 6),
  beat('Dry Gulch Beat', 190000, -100000, 120, 28, 7),
  beat('East Watch Beat', 230000, 300000, 30, 26, 6),
  beat('Flint Quarry Beat', -160000, -140000, 75, 30, 8),
  beat('Frostvale Beat', -220000, 40000, 160, 24, 6, [-213000, 40000]),
  beat('Gallows Hill Beat', 60000, -240000, 15, 30, 7),
  beat('Greymantle Pass Beat', 150000, 60000, 100, 26, 6),
  beat('Horn Bluff Beat', 260000, -60000, 50, 24, 6),
  beat('Iron Gate Beat', -40000, 250000, 140, 28, 7),
  beat('Lantern Rock Beat', 60000, 160000, 80, 24, 6, [58000, 159000]),
  beat('Pale Dunes Beat', 270000, 120000, 170, 30, 8, [290000, 114000]),
  patrol('Rust Canyon Patrol', -110000, 100000, [circle([-116000, 92000], 9), circle([-100000, 112000], 7)]),
  patrol('Thornwall Patrol', 210000, 240000, [circle([204000, 232000], 8), circle([220000, 250000], 6)]),
  patrol('Wolf Den Patrol', -20000, -160000, [circle([-20000, -160000], 10)]),
];

const point = (cx: number, cy: number, u: number, v: number, p: number): WorldPoint => [
  cx + u * Math.cos(p) - v * Math.sin(p),
  cy + u * Math.sin(p) + v * Math.cos(p),
];

/** An ellipse as 40 world points, the radii in map units; the angle (90 - rot) turns it into world axes. */
export function ellipseWorldPoints(center: WorldPoint, radii: EllipseRadii): WorldPoint[] {
  const rot = Number.isFinite(radii.rot) ? radii.rot : 0;
  const p = ((90 - rot) * Math.PI) / 180;
  const out: WorldPoint[] = [];
  for (let k = 0; k < ELLIPSE_POINTS; k += 1) {
    const t = (k / ELLIPSE_POINTS) * 2 * Math.PI;
    out.push(point(center[0], center[1], radii.rx * 1000 * Math.cos(t), radii.ry * 1000 * Math.sin(t), p));
  }
  return out;
}

/** Each shape of a zone entry as a list of world points, in definition order. */
export function zoneWorldRings(entry: Pick<ZoneEntry, 'x' | 'y' | 'zoneDefinition'>): WorldPoint[][] {
  const d = entry.zoneDefinition;
  if ('shapes' in d) {
    return d.shapes.map((s) => (s.kind === 'ellipse' ? ellipseWorldPoints(s.center, s.radii) : s.polyline.map((q) => [q[0], q[1]] as WorldPoint)));
  }
  if ('radii' in d) return [ellipseWorldPoints([entry.x, entry.y], d.radii)];
  return [d.polyline.map((q) => [q[0], q[1]] as WorldPoint)];
}

// The world extent of the map in map units (world y runs across the image, world x down).
const MIN_X = -607;
const MIN_Y = -505;
const UNITS_ACROSS = 1112;
const UNITS_DOWN = 1116;

/** A world point as map percent [x%, y%]: across from the left edge, down from the top edge. */
export function worldToPercent(p: WorldPoint): [number, number] {
  return [((p[1] / 1000 - MIN_Y) / UNITS_ACROSS) * 100, ((p[0] / 1000 - MIN_X) / UNITS_DOWN) * 100];
}

export interface ZoneRing {
  group: ZoneGroup;
  /** [x%, y%] pairs in the map frame. */
  points: [number, number][];
}

/** Every zone shape as a ring in map percent: sanctuaries, then migrations, then patrol zones. */
export function zoneRingsInPercent(entries: readonly ZoneEntry[] = ZONE_ENTRIES): ZoneRing[] {
  const order: ZoneGroup[] = ['sanctuaries', 'migrations', 'patrol_zones'];
  return order.flatMap((group) =>
    entries
      .filter((e) => e.group === group)
      .flatMap((e) => zoneWorldRings(e).map((ring) => ({ group, points: ring.map(worldToPercent) }))),
  );
}
