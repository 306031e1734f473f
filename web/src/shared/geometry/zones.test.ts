import { describe, expect, it } from 'vitest';
// @ts-expect-error: the build script's land map has no type declarations
import { isLandCell, worldToGrid } from '../../../scripts/map-layout.mjs';
import { ZONE_ENTRIES, zoneRingsInPercent, zoneWorldRings } from './zones';

describe('zone definitions', () => {
  const shapes = ZONE_ENTRIES.flatMap((e) => {
    const d = e.zoneDefinition;
    if ('shapes' in d) return d.shapes.map((s) => s.kind);
    return ['radii' in d ? 'single ellipse' : 'single ring'];
  });

  it('holds 36 zones: 7 sanctuaries, 10 migrations, 19 patrol zones, with 71 shapes', () => {
    const count = (g: string) => ZONE_ENTRIES.filter((e) => e.group === g).length;
    expect([ZONE_ENTRIES.length, count('sanctuaries'), count('migrations'), count('patrol_zones')]).toEqual([36, 7, 10, 19]);
    const tally = (k: string) => shapes.filter((s) => s === k).length;
    expect([tally('ellipse'), tally('ring'), tally('single ellipse'), tally('single ring')]).toEqual([44, 25, 1, 1]);
    expect(ZONE_ENTRIES.filter((e) => e.category !== e.group)).toEqual([]);
  });

  it('has every shape on land', () => {
    for (const entry of ZONE_ENTRIES) {
      for (const ring of zoneWorldRings(entry)) {
        for (const [x, y] of ring) {
          const { col, row } = worldToGrid(x, y);
          expect(isLandCell(col, row), `${entry.name} at ${x}, ${y}`).toBe(true);
        }
      }
    }
  });
});

describe('zone rings in map percent', () => {
  const rings = zoneRingsInPercent();

  it('gives 71 rings by group, 1,962 points, of the shapes the mini-map expects', () => {
    const groups = rings.map((r) => r.group);
    expect(groups.filter((g) => g === 'sanctuaries').length).toBe(8);
    expect(groups.filter((g) => g === 'migrations').length).toBe(10);
    expect(groups.filter((g) => g === 'patrol_zones').length).toBe(53);
    expect(groups).toEqual([...groups].sort((a, b) => ['sanctuaries', 'migrations', 'patrol_zones'].indexOf(a) - ['sanctuaries', 'migrations', 'patrol_zones'].indexOf(b)));
    expect(rings.reduce((n, r) => n + r.points.length, 0)).toBe(1962);
    const sizes = rings.map((r) => r.points.length);
    expect(sizes.filter((n) => n === 40).length).toBe(45);
    expect(sizes.filter((n) => n === 5).length).toBe(22);
    expect(sizes.filter((n) => n !== 40 && n !== 5).sort((a, b) => a - b)).toEqual([6, 6, 15, 25]);
    for (const r of rings.filter((q) => q.points.length === 5)) expect(r.points[4]).toEqual(r.points[0]);
  });

  it('starts with the delta sanctuary: a 110 m circle about 65.92 %, 52.78 %', () => {
    const first = rings[0].points;
    expect(first[0][0]).toBeCloseTo(66.906, 3);
    expect(first[0][1]).toBeCloseTo(52.778, 3);
    const tenth = (v: number) => Math.round(v * 10) / 10;
    expect([Math.min(...first.map((p) => tenth(p[0]))), Math.max(...first.map((p) => tenth(p[0])))]).toEqual([64.9, 66.9]);
    expect([Math.min(...first.map((p) => tenth(p[1]))), Math.max(...first.map((p) => tenth(p[1])))]).toEqual([51.8, 53.8]);
  });
});
