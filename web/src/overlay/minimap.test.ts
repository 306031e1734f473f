// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import type { MapPosition } from '../shared/live/live-state';
import { MAP_HEIGHT_METRES, MAP_WIDTH_METRES, percentToLatLng, type Waypoint } from '../shared/map';
import {
  freshnessOf,
  headingRotation,
  mergeWaypoints,
  Minimap,
  MINIMAP_RINGS,
  minimapView,
  projectPoint,
  projectRing,
  readoutClassOf,
} from './minimap';
import { ManualClock, RecordingContext } from './test-doubles';

const C = { x: 50, y: 50 };
/** The map-percent point `east` metres right of and `south` metres below the centre. */
const offset = (east: number, south: number) => ({ x: C.x + (east / MAP_WIDTH_METRES) * 100, y: C.y + (south / MAP_HEIGHT_METRES) * 100 });

describe('heading-up geometry', () => {
  it.each([
    { h: null, prev: 120, want: 0 },
    { h: 360, prev: null, want: 0 },
    { h: -1, prev: null, want: 0 },
    { h: Number.NaN, prev: 10, want: 0 },
    { h: 90, prev: null, want: 90 },
    { h: 10, prev: 350, want: 370 },
    { h: 350, prev: 10, want: -10 },
    { h: 10, prev: 370, want: 370 },
    { h: 20, prev: 730, want: 740 },
    { h: 190, prev: 0, want: -170 },
  ])('rotation for heading $h after $prev is $want', ({ h, prev, want }) => {
    expect(headingRotation(h, prev)).toBeCloseTo(want, 9);
  });

  it.each([
    { radius: 400, rotation: 0, q: offset(300, 0), want: { x: 105, y: 60 } },
    { radius: 200, rotation: 0, q: offset(300, 0), want: { x: 150, y: 60 } },
    // Facing east (heading 90): what lies east is drawn above the character, what lies north to its left.
    { radius: 400, rotation: 90, q: offset(300, 0), want: { x: 60, y: 15 } },
    { radius: 400, rotation: 90, q: offset(0, -300), want: { x: 15, y: 60 } },
    { radius: 400, rotation: 180, q: offset(0, -300), want: { x: 60, y: 105 } },
    { radius: 400, rotation: 270, q: offset(300, 0), want: { x: 60, y: 105 } },
  ])('projects $q at radius $radius, rotation $rotation', ({ radius, rotation, q, want }) => {
    const p = projectPoint(q, C, radius, rotation);
    expect(p.x).toBeCloseTo(want.x, 6);
    expect(p.y).toBeCloseTo(want.y, 6);
  });

  it('keeps a ring whose box overlaps the canvas and drops one that lies off it', () => {
    const near: [number, number][] = [[C.x, C.y], [offset(1000, 0).x, C.y]];
    const far: [number, number][] = [[offset(1000, 0).x, C.y], [offset(2000, 0).x, C.y]];
    expect(projectRing(near, C, 400, 0)).not.toBeNull();
    expect(projectRing(far, C, 400, 0)).toBeNull();
    expect(projectRing([[C.x, C.y]], C, 400, 0)).toBeNull();
  });

  it.each([
    [0, 'fresh'],
    [15, 'fresh'],
    [15.01, 'delayed'],
    [45, 'delayed'],
    [45.01, 'stale'],
  ])('an age of %s s reads %s', (age, want) => {
    expect(freshnessOf(age as number)).toBe(want);
  });

  it('carries the zone rings of the map', () => {
    expect(MINIMAP_RINGS.length).toBe(71);
  });
});

const NOW = Date.parse('2026-05-01T12:00:00.000Z');
const iso = (ms: number) => new Date(ms).toISOString();

function record(over: Partial<NonNullable<MapPosition['position']>> = {}, top: Partial<MapPosition> = {}, at = NOW): MapPosition {
  return {
    position: { mapPercentX: 50, mapPercentY: 50, atMapEdge: false, headingDegrees: null, observedAt: iso(at), ageSeconds: 0, ...over },
    unavailableReason: null,
    staleAfterSeconds: 120,
    serverGeneratedAt: iso(at),
    receivedAtMs: at,
    ...top,
  };
}

describe('the view of a position', () => {
  it('crops about 147 x 147 basemap pixels at 400 m on the 2048 x 2052 preview', () => {
    const view = minimapView(record(), NOW, 2048, 2052, 400);
    expect(view.connection).toBe('positioned');
    if (view.connection !== 'positioned') return;
    expect(view.crop.sw).toBeCloseTo(147.34, 2);
    expect(view.crop.sh).toBeCloseTo(147.1, 1);
    expect(view.crop.sx + view.crop.sw / 2).toBeCloseTo(1024, 9);
  });

  it.each([
    { name: 'no live state yet', rec: null, want: 'unavailable:never-observed' },
    { name: 'a reason from the website', rec: record({}, { unavailableReason: 'no-steam-link' }), want: 'unavailable:no-steam-link' },
    { name: 'at the edge', rec: record({ mapPercentX: 0, atMapEdge: true }), want: 'positioned:fresh:edge' },
    { name: 'at x 0 not marked as edge', rec: record({ mapPercentX: 0, atMapEdge: false }), want: 'unavailable:stale' },
    { name: 'aged 30 s', rec: record({ ageSeconds: 30 }), want: 'positioned:delayed:interior' },
    { name: 'past its stale limit', rec: record({ ageSeconds: 121 }), want: 'unavailable:stale' },
  ])('$name', ({ rec, want }) => {
    expect(readoutClassOf(minimapView(rec, NOW, 2048, 2052, 400))).toBe(want);
  });
});

describe('waypoints', () => {
  const wp = (id: string, x: number, y: number): Waypoint => {
    const [lat, lng] = percentToLatLng(x, y);
    return { id, name: id, lat, lng, createdAt: iso(NOW) };
  };

  it('merges the stored list with the map state by id, the map state winning', () => {
    const merged = mergeWaypoints([wp('a', 1, 1), wp('b', 2, 2)], [wp('b', 9, 9), wp('c', 3, 3)]);
    expect(merged.map((w) => w.id)).toEqual(['a', 'b', 'c']);
    expect(merged[1]).toEqual(wp('b', 9, 9));
  });

  it('draws at most 50', () => {
    const many = Array.from({ length: 60 }, (_, i) => wp(`w${i}`, 1, 1));
    expect(mergeWaypoints(many, []).length).toBe(50);
  });
});

// ---- Drawing ----

interface Rig {
  clock: ManualClock;
  ctx: RecordingContext;
  map: Minimap;
  root: HTMLElement;
  label: HTMLElement;
  labelRow: HTMLElement;
  image: { naturalWidth: number; naturalHeight: number; onload: null | (() => void); onerror: null | (() => void); src: string };
  waypoints: Waypoint[];
}

function rig({ frames = true, loaded = true } = {}): Rig {
  const clock = new ManualClock(NOW);
  const ctx = new RecordingContext();
  document.body.innerHTML =
    '<div id="m"><div id="row"><span id="label"></span></div><canvas id="c" width="120" height="120"></canvas></div>';
  const image = { naturalWidth: 2048, naturalHeight: 2052, onload: null, onerror: null, src: '' } as Rig['image'];
  const byId = (id: string) => document.getElementById(id) as HTMLElement;
  const r = { clock, ctx, image, waypoints: [] as Waypoint[], root: byId('m'), label: byId('label'), labelRow: byId('row') } as Rig;
  r.map = new Minimap(
    { root: r.root, labelRow: r.labelRow, label: r.label, canvas: byId('c') as HTMLCanvasElement },
    {
      now: clock.now,
      timers: frames ? clock.timers : clock.timersWithoutFrames,
      basemap: { src: 'maps/gateway/preview.webp' },
      loadWaypoints: () => r.waypoints,
      context: ctx.asContext(),
      createImage: () => image as unknown as HTMLImageElement,
      log: () => {},
    },
  );
  r.map.loadBasemap();
  if (loaded) image.onload?.();
  return r;
}

/** The marker's shape: the last path drawn at the canvas centre. */
function markerOf(ctx: RecordingContext) {
  const arcs: { r: number; dash: number[] }[] = [];
  let radius: number | null = null;
  for (const c of ctx.calls) {
    if (c.op === 'beginPath') radius = null;
    if (c.op === 'arc') radius = c.args[2] as number;
    if (c.op === 'stroke' && radius !== null) arcs.push({ r: radius, dash: c.dash });
  }
  const arrow = ctx.calls.some((c) => c.op === 'moveTo' && c.args[0] === 60 && (c.args[1] as number) < 60);
  const fills = ctx.ops('fill').map((c) => c.fillStyle);
  return { arcs, arrow, lastFill: fills[fills.length - 1] };
}

describe('the mini-map drawing', () => {
  let r: Rig;
  beforeEach(() => {
    r = rig();
  });

  it('starts with no position', () => {
    r.map.draw();
    expect(r.label.textContent).toBe('NO POSITION');
    expect(r.labelRow.classList.contains('is-hidden')).toBe(false);
    expect(r.root.getAttribute('aria-label')).toBe('Mini-map: position unavailable, never-observed');
    expect(r.ctx.ops('fillRect')[0].fillStyle).toBe('rgba(11, 9, 8, 0.90)');
  });

  it.each([
    { age: 10, heading: 45, want: { arcs: [], arrow: true, lastFill: '#ff6a3d' } },
    { age: 30, heading: 45, want: { arcs: [{ r: 13, dash: [] }], arrow: true, lastFill: '#ff6a3d' } },
    { age: 50, heading: 45, want: { arcs: [{ r: 13, dash: [3, 3] }], arrow: true, lastFill: '#0b0908' } },
    { age: 10, heading: null, want: { arcs: [{ r: 7, dash: [] }], arrow: false, lastFill: '#ff6a3d' } },
  ])('marks a position aged $age s with heading $heading', ({ age, heading, want }) => {
    r.ctx.clear();
    r.map.setPosition(record({ ageSeconds: age, headingDegrees: heading }));
    expect(markerOf(r.ctx)).toEqual(want);
    expect(r.labelRow.classList.contains('is-hidden')).toBe(true);
  });

  it('adds the dashed edge circle and the edge label at the map edge', () => {
    r.map.setPosition(record({ mapPercentX: 0, atMapEdge: true }));
    expect(markerOf(r.ctx).arcs).toContainEqual({ r: 12, dash: [2, 2] });
    expect(r.root.dataset.atMapEdge).toBe('1');
    expect(r.root.getAttribute('aria-label')).toBe('Mini-map: approximate position at map edge, fresh');
  });

  it('keeps the marks at their screen size when the mini-map is scaled', () => {
    r.map.setScale(2);
    r.map.setPosition(record({ headingDegrees: null }));
    expect(r.ctx.ops('arc').map((c) => c.args[2])).toEqual([3.5]);
  });

  it('draws a waypoint 300 m away 45 px from the centre at 400 m, and not at 200 m', () => {
    const [lat, lng] = percentToLatLng(offset(300, 0).x, offset(300, 0).y);
    r.waypoints = [{ id: 'w', name: 'w', lat, lng, createdAt: iso(NOW) }];
    r.map.setPosition(record());
    const squares = () => r.ctx.ops('fillRect').filter((c) => c.fillStyle === '#d9d2c6');
    expect(squares().map((c) => c.args.map((v) => Math.round((v as number) * 1000) / 1000))).toEqual([[102.5, 57.5, 5, 5]]);
    r.ctx.clear();
    r.map.setRadius(200);
    expect(squares()).toEqual([]);
  });

  it('draws the map turned heading-up, grown to cover the corners', () => {
    r.map.setPosition(record({ headingDegrees: 90 }));
    const rotate = r.ctx.ops('rotate')[0].args[0] as number;
    expect(rotate).toBeCloseTo(-Math.PI / 2, 9);
    const [, , , sw, , , , dw] = r.ctx.ops('drawImage')[0].args as number[];
    expect(dw).toBeCloseTo(120, 9); // k = 1 at a quarter turn
    expect(sw).toBeCloseTo(147.34, 2);
  });

  it('draws only the background and the marker without a basemap, saying so when it failed', () => {
    const failed = rig({ loaded: false });
    failed.image.onerror?.();
    failed.ctx.clear();
    failed.map.setPosition(record());
    expect(failed.ctx.ops('drawImage')).toEqual([]);
    expect(failed.ctx.ops('fillText').map((c) => c.args[0])).toEqual(['no basemap']);
    expect(failed.ctx.ops('closePath').length).toBe(0); // no rings; the marker is a circle
  });

  it('redraws on the tick only when the readout class changes', () => {
    r.map.setPosition(record({ ageSeconds: 10 }));
    r.ctx.clear();
    r.map.tick();
    expect(r.ctx.ops('clearRect').length).toBe(0);
    r.clock.advance(6000); // 16 s old: delayed
    r.map.tick();
    expect(r.ctx.ops('clearRect').length).toBe(1);
    r.clock.advance(105_000); // past the 120 s stale limit
    r.map.tick();
    expect(r.label.textContent).toBe('NO POSITION');
    expect(r.root.getAttribute('aria-label')).toBe('Mini-map: position unavailable, stale');
  });
});

describe('moving between positions', () => {
  const rotations = (ctx: RecordingContext) => ctx.ops('rotate').map((c) => Math.round(((-(c.args[0] as number) * 180) / Math.PI) * 1000) / 1000);

  it('turns from 350 to 10 by 20 degrees over 120 ms, not by 340', () => {
    const r = rig();
    r.map.setPosition(record({ headingDegrees: 350 }));
    r.map.setPosition(record({ headingDegrees: 10 }));
    r.ctx.clear();
    r.clock.frame(40);
    r.clock.frame(40);
    r.clock.frame(40);
    expect(rotations(r.ctx)).toEqual([356.667, 363.333, 370]);
    expect(r.clock.pendingFrames).toBe(0);
  });

  it('goes on with timeouts when animation frames stop arriving', () => {
    const r = rig();
    r.map.setPosition(record({ headingDegrees: 0 }));
    r.map.setPosition(record({ headingDegrees: 60 }));
    r.ctx.clear();
    r.clock.advance(50); // the watchdog fires: no frame came
    r.clock.advance(16 * 5);
    const seen = rotations(r.ctx);
    expect(seen[seen.length - 1]).toBe(60);
    expect(seen.length).toBeGreaterThan(2);
    expect(r.clock.pendingTasks).toBe(0);
  });

  it('draws the target at once without an animation-frame facility', () => {
    const r = rig({ frames: false });
    r.map.setPosition(record({ headingDegrees: 0 }));
    r.ctx.clear();
    r.map.setPosition(record({ headingDegrees: 60 }));
    expect(rotations(r.ctx)).toEqual([60]);
  });

  it('jumps the rotation when the heading becomes known, and moves only the crop', () => {
    const r = rig();
    r.map.setPosition(record({ headingDegrees: null }));
    r.map.setPosition(record({ headingDegrees: 90, mapPercentX: 51 }));
    r.ctx.clear();
    r.clock.frame(40);
    expect(rotations(r.ctx)).toEqual([90]);
  });

  it('projects waypoints around the centre of the frame being drawn', () => {
    const r = rig();
    const b = offset(100, 0);
    const [lat, lng] = percentToLatLng(b.x, b.y);
    r.waypoints = [{ id: 'w', name: 'w', lat, lng, createdAt: iso(NOW) }];
    r.map.setPosition(record());
    r.map.setPosition(record({ mapPercentX: b.x, mapPercentY: b.y }));
    r.ctx.clear();
    r.clock.frame(40);
    r.ctx.clear();
    r.clock.frame(20); // half-way: the map is centred 50 m short of the waypoint
    const square = r.ctx.ops('fillRect').find((c) => c.fillStyle === '#d9d2c6');
    expect(square?.args[0] as number).toBeCloseTo(60 + 7.5 - 2.5, 6);
    const image = r.ctx.ops('drawImage')[0].args as number[];
    const cropCentreX = image[1] + image[3] / 2;
    expect(cropCentreX).toBeCloseTo((((50 + b.x) / 2) / 100) * 2048, 6);
  });
});
