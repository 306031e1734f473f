// How well neighbouring map tiles join: the colour step between the last pixel of one tile and the first of the
// next, against the step between neighbouring pixels just inside each tile. Tiles encoded one by one with a lossy
// encoder show as a grid of straight seams, since their errors differ from tile to tile.

import { join } from 'node:path';
import sharp from 'sharp';
import { GRID, isLandCell, TILE } from './map-layout.mjs';

const step = (a, i, b, j) => (Math.abs(a[i] - b[j]) + Math.abs(a[i + 1] - b[j + 1]) + Math.abs(a[i + 2] - b[j + 2])) / 3;

/** Mean colour steps (0-255) over every edge between two land tiles of the folder: `across` the edge, `inside`
 * one pixel in from it on either side. */
export async function measureSeams(folder) {
  const decoded = new Map();
  const tile = async (col, row) => {
    const key = `${col}_${row}`;
    if (!decoded.has(key)) decoded.set(key, await sharp(join(folder, `${key}.webp`)).ensureAlpha().raw().toBuffer());
    return decoded.get(key);
  };
  let across = 0;
  let inside = 0;
  let count = 0;
  for (let row = 0; row < GRID; row += 1) {
    for (let col = 0; col < GRID; col += 1) {
      if (!isLandCell(col, row)) continue;
      const a = await tile(col, row);
      for (const [dc, dr] of [[1, 0], [0, 1]]) {
        if (!isLandCell(col + dc, row + dr)) continue;
        const b = await tile(col + dc, row + dr);
        for (let t = 0; t < TILE; t += 1) {
          // Pixel offsets: the last two of `a` towards the edge and the first two of `b`.
          const at = (x, y) => (y * TILE + x) * 4;
          const [a1, a0, b0, b1] = dc ? [at(TILE - 2, t), at(TILE - 1, t), at(0, t), at(1, t)] : [at(t, TILE - 2), at(t, TILE - 1), at(t, 0), at(t, 1)];
          if (a[a0 + 3] < 255 || b[b0 + 3] < 255) continue; // the transparent margins of the outer tiles
          across += step(a, a0, b, b0);
          inside += (step(a, a1, a, a0) + step(b, b0, b, b1)) / 2;
          count += 1;
        }
      }
      decoded.delete(`${col}_${row - 1}`);
    }
  }
  return { across: across / count, inside: inside / count, count };
}
