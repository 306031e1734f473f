// Where the generated map has land and where it has open sea, cell by cell of its 8 x 8 tile grid. The sea
// cells are uniform, so their tiles are byte-identical and the program stores them once.

export const IMAGE_WIDTH = 7800;
export const IMAGE_HEIGHT = 7817;
export const TILE = 1024;
export const GRID = 8;
/** The image sits at the bottom-left of the 8192 x 8192 grid. */
export const PAD_TOP = GRID * TILE - IMAGE_HEIGHT; // 375
export const PAD_RIGHT = GRID * TILE - IMAGE_WIDTH; // 392

// Row by row from the top; "#" is land, "." open sea.
const CELLS = [
  '....##..',
  '...###..',
  '.#######',
  '########',
  '########',
  '########',
  '.######.',
  '..#####.',
];

export function isLandCell(col, row) {
  return row >= 0 && row < GRID && col >= 0 && col < GRID && CELLS[row][col] === '#';
}

/** Land with land all round it. */
export function isInlandCell(col, row) {
  for (let dr = -1; dr <= 1; dr += 1) {
    for (let dc = -1; dc <= 1; dc += 1) if (!isLandCell(col + dc, row + dr)) return false;
  }
  return true;
}

/** Image pixel of a world point (centimetres): world y runs across, world x down. */
export function worldToImage(x, y) {
  return { px: ((y / 1000 + 505) * IMAGE_WIDTH) / 1112, py: ((x / 1000 + 607) * IMAGE_HEIGHT) / 1116 };
}

export function worldToGrid(x, y) {
  const { px, py } = worldToImage(x, y);
  return { col: Math.floor(px / TILE), row: Math.floor((py + PAD_TOP) / TILE) };
}

/** The rectangle of a grid cell in image pixels (the top row and right column reach into the margins). */
export function cellRect(col, row) {
  return { x: col * TILE, y: row * TILE - PAD_TOP, width: TILE, height: TILE };
}
