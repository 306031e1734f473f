#!/usr/bin/env node
// Makes the files that the pages ship besides their code: the map tiles, preview and tile manifest, the place
// list, the brand images and the fonts with their licences. Everything is drawn from this script's own data, so
// the same inputs give the same bytes; nothing here is committed (see .gitignore). A stamp of the inputs skips
// the work when nothing changed.

import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync, copyFileSync, rmSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import sharp from 'sharp';
import {
  cellRect,
  GRID,
  IMAGE_HEIGHT,
  IMAGE_WIDTH,
  isLandCell,
  PAD_RIGHT,
  PAD_TOP,
  TILE,
  worldToImage,
} from './map-layout.mjs';
import { makePlaces } from './places.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(import.meta.url);
const publicDir = join(web, 'public');
const generatedDir = join(web, 'generated');
const mapsDir = join(publicDir, 'maps', 'gateway');
const SOURCE_IMAGE = join(generatedDir, 'gateway-full.png');

const ENCODE = { tileQuality: 82, tileEffort: 4, previewWidth: 2048, previewQuality: 75, previewEffort: 4 };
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
  const files = [join(mapsDir, 'preview.webp'), join(mapsDir, 'manifest.json'), join(publicDir, 'minimap-places.json')];
  for (let row = 0; row < GRID; row += 1) for (let col = 0; col < GRID; col += 1) files.push(join(mapsDir, tileName(col, row)));
  files.push(join(publicDir, 'brand', 'logo-mark.png'), join(publicDir, 'brand', 'logo-mark-transparent.png'));
  for (const f of [...FONTS, ...LICENCES]) files.push(join(publicDir, 'fonts', f.to));
  return files;
}

function inputsStamp() {
  const hash = createHash('sha256');
  const here = dirname(fileURLToPath(import.meta.url));
  for (const f of ['generate-assets.mjs', 'map-layout.mjs', 'places.mjs']) hash.update(readFileSync(join(here, f)));
  hash.update(JSON.stringify(sharp.versions));
  for (const f of [...FONTS, ...LICENCES]) hash.update(readFileSync(require.resolve(f.from)));
  hash.update(GENERATED_AT);
  return hash.digest('hex');
}

// ---- The map ----

const COLORS = {
  sea: '#16323f',
  land: '#3f4d33',
  gridMajor: '#d9d2c6',
  label: '#f2ead8',
  place: '#f0c419',
  origin: '#ff6a3d',
};
const COAST = 90; // px of sea inside a land cell on each side that faces open sea
const escapeXml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function landRects() {
  const rects = [];
  for (let row = 0; row < GRID; row += 1) {
    for (let col = 0; col < GRID; col += 1) {
      if (!isLandCell(col, row)) continue;
      const r = cellRect(col, row);
      const left = isLandCell(col - 1, row) ? 0 : COAST;
      const right = isLandCell(col + 1, row) ? 0 : COAST;
      const top = isLandCell(col, row - 1) ? 0 : COAST;
      const bottom = isLandCell(col, row + 1) ? 0 : COAST;
      rects.push({ x: r.x + left, y: r.y + top, width: r.width - left - right, height: r.height - top - bottom });
    }
  }
  return rects;
}

function mapSvg(places) {
  const land = landRects();
  const clip = land.map((r) => `<rect x="${r.x}" y="${r.y}" width="${r.width}" height="${r.height}"/>`).join('');
  const parts = [];
  // A grid line every 100 map units (100,000 world units, 1 km), labelled in world units at every crossing.
  for (let wy = -500; wy <= 600; wy += 100) {
    const { px } = worldToImage(0, wy * 1000);
    parts.push(`<line x1="${px}" y1="0" x2="${px}" y2="${IMAGE_HEIGHT}" stroke="${COLORS.gridMajor}" stroke-width="3" stroke-opacity="0.55"/>`);
  }
  for (let wx = -600; wx <= 500; wx += 100) {
    const { py } = worldToImage(wx * 1000, 0);
    parts.push(`<line x1="0" y1="${py}" x2="${IMAGE_WIDTH}" y2="${py}" stroke="${COLORS.gridMajor}" stroke-width="3" stroke-opacity="0.55"/>`);
  }
  for (let wx = -600; wx <= 500; wx += 100) {
    for (let wy = -500; wy <= 600; wy += 100) {
      const { px, py } = worldToImage(wx * 1000, wy * 1000);
      parts.push(
        `<text x="${px + 10}" y="${py - 12}" font-size="30" fill="${COLORS.label}">x ${wx * 1000}</text>` +
          `<text x="${px + 10}" y="${py + 36}" font-size="30" fill="${COLORS.label}">y ${wy * 1000}</text>`,
      );
    }
  }
  const origin = worldToImage(0, 0);
  parts.push(
    `<circle cx="${origin.px}" cy="${origin.py}" r="26" fill="none" stroke="${COLORS.origin}" stroke-width="6"/>` +
      `<text x="${origin.px + 34}" y="${origin.py + 76}" font-size="34" font-weight="bold" fill="${COLORS.origin}">world origin</text>`,
  );
  for (const p of places) {
    const { px, py } = worldToImage(p.x, p.y);
    parts.push(
      `<circle cx="${px}" cy="${py}" r="12" fill="${COLORS.place}" stroke="#0c100d" stroke-width="4"/>` +
        `<text x="${px + 20}" y="${py + 12}" font-size="36" font-weight="bold" fill="${COLORS.place}" stroke="#0c100d" stroke-width="1.5">${escapeXml(p.name)}</text>`,
    );
  }
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${IMAGE_WIDTH}" height="${IMAGE_HEIGHT}" viewBox="0 0 ${IMAGE_WIDTH} ${IMAGE_HEIGHT}" font-family="DejaVu Sans, sans-serif">` +
    `<defs><clipPath id="land">${clip}</clipPath></defs>` +
    `<rect width="${IMAGE_WIDTH}" height="${IMAGE_HEIGHT}" fill="${COLORS.sea}"/>` +
    `<g clip-path="url(#land)"><rect width="${IMAGE_WIDTH}" height="${IMAGE_HEIGHT}" fill="${COLORS.land}"/>` +
    parts.join('') +
    `</g></svg>`
  );
}

async function renderMap(places) {
  const { data, info } = await sharp(Buffer.from(mapSvg(places)), { limitInputPixels: false, density: 72 })
    .resize(IMAGE_WIDTH, IMAGE_HEIGHT, { fit: 'fill' })
    .ensureAlpha()
    .raw()
    .toBuffer({ resolveWithObject: true });
  if (info.width !== IMAGE_WIDTH || info.height !== IMAGE_HEIGHT || info.channels !== 4) {
    throw new Error(`map drawn at ${info.width} x ${info.height} x ${info.channels}, expected ${IMAGE_WIDTH} x ${IMAGE_HEIGHT} x 4`);
  }
  return data;
}

const raw = (data) => ({ raw: { width: IMAGE_WIDTH, height: IMAGE_HEIGHT, channels: 4 }, limitInputPixels: false });

async function writeTiles(data) {
  const tiles = [];
  for (let row = 0; row < GRID; row += 1) {
    for (let col = 0; col < GRID; col += 1) {
      const padTop = row === 0 ? PAD_TOP : 0;
      const padRight = col === GRID - 1 ? PAD_RIGHT : 0;
      const region = {
        left: col * TILE,
        top: row * TILE - PAD_TOP + padTop,
        width: TILE - padRight,
        height: TILE - padTop,
      };
      const bytes = await sharp(data, raw(data))
        .extract(region)
        .extend({ top: padTop, right: padRight, bottom: 0, left: 0, background: { r: 0, g: 0, b: 0, alpha: 0 } })
        .webp({ quality: ENCODE.tileQuality, effort: ENCODE.tileEffort })
        .toBuffer();
      const file = tileName(col, row);
      writeFileSync(join(mapsDir, file), bytes);
      tiles.push({ col, row, width: TILE, height: TILE, padTop, padRight, bytes: bytes.length, file });
    }
  }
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
  const force = process.argv.includes('--force');
  if (!force && existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp && outputs().every((f) => existsSync(f))) {
    console.log('assets: up to date');
    return;
  }
  const started = Date.now();
  rmSync(mapsDir, { recursive: true, force: true });
  mkdirSync(mapsDir, { recursive: true });
  mkdirSync(generatedDir, { recursive: true });

  const places = makePlaces();
  writeFileSync(join(publicDir, 'minimap-places.json'), JSON.stringify(places));

  const data = await renderMap(places);
  const sourcePng = await sharp(data, raw(data)).png({ compressionLevel: 6, adaptiveFiltering: false }).toBuffer();
  writeFileSync(SOURCE_IMAGE, sourcePng);
  const tiles = await writeTiles(data);
  const preview = await writePreview(data);
  const manifest = {
    generatedAt: GENERATED_AT,
    source: relative(web, SOURCE_IMAGE).split('\\').join('/'),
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
    encodeOptions: { ...ENCODE, previewGenerated: true },
    tools: { generator: 'scripts/generate-assets.mjs', sharp: sharp.versions.sharp, libvips: sharp.versions.vips, libwebp: sharp.versions.webp },
    preview,
    tiles,
    attribution: 'Calibration chart drawn by the companion build: a 1 km grid in game-world units with the named places.',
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
