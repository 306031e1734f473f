#!/usr/bin/env node
// Run after every build: fails loudly unless `dist` holds exactly the files the program embeds, with the pages,
// scripts, preloads and nonce placeholders of the table, the 64 map tiles with their shared blank tiles, and the
// data files in their fixed form.

import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import sharp from 'sharp';
import { checkPages, listFiles, PAGES, TOTAL_FILES } from './dist-rules.mjs';
import { placeCollator, PLACE_BOUNDS, PLACE_COUNT } from './places.mjs';

const dist = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');

const FIXED_FILES = [
  'fonts/Inter-Medium.woff2',
  'fonts/Inter-SemiBold.woff2',
  'fonts/IBMPlexMono-Medium.woff2',
  'fonts/Inter-OFL.txt',
  'fonts/IBMPlexMono-OFL.txt',
  'brand/logo-mark.png',
  'brand/logo-mark-transparent.png',
  'maps/gateway/preview.webp',
  'maps/gateway/manifest.json',
  'minimap-places.json',
];
const TILES = [];
for (let row = 0; row < 8; row += 1) for (let col = 0; col < 8; col += 1) TILES.push(`maps/gateway/${col}_${row}.webp`);

async function check() {
  const problems = [];
  const files = listFiles(dist);
  problems.push(...checkPages(dist, files));

  const expectedOthers = new Set([...Object.keys(PAGES), ...FIXED_FILES, ...TILES]);
  for (const f of files) if (!f.startsWith('assets/') && !expectedOthers.has(f)) problems.push(`unexpected file ${f}`);
  for (const f of expectedOthers) if (!files.includes(f)) problems.push(`missing file ${f}`);
  if (files.length !== TOTAL_FILES) problems.push(`dist holds ${files.length} files, expected ${TOTAL_FILES}`);
  if (problems.length) return problems;

  const read = (f) => readFileSync(join(dist, f));
  const size = async (f) => {
    const m = await sharp(read(f)).metadata();
    return `${m.format} ${m.width}x${m.height}`;
  };
  for (const f of TILES) if ((await size(f)) !== 'webp 1024x1024') problems.push(`${f} is ${await size(f)}, expected webp 1024x1024`);
  if ((await size('maps/gateway/preview.webp')) !== 'webp 2048x2052') problems.push('preview.webp must be a 2048 x 2052 WebP');
  if ((await size('brand/logo-mark.png')) !== 'png 256x256') problems.push('logo-mark.png must be a 256 x 256 PNG');
  if ((await size('brand/logo-mark-transparent.png')) !== 'png 128x128') problems.push('logo-mark-transparent.png must be a 128 x 128 PNG');
  for (const f of FIXED_FILES.filter((f) => f.endsWith('.woff2'))) {
    if (read(f).subarray(0, 4).toString('latin1') !== 'wOF2') problems.push(`${f} is not a WOFF2 font`);
  }
  for (const f of FIXED_FILES.filter((f) => f.endsWith('.txt'))) {
    if (!read(f).toString('utf8').includes('SIL Open Font License')) problems.push(`${f} is not the SIL Open Font Licence`);
  }

  // Blank tiles are byte-identical, so that the program's table stores each once.
  const groups = new Map();
  for (const f of TILES) {
    const digest = createHash('sha256').update(read(f)).digest('hex');
    groups.set(digest, [...(groups.get(digest) ?? []), f]);
  }
  const shared = [...groups.values()].filter((g) => g.length > 1).map((g) => g.length).sort((a, b) => b - a);
  if (shared.join(',') !== '8,5,3') problems.push(`shared tile groups are ${JSON.stringify(shared)}, expected [8,5,3]`);
  const blank = [...groups.values()].find((g) => g.length === 8) ?? [];
  for (const f of ['maps/gateway/2_1.webp', 'maps/gateway/0_2.webp']) if (!blank.includes(f)) problems.push(`${f} must be a blank tile`);

  const manifest = JSON.parse(read('maps/gateway/manifest.json').toString('utf8'));
  const want = { sourceWidth: 7800, sourceHeight: 7817, tileSize: 1024, cols: 8, rows: 8, tileCount: 64, namePattern: '<col>_<row>.webp', rowAnchor: 'bottom', colAnchor: 'left' };
  for (const [k, v] of Object.entries(want)) if (manifest[k] !== v) problems.push(`manifest ${k} is ${JSON.stringify(manifest[k])}, expected ${JSON.stringify(v)}`);
  if (manifest.tiles?.length !== 64 || manifest.tiles.some((t, i) => t.col !== i % 8 || t.row !== Math.floor(i / 8) || t.padTop !== (t.row === 0 ? 375 : 0) || t.padRight !== (t.col === 7 ? 392 : 0))) {
    problems.push('manifest tiles must list the 64 tiles row by row with their margins');
  }

  const places = JSON.parse(read('minimap-places.json').toString('utf8'));
  if (!Array.isArray(places) || places.length !== PLACE_COUNT) problems.push(`minimap-places.json must list ${PLACE_COUNT} places`);
  else {
    for (const p of places) {
      const ok = Object.keys(p).join() === 'name,x,y' && typeof p.name === 'string' && Number.isInteger(p.x) && Number.isInteger(p.y) &&
        p.x >= PLACE_BOUNDS.minX && p.x <= PLACE_BOUNDS.maxX && p.y >= PLACE_BOUNDS.minY && p.y <= PLACE_BOUNDS.maxY;
      if (!ok) problems.push(`place ${JSON.stringify(p)} is malformed or out of bounds`);
    }
    for (let i = 1; i < places.length; i += 1) {
      if (placeCollator.compare(places[i - 1].name, places[i].name) > 0) problems.push(`places out of order at ${places[i].name}`);
    }
  }
  return problems;
}

const problems = await check();
if (problems.length) {
  console.error(`check-dist: ${dist} does not hold the embedded files as the program expects:`);
  for (const p of problems) console.error(`  - ${p}`);
  process.exit(1);
}
console.log(`check-dist: ${dist} holds the ${TOTAL_FILES} embedded files as expected`);
