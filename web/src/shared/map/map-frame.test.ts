import { describe, expect, it } from 'vitest';
import {
  bearingToWaypoint,
  distanceToWaypoint,
  edgeIndicator,
  imagePxToLatLng,
  isOffscreen,
  latLngToPercent,
  mapDistanceMeters,
  percentToLatLng,
  worldToImagePx,
  worldToLatLng,
} from './map-frame';

describe('world to image to map coordinates to percent', () => {
  it.each([
    { name: 'top-left corner', world: [-607000, -505000], image: [0, 0], latLng: [7817, 0], pct: [0, 0] },
    { name: 'bottom-right corner', world: [509000, 607000], image: [7800, 7817], latLng: [0, 7800], pct: [100, 100] },
    { name: 'world origin', world: [0, 0], image: [3542.266, 4251.70], latLng: [3565.30, 3542.266], pct: [45.41, 54.39] },
    { name: 'a point in the east', world: [-18000, 228000], image: [5141.5, 4125.6], latLng: [3691.4, 5141.5], pct: [65.92, 52.78] },
  ])('$name', ({ world, image, latLng, pct }) => {
    const px = worldToImagePx(world[0], world[1]);
    expect(px.x).toBeCloseTo(image[0], 1);
    expect(px.y).toBeCloseTo(image[1], 1);
    const ll = worldToLatLng(world[0], world[1]);
    expect(ll[0]).toBeCloseTo(latLng[0], 1);
    expect(ll[1]).toBeCloseTo(latLng[1], 1);
    const p = latLngToPercent(ll[0], ll[1]);
    expect(p.xPercent).toBeCloseTo(pct[0], 2);
    expect(p.yPercent).toBeCloseTo(pct[1], 2);
    // And back from percent to the same map coordinates.
    const back = percentToLatLng(p.xPercent, p.yPercent);
    expect(back[0]).toBeCloseTo(ll[0], 6);
    expect(back[1]).toBeCloseTo(ll[1], 6);
  });

  it('image pixels become map coordinates counted up from the bottom edge', () => {
    expect(imagePxToLatLng({ x: 10, y: 17 })).toEqual([7800, 10]);
  });
});

describe('distance and bearing', () => {
  it.each([
    { a: [0, 0], b: [100, 0], metres: 11120 },
    { a: [0, 0], b: [0, 100], metres: 11160 },
    { a: [50, 50], b: [50, 50], metres: 0 },
    { a: [10, 20], b: [13, 24], metres: Math.hypot(333.6, 446.4) },
  ])('from $a to $b is $metres m', ({ a, b, metres }) => {
    expect(mapDistanceMeters({ x: a[0], y: a[1] }, { x: b[0], y: b[1] })).toBeCloseTo(metres, 6);
  });

  // The waypoint sits at 50 % / 50 %; the position is offset from it.
  const waypoint = { lat: 7817 / 2, lng: 7800 / 2 };
  it.each([
    { where: 'straight above the position', from: [50, 60], bearing: 0 },
    { where: 'straight right of the position', from: [40, 50], bearing: 90 },
    { where: 'straight below the position', from: [50, 40], bearing: 180 },
    { where: 'straight left of the position', from: [60, 50], bearing: 270 },
    { where: 'up and right by equal percent', from: [40, 60], bearing: 45 },
  ])('a waypoint $where has bearing $bearing', ({ from, bearing }) => {
    expect(bearingToWaypoint(from[0], from[1], waypoint)).toBeCloseTo(bearing, 9);
  });

  it('distance to a waypoint is measured in metres of the map', () => {
    expect(distanceToWaypoint(50, 60, waypoint)).toBeCloseTo(1116, 6);
  });
});

describe('edge indicator', () => {
  it.each([
    { args: [800, 600, 1400, 300, 28], want: { x: 772, y: 300, angleDegrees: 90 } },
    { args: [800, 600, 400, -1000, 24], want: { x: 400, y: 24, angleDegrees: 0 } },
    { args: [800, 600, -400, 300, 24], want: { x: 24, y: 300, angleDegrees: 270 } },
    { args: [800, 600, 1200, 900, 0], want: { x: 800, y: 600, angleDegrees: 126.86989764584402 } },
    { args: [40, 40, 100, 20, 30], want: { x: 20, y: 20, angleDegrees: 90 } },
  ])('edgeIndicator($args)', ({ args, want }) => {
    const got = edgeIndicator(args[0], args[1], args[2], args[3], args[4]);
    expect(got).not.toBeNull();
    expect(got!.x).toBeCloseTo(want.x, 6);
    expect(got!.y).toBeCloseTo(want.y, 6);
    expect(got!.angleDegrees).toBeCloseTo(want.angleDegrees, 6);
  });

  it('has no indicator for a target at the centre', () => {
    expect(edgeIndicator(800, 600, 400, 300)).toBeNull();
  });

  it('uses a margin of 24 by default', () => {
    expect(edgeIndicator(800, 600, 5000, 300)).toEqual({ x: 776, y: 300, angleDegrees: 90 });
  });

  it.each([
    [-1, 10, true],
    [0, 0, false],
    [800, 600, false],
    [801, 10, true],
    [10, 601, true],
  ])('isOffscreen(%d, %d) in 800 x 600 is %s', (px, py, want) => {
    expect(isOffscreen(px as number, py as number, 800, 600)).toBe(want);
  });
});
