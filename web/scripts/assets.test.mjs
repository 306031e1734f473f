import { describe, expect, it } from 'vitest';
import { GRID, isLandCell, PAD_RIGHT, PAD_TOP, worldToGrid, worldToImage } from './map-layout.mjs';
import { makePlaces, placeCollator, PLACE_BOUNDS } from './places.mjs';

describe('generated map layout', () => {
  const sea = [];
  for (let row = 0; row < GRID; row += 1) for (let col = 0; col < GRID; col += 1) if (!isLandCell(col, row)) sea.push([col, row]);
  const kind = ([col, row]) => (row === 0 && col === GRID - 1 ? 'corner' : row === 0 ? 'top' : col === GRID - 1 ? 'right' : 'full');

  it('has the margins of an image anchored at the bottom left', () => {
    expect([PAD_TOP, PAD_RIGHT]).toEqual([375, 392]);
  });

  it('leaves eight full sea tiles (2_1 and 0_2 among them), five in the top row and three in the right column', () => {
    const count = (k) => sea.filter((c) => kind(c) === k).length;
    expect([count('full'), count('top'), count('right'), count('corner')]).toEqual([8, 5, 3, 1]);
    expect(sea).toContainEqual([2, 1]);
    expect(sea).toContainEqual([0, 2]);
  });

  it('maps a world point to its tile as the pages do', () => {
    expect(worldToImage(-607000, -505000)).toEqual({ px: 0, py: 0 });
    expect(worldToGrid(-607000, -505000)).toEqual({ col: 0, row: 0 });
    expect(worldToGrid(508000, 606000)).toEqual({ col: 7, row: 7 });
  });
});

describe('place list', () => {
  const places = makePlaces();

  it('holds 76 places on land, inside the bounds, with integer positions', () => {
    expect(places).toHaveLength(76);
    for (const p of places) {
      expect(Object.keys(p)).toEqual(['name', 'x', 'y']);
      expect(Number.isInteger(p.x) && Number.isInteger(p.y)).toBe(true);
      expect(p.x).toBeGreaterThanOrEqual(PLACE_BOUNDS.minX);
      expect(p.x).toBeLessThanOrEqual(PLACE_BOUNDS.maxX);
      expect(p.y).toBeGreaterThanOrEqual(PLACE_BOUNDS.minY);
      expect(p.y).toBeLessThanOrEqual(PLACE_BOUNDS.maxY);
      const { col, row } = worldToGrid(p.x, p.y);
      expect(isLandCell(col, row), p.name).toBe(true);
    }
    expect(places).toContainEqual({ name: 'Axe Pond', x: -103643, y: -340391 });
  });

  it('is in order by letters, ignoring case, blanks and punctuation, and the same at every run', () => {
    const names = places.map((p) => p.name);
    expect(names.indexOf("Black Rook's Hollow")).toBeLessThan(names.indexOf('Bone Creek'));
    expect(names.indexOf('Axe Pond')).toBeGreaterThan(names.indexOf('Ashen Ford'));
    for (let i = 1; i < names.length; i += 1) expect(placeCollator.compare(names[i - 1], names[i])).toBeLessThanOrEqual(0);
    expect(placeCollator.compare('Crows Landing', "Crow's Landing")).toBe(0);
    expect(placeCollator.compare('deadfall', 'Dead Fall')).toBe(0);
    expect(makePlaces()).toEqual(places);
  });
});
