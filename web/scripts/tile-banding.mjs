// How much the stored tiles band smooth ground and water: over regions of the full image, the share of
// neighbouring pixel pairs whose colour steps by a given number of levels or more in a channel, to be compared
// between the tiles as the pages decode them and the full image they were cut from. Rounding colours to few levels turns a smooth gradient into
// flat patches with hard edges between them, which shows as many hard steps where the full image has almost none.

import { join } from 'node:path';
import sharp from 'sharp';
import { GRID, IMAGE_HEIGHT, IMAGE_WIDTH, PAD_TOP, TILE } from './map-layout.mjs';


/** The tiles of a folder put back together as the full image's RGBA pixels. */
export async function tilesAsImage(folder) {
  const image = Buffer.alloc(IMAGE_WIDTH * IMAGE_HEIGHT * 4);
  for (let row = 0; row < GRID; row += 1) {
    for (let col = 0; col < GRID; col += 1) {
      const tile = await sharp(join(folder, `${col}_${row}.webp`)).ensureAlpha().raw().toBuffer();
      for (let ty = 0; ty < TILE; ty += 1) {
        const y = row * TILE - PAD_TOP + ty;
        if (y < 0 || y >= IMAGE_HEIGHT) continue;
        const width = Math.min(TILE, IMAGE_WIDTH - col * TILE);
        tile.copy(image, (y * IMAGE_WIDTH + col * TILE) * 4, ty * TILE * 4, (ty * TILE + width) * 4);
      }
    }
  }
  return image;
}

/** For every region of `width` x `height` pixels of the full image's RGBA `pixels` (row by row, `cols` across),
 * the share of its pixel pairs (right and down neighbours inside the region) that step by `step` levels or more in
 * some colour channel. */
export function hardStepShares(pixels, { step, width, height }) {
  const cols = Math.floor(IMAGE_WIDTH / width);
  const rows = Math.floor(IMAGE_HEIGHT / height);
  const hard = new Float64Array(cols * rows);
  const hardAt = (i, j) =>
    Math.abs(pixels[i] - pixels[j]) >= step || Math.abs(pixels[i + 1] - pixels[j + 1]) >= step || Math.abs(pixels[i + 2] - pixels[j + 2]) >= step;
  for (let y = 0; y < rows * height; y += 1) {
    const lastRow = y % height === height - 1;
    const regionRow = Math.floor(y / height) * cols;
    for (let x = 0; x < cols * width; x += 1) {
      const o = (y * IMAGE_WIDTH + x) * 4;
      let count = 0;
      if (x % width !== width - 1 && hardAt(o, o + 4)) count += 1;
      if (!lastRow && hardAt(o, o + IMAGE_WIDTH * 4)) count += 1;
      if (count) hard[regionRow + Math.floor(x / width)] += count;
    }
  }
  const pairs = (width - 1) * height + width * (height - 1);
  return { cols, rows, shares: hard.map((h) => h / pairs) };
}
