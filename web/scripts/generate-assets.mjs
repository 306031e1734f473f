#!/usr/bin/env node
// Makes the files that the pages ship besides their code: the map tiles, preview and tile manifest, the place
// list, the map page's points of interest, the brand images and the fonts with their licences. The map, the
// places and the points of interest all come from one generated world (world.mjs), so they agree with each
// other; everything is drawn from these scripts' own data, so the same inputs give the same bytes. Nothing here is
// committed (see .gitignore). A stamp of the inputs skips the work when nothing changed.
//
// `--out <folder>` writes a complete second copy there (public/ and generated/ inside it), for comparing runs.

import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync, copyFileSync, rmSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import sharp from 'sharp';
import { GRID, IMAGE_HEIGHT, IMAGE_WIDTH, PAD_RIGHT, PAD_TOP, TILE } from './map-layout.mjs';
import { renderMap } from './map-image.mjs';
import { makePlaces } from './places.mjs';
import { makePoiEntries } from './poi-layout.mjs';
import { makeWorld } from './world.mjs';
import { ZONES_SOURCE } from './zones.mjs';
import { LABELS_SOURCE } from './label-room.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(import.meta.url);
const outArg = process.argv.indexOf('--out');
const outRoot = outArg > 0 ? process.argv[outArg + 1] : null;
const publicDir = outRoot ? join(outRoot, 'public') : join(web, 'public');
const generatedDir = outRoot ? join(outRoot, 'generated') : join(web, 'generated');
const mapsDir = join(publicDir, 'maps', 'gateway');
const SOURCE_IMAGE = join(generatedDir, 'gateway-full.png');
/** The map page's points of interest; the page's build imports this file. */
const POI_FILE = join(generatedDir, 'poi-entries.json');

// Tiles are stored without loss: a lossy encoder's errors differ from tile to tile and show as straight seams along
// every tile edge. To stay within the embedded size, each colour channel of the ground is first rounded to 52
// levels, a step of under 5: finer than the steps of 6 and more that read as the hard edge of a flat patch. The
// sea and the lakes keep their full colour, so that their smooth gradients do not break into bands. `tileQuality`
// is the lossless encoder's compression effort.
const ENCODE = {
  tileQuality: 100,
  tileEffort: 4,
  previewWidth: 2048,
  previewQuality: 75,
  previewEffort: 4,
  previewGenerated: true,
  tileLossless: true,
  tileLevels: { land: 52, water: 256 },
};
const PREVIEW_HEIGHT = Math.round((IMAGE_HEIGHT * ENCODE.previewWidth) / IMAGE_WIDTH); // 2052
// A fixed time keeps the manifest reproducible; a release build may pass SOURCE_DATE_EPOCH.
const GENERATED_AT = new Date(
  process.env.SOURCE_DATE_EPOCH ? Number(process.env.SOURCE_DATE_EPOCH) * 1000 : Date.UTC(2026, 0, 1),
).toISOString();

const FONTS = [
  { from: '@fontsource/inter/files/inter-latin-500-normal.woff2', to: 'Inter-Medium.woff2' },
  { from: '@fontsource/inter/files/inter-latin-600-normal.woff2', to: 'Inter-SemiBold.woff2' },
  { from: '@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-500-normal.woff2', to: 'IBMPlexMono-Medium.woff2' },
];
const LICENCES = [
  { from: '@fontsource/inter/LICENSE', to: 'Inter-OFL.txt' },
  { from: '@fontsource/ibm-plex-mono/LICENSE', to: 'IBMPlexMono-OFL.txt' },
];

const tileName = (col, row) => `${col}_${row}.webp`;

function outputs() {
  const files = [join(mapsDir, 'preview.webp'), join(mapsDir, 'manifest.json'), join(publicDir, 'minimap-places.json'), POI_FILE];
  for (let row = 0; row < GRID; row += 1) for (let col = 0; col < GRID; col += 1) files.push(join(mapsDir, tileName(col, row)));
  files.push(join(publicDir, 'brand', 'logo-mark.png'), join(publicDir, 'brand', 'logo-mark-transparent.png'));
  for (const f of [...FONTS, ...LICENCES]) files.push(join(publicDir, 'fonts', f.to));
  return files;
}

function inputsStamp() {
  const hash = createHash('sha256');
  const here = dirname(fileURLToPath(import.meta.url));
  const scripts = ['generate-assets.mjs', 'map-layout.mjs', 'noise.mjs', 'world.mjs', 'sites.mjs', 'map-image.mjs', 'places.mjs', 'poi-layout.mjs', 'water-names.mjs', 'zones.mjs', 'label-room.mjs'];
  for (const f of scripts) hash.update(readFileSync(join(here, f)));
  hash.update(readFileSync(ZONES_SOURCE));
  hash.update(readFileSync(LABELS_SOURCE));
  hash.update(JSON.stringify(sharp.versions));
  for (const f of [...FONTS, ...LICENCES]) hash.update(readFileSync(require.resolve(f.from)));
  hash.update(GENERATED_AT);
  return hash.digest('hex');
}

// ---- The map ----

const raw = (data) => ({ raw: { width: IMAGE_WIDTH, height: IMAGE_HEIGHT, channels: 4 }, limitInputPixels: false });

/** A table that rounds a colour channel to `levels` evenly spaced values. */
function levelTable(levels) {
  const step = 256 / levels;
  return Uint8Array.from({ length: 256 }, (_, v) => Math.min(255, Math.floor(Math.floor(v / step) * step + step / 2)));
}

/** One tile's RGBA pixels cut from the full image: transparent where the tile reaches past the image, each colour
 * channel rounded by the table of its ground (water or land). */
function tilePixels({ data, water }, { col, row }, tables) {
  const pixels = Buffer.alloc(TILE * TILE * 4);
  const width = Math.min(TILE, IMAGE_WIDTH - col * TILE);
  for (let ty = 0; ty < TILE; ty += 1) {
    const y = row * TILE - PAD_TOP + ty;
    if (y < 0 || y >= IMAGE_HEIGHT) continue;
    for (let tx = 0, i = y * IMAGE_WIDTH + col * TILE, o = ty * TILE * 4; tx < width; tx += 1, i += 1, o += 4) {
      const table = water[i] ? tables.water : tables.land;
      pixels[o] = table[data[i * 4]];
      pixels[o + 1] = table[data[i * 4 + 1]];
      pixels[o + 2] = table[data[i * 4 + 2]];
      pixels[o + 3] = data[i * 4 + 3];
    }
  }
  return pixels;
}

async function writeTiles(map) {
  const tables = { land: levelTable(ENCODE.tileLevels.land), water: levelTable(ENCODE.tileLevels.water) };
  const jobs = [];
  for (let row = 0; row < GRID; row += 1) {
    for (let col = 0; col < GRID; col += 1) {
      jobs.push({ col, row, padTop: row === 0 ? PAD_TOP : 0, padRight: col === GRID - 1 ? PAD_RIGHT : 0 });
    }
  }
  // Each encoder runs on one core: a few at a time use the machine; the manifest keeps row-by-row order.
  const tiles = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const i = next;
      next += 1;
      const { col, row, padTop, padRight } = jobs[i];
      const bytes = await sharp(tilePixels(map, jobs[i], tables), { raw: { width: TILE, height: TILE, channels: 4 } })
        .webp({ lossless: true, quality: ENCODE.tileQuality, effort: ENCODE.tileEffort })
        .toBuffer();
      const file = tileName(col, row);
      writeFileSync(join(mapsDir, file), bytes);
      tiles[i] = { col, row, width: TILE, height: TILE, padTop, padRight, bytes: bytes.length, file };
    }
  };
  await Promise.all([worker(), worker(), worker()]);
  return tiles;
}

async function writePreview(data) {
  const bytes = await sharp(data, raw(data))
    .resize(ENCODE.previewWidth, PREVIEW_HEIGHT, { fit: 'fill' })
    .webp({ quality: ENCODE.previewQuality, effort: ENCODE.previewEffort })
    .toBuffer();
  writeFileSync(join(mapsDir, 'preview.webp'), bytes);
  return { file: 'preview.webp', width: ENCODE.previewWidth, height: PREVIEW_HEIGHT, bytes: bytes.length };
}

// ---- The brand mark ----

function markSvg(size, plate) {
  const background = plate ? `<rect width="256" height="256" rx="56" fill="#111b18"/>` : '';
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 256 256">${background}` +
    `<circle cx="128" cy="128" r="92" fill="none" stroke="#e4a96f" stroke-width="14"/>` +
    `<path d="M72 176V84l56 60 56-60v92" fill="none" stroke="#ff6a3d" stroke-width="22" stroke-linecap="round" stroke-linejoin="round"/>` +
    `</svg>`
  );
}

async function writeBrand() {
  const dir = join(publicDir, 'brand');
  mkdirSync(dir, { recursive: true });
  const png = (svg) => sharp(Buffer.from(svg)).png({ compressionLevel: 9, adaptiveFiltering: false }).toBuffer();
  writeFileSync(join(dir, 'logo-mark.png'), await png(markSvg(256, true)));
  writeFileSync(join(dir, 'logo-mark-transparent.png'), await png(markSvg(128, false)));
}

function writeFonts() {
  const dir = join(publicDir, 'fonts');
  mkdirSync(dir, { recursive: true });
  for (const f of [...FONTS, ...LICENCES]) copyFileSync(require.resolve(f.from), join(dir, f.to));
}

async function main() {
  const stampFile = join(generatedDir, 'assets.stamp');
  const stamp = inputsStamp();
  const force = process.argv.includes('--force') || outRoot !== null;
  if (!force && existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp && outputs().every((f) => existsSync(f))) {
    console.log('assets: up to date');
    return;
  }
  const started = Date.now();
  rmSync(mapsDir, { recursive: true, force: true });
  mkdirSync(mapsDir, { recursive: true });
  mkdirSync(generatedDir, { recursive: true });

  const world = makeWorld();
  mkdirSync(publicDir, { recursive: true });
  writeFileSync(join(publicDir, 'minimap-places.json'), JSON.stringify(makePlaces()));
  writeFileSync(POI_FILE, `${JSON.stringify(makePoiEntries())}\n`);

  const map = await renderMap(world);
  const { data } = map;
  // The full image is kept beside the build, not shipped: fast compression is enough.
  const sourcePng = await sharp(data, raw(data)).png({ compressionLevel: 1, adaptiveFiltering: false }).toBuffer();
  writeFileSync(SOURCE_IMAGE, sourcePng);
  const tiles = await writeTiles(map);
  const preview = await writePreview(data);
  const manifest = {
    generatedAt: GENERATED_AT,
    source: relative(outRoot ?? web, SOURCE_IMAGE).split('\\').join('/'),
    sourceChecksumSha256: createHash('sha256').update(sourcePng).digest('hex'),
    sourceWidth: IMAGE_WIDTH,
    sourceHeight: IMAGE_HEIGHT,
    tileSize: TILE,
    cols: GRID,
    rows: GRID,
    tileCount: GRID * GRID,
    namePattern: '<col>_<row>.webp',
    rowAnchor: 'bottom',
    colAnchor: 'left',
    note: `The ${IMAGE_WIDTH} x ${IMAGE_HEIGHT} image is anchored at the bottom-left of the ${GRID * TILE} x ${GRID * TILE} grid: tiles of row 0 carry ${PAD_TOP} transparent pixels at their top and tiles of column ${GRID - 1} carry ${PAD_RIGHT} at their right.`,
    encodeOptions: ENCODE,
    tools: { generator: 'scripts/generate-assets.mjs', sharp: sharp.versions.sharp, libvips: sharp.versions.vips, libwebp: sharp.versions.webp },
    preview,
    tiles,
    attribution: 'Map drawn by the companion build from its own generated world: relief, coast, water, forests, roads and villages.',
  };
  writeFileSync(join(mapsDir, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  await writeBrand();
  writeFonts();
  writeFileSync(stampFile, stamp);
  console.log(`assets: generated in ${((Date.now() - started) / 1000).toFixed(1)} s`);
}

main().catch((error) => {
  console.error(`assets: ${error.stack ?? error}`);
  process.exit(1);
});
