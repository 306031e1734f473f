// Paints the generated world as a game map: shaded relief, sea with shallows, beaches, forests and open ground,
// lakes, rivers, roads and settlements. No grid and no text: the map view draws the names. The terrain is painted
// pixel by pixel from the world's grids (smoothly interpolated, with a grain some pixels across so that open
// ground does not read as flat paint); rivers, roads and houses are vector strokes laid on top.

import sharp from 'sharp';
import { IMAGE_HEIGHT, IMAGE_WIDTH, isLandCell, PAD_TOP, TILE } from './map-layout.mjs';
import { noiseTexture, seededRandom } from './noise.mjs';
import { CELL, cellCentre, GH, GW, LAKE as LAKE_CELL, LAND, riverWidth, smoothLine } from './world.mjs';

/** The colour of open sea: every pixel of the open-sea tiles has it, so those tiles are identical. */
export const SEA_RGB = [31, 74, 94];
const SHALLOW = [60, 118, 134];
const COASTLINE = [22, 50, 60];
const BEACH = [206, 192, 144];
const MEADOW = [118, 148, 82];
const DRY = [152, 156, 98];
const HILL = [148, 136, 94];
const ROCK = [126, 118, 106];
const SNOW = [234, 234, 228];
const SAND = [204, 182, 130];
const BARE = [168, 148, 118];
const SCRUB = [112, 108, 68];
const FOREST = [64, 96, 54];
const FOREST_DARK = [50, 78, 44];
const LAKE = [58, 114, 142];
const LAKE_DEEP = [44, 94, 124];
export const WATER_CSS = '#3a728e';

const TEXTURE = 256;
const mix = (a, b, t) => a + (b - a) * t;
const clamp01 = (t) => (t < 0 ? 0 : t > 1 ? 1 : t);

/** The terrain as RGBA pixels of image rows [rowStart, rowEnd) of the full image. `water`, when given (a byte per
 * pixel of those rows), is set to 1 under the sea and the lakes. */
export function paintTerrain(world, rowStart = 0, rowEnd = IMAGE_HEIGHT, water = null) {
  const { levels } = world;
  const coastF = world.coast;
  const roomF = world.room;
  const heightF = world.elevation;
  const forestF = world.forest;
  const lakeF = world.lakeShape;
  const depthF = world.lakeDepth;
  const shadeF = world.shade;
  const aridF = world.arid;
  // No texture finer than about eight pixels: the tiles are stored without loss, and finer noise would make them
  // several times larger. The grain varies the ground's colour and the coast's line, never the water's colour, so
  // the water stays a smooth gradient that costs little to store at full colour.
  const grain = noiseTexture(TEXTURE, 16, 0x51, 2);
  const canopy = noiseTexture(TEXTURE, 48, 0x52, 1);
  const data = Buffer.alloc(IMAGE_WIDTH * (rowEnd - rowStart) * 4);
  const hillFrom = levels.hill * 0.8;
  const hillSpan = levels.hill * 0.5;
  const rockSpan = (levels.peak - levels.mountain) / 1.4;
  const snowFrom = levels.snow;
  const snowSpan = levels.peak * 0.12;
  const landCol = new Uint8Array(IMAGE_WIDTH);
  for (let py = rowStart; py < rowEnd; py += 1) {
    const row = Math.floor((py + PAD_TOP) / TILE);
    for (let px = 0; px < IMAGE_WIDTH; px += 1) landCol[px] = isLandCell(Math.floor(px / TILE), row) ? 1 : 0;
    const gy = Math.min(GH - 1.001, Math.max(0, py / CELL - 0.5));
    const gy0 = Math.floor(gy);
    const fy = gy - gy0;
    // The textures repeat with the tile grid (columns start at x 0, rows PAD_TOP above y 0): every tile edge lies on
    // their lattice lines, where they change least, so that no edge reads as a line of its own.
    const tv = ((py + PAD_TOP) % TEXTURE) * TEXTURE;
    let o = (py - rowStart) * IMAGE_WIDTH * 4;
    for (let px = 0; px < IMAGE_WIDTH; px += 1, o += 4) {
      data[o + 3] = 255;
      if (water) water[o >> 2] = 0;
      if (!landCol[px]) {
        if (water) water[o >> 2] = 1;
        data[o] = SEA_RGB[0];
        data[o + 1] = SEA_RGB[1];
        data[o + 2] = SEA_RGB[2];
        continue;
      }
      const gx = Math.min(GW - 1.001, Math.max(0, px / CELL - 0.5));
      const gx0 = Math.floor(gx);
      const fx = gx - gx0;
      // Bilinear weights between the four surrounding cell centres.
      const k = gy0 * GW + gx0;
      const k2 = k + GW;
      const w11 = fx * fy;
      const w10 = fx - w11;
      const w01 = fy - w11;
      const w00 = 1 - fx - fy + w11;
      const g = grain[tv + (px % TEXTURE)];
      const smoothCoast = coastF[k] * w00 + coastF[k + 1] * w10 + coastF[k2] * w01 + coastF[k2 + 1] * w11;
      const coast = smoothCoast + 9 * g;
      let r;
      let gr;
      let b;
      if (coast <= 0) {
        if (water) water[o >> 2] = 1;
        // Shallows along the coast, fading out well before the open-sea tiles.
        let t = 0;
        if (smoothCoast > -140) t = Math.max(0, 1 + smoothCoast / 140) * clamp01((roomF[k] * w00 + roomF[k + 1] * w10 + roomF[k2] * w01 + roomF[k2 + 1] * w11) / 90) * 0.9;
        r = mix(SEA_RGB[0], SHALLOW[0], t);
        gr = mix(SEA_RGB[1], SHALLOW[1], t);
        b = mix(SEA_RGB[2], SHALLOW[2], t);
        if (coast > -2.2) {
          r = mix(r, COASTLINE[0], 0.55);
          gr = mix(gr, COASTLINE[1], 0.55);
          b = mix(b, COASTLINE[2], 0.55);
        }
      } else {
        const e = (heightF[k] * w00 + heightF[k + 1] * w10 + heightF[k2] * w01 + heightF[k2 + 1] * w11) + 0.012 * g;
        const lake = (lakeF[k] * w00 + lakeF[k + 1] * w10 + lakeF[k2] * w01 + lakeF[k2 + 1] * w11) + 0.03 * g;
        if (lake > 0) {
          if (water) water[o >> 2] = 1;
          const t = clamp01((depthF[k] * w00 + depthF[k + 1] * w10 + depthF[k2] * w01 + depthF[k2 + 1] * w11) / 0.05);
          r = mix(LAKE[0], LAKE_DEEP[0], t);
          gr = mix(LAKE[1], LAKE_DEEP[1], t);
          b = mix(LAKE[2], LAKE_DEEP[2], t);
          if (lake < 0.08) {
            r = mix(r, COASTLINE[0], 0.45);
            gr = mix(gr, COASTLINE[1], 0.45);
            b = mix(b, COASTLINE[2], 0.45);
          }
        } else {
          // Open ground by height: meadow, dry grass, hills, rock, snow on the peaks.
          let t = clamp01(0.5 + 0.45 * g) * 0.5;
          r = mix(MEADOW[0], DRY[0], t);
          gr = mix(MEADOW[1], DRY[1], t);
          b = mix(MEADOW[2], DRY[2], t);
          const arid = aridF[k] * w00 + aridF[k + 1] * w10 + aridF[k2] * w01 + aridF[k2 + 1] * w11;
          if (arid > 0) {
            // Dry ground: sand and bare rock in drifts of the grain, with sparse scrub, blended into the
            // neighbours as the aridity thins out.
            t = clamp01(0.5 + 0.8 * g);
            r = mix(r, mix(SAND[0], BARE[0], t), arid);
            gr = mix(gr, mix(SAND[1], BARE[1], t), arid);
            b = mix(b, mix(SAND[2], BARE[2], t), arid);
            t = clamp01((canopy[tv + (px % TEXTURE)] - 0.55) / 0.1) * arid * 0.75;
            r = mix(r, SCRUB[0], t);
            gr = mix(gr, SCRUB[1], t);
            b = mix(b, SCRUB[2], t);
          }
          if (e > hillFrom) {
            t = clamp01((e - hillFrom) / hillSpan);
            r = mix(r, HILL[0], t);
            gr = mix(gr, HILL[1], t);
            b = mix(b, HILL[2], t);
            if (e > levels.mountain) {
              t = clamp01((e - levels.mountain) / rockSpan);
              r = mix(r, ROCK[0], t);
              gr = mix(gr, ROCK[1], t);
              b = mix(b, ROCK[2], t);
              if (e > snowFrom) {
                t = clamp01((e - snowFrom) / snowSpan);
                r = mix(r, SNOW[0], t);
                gr = mix(gr, SNOW[1], t);
                b = mix(b, SNOW[2], t);
              }
            }
          }
          const wood = (forestF[k] * w00 + forestF[k + 1] * w10 + forestF[k2] * w01 + forestF[k2 + 1] * w11) + 0.07 * g;
          if (wood > 0) {
            // Woods thin out gradually into dry ground instead of ending at a hard edge.
            const edge = clamp01(wood / (0.03 + 0.5 * arid));
            r = mix(r, FOREST[0], edge);
            gr = mix(gr, FOREST[1], edge);
            b = mix(b, FOREST[2], edge);
            t = clamp01(0.5 + canopy[tv + (px % TEXTURE)]) * edge * 0.8;
            r = mix(r, FOREST_DARK[0], t);
            gr = mix(gr, FOREST_DARK[1], t);
            b = mix(b, FOREST_DARK[2], t);
          }
          if (coast < 14 && e < levels.hill) {
            t = clamp01((14 - coast) / 4);
            r = mix(r, BEACH[0], t);
            gr = mix(gr, BEACH[1], t);
            b = mix(b, BEACH[2], t);
          }
        }
        if (lake <= 0) {
          // Relief light from the north-west, softened so that steep slopes facing away stay readable.
          const light = 0.62 + 0.72 * (shadeF[k] * w00 + shadeF[k + 1] * w10 + shadeF[k2] * w01 + shadeF[k2 + 1] * w11);
          const shade = light < 0.5 ? 0.5 : light;
          r *= shade;
          gr *= shade;
          b *= shade;
        }
      }
      data[o] = r < 0 ? 0 : r > 255 ? 255 : r;
      data[o + 1] = gr < 0 ? 0 : gr > 255 ? 255 : gr;
      data[o + 2] = b < 0 ? 0 : b > 255 ? 255 : b;
    }
  }
  return data;
}

const centre = cellCentre;
const smooth = smoothLine;

/** How fast a river's drawn width may change along its course, in px per px. */
const RIVER_TAPER = 0.05;

const pathData = (pts) => `M${pts.map(([x, y]) => `${x.toFixed(1)} ${y.toFixed(1)}`).join('L')}`;

/** Rivers, roads and settlements as one SVG over the full image. */
export function overlaySvg(world) {
  const parts = [];
  // Rivers widen downstream with their flow. The width tapers (at most RIVER_TAPER px per px of course), so that
  // where a tributary joins, the channel widens gradually instead of in a step that round ends would show as beads.
  for (const [c, course] of world.rivers.entries()) {
    const pts = world.riverLines[c];
    const per = 4; // drawn points per cell
    const widths = pts.map((_, i) => {
      const cell = course[Math.min(course.length - 1, Math.floor(i / per))];
      return riverWidth(world.flow[cell]);
    });
    const gap = (i) => Math.hypot(pts[i + 1][0] - pts[i][0], pts[i + 1][1] - pts[i][1]);
    for (let i = 1; i < pts.length; i += 1) widths[i] = Math.min(widths[i], widths[i - 1] + RIVER_TAPER * gap(i - 1));
    for (let i = pts.length - 2; i >= 0; i -= 1) widths[i] = Math.min(widths[i], widths[i + 1] + RIVER_TAPER * gap(i));
    // One path per stretch of equal drawn width, each starting where the one before it ends. An end under a lake
    // is cut square: a round cap there would stand out of the lake's shore.
    const square = [world.terrain[course[0]] === LAKE_CELL, world.terrain[course[course.length - 1]] === LAKE_CELL];
    let start = 0;
    for (let i = 1; i < pts.length; i += 1) {
      const width = widths[start].toFixed(1);
      if (i < pts.length - 1 && widths[i].toFixed(1) === width && i - start < 12) continue;
      const cap = (start === 0 && square[0]) || (i === pts.length - 1 && square[1]) ? ' stroke-linecap="butt"' : '';
      parts.push(`<path d="${pathData(pts.slice(start, i + 1))}" stroke-width="${width}"${cap}/>`);
      start = i;
    }
  }
  const rivers = `<g fill="none" stroke="${WATER_CSS}" stroke-linecap="round" stroke-linejoin="round">${parts.join('')}</g>`;
  const roadLines = world.roads.map((road) => smooth(road.map(centre)));
  const roads = roadLines.map(pathData);
  const roadSvg =
    `<g fill="none" stroke-linecap="round" stroke-linejoin="round">` +
    roads.map((d) => `<path d="${d}" stroke="#5a4832" stroke-width="7.5"/>`).join('') +
    roads.map((d) => `<path d="${d}" stroke="#dccb9c" stroke-width="4"/>`).join('') +
    `</g>`;
  const random = seededRandom(0x5e77);
  const houses = [];
  const greens = world.settlements.map((s) => `<circle cx="${s.px}" cy="${s.py}" r="78"/>`);
  const roadPoints = roadLines.flat();
  for (const s of world.settlements) {
    const nearRoad = roadPoints.filter(([x, y]) => Math.hypot(x - s.px, y - s.py) < 100);
    const count = 11 + Math.floor(random() * 8);
    for (let h = 0; h < count; h += 1) {
      const angle = random() * Math.PI * 2;
      const dist = 12 + random() * 58;
      const x = s.px + Math.cos(angle) * dist;
      const y = s.py + Math.sin(angle) * dist;
      const w = 10 + random() * 8;
      const d = 7 + random() * 5;
      const turn = Math.round(random() * 90);
      // Houses stand on dry ground, clear of the river.
      const gi = Math.floor(x / CELL);
      const gj = Math.floor(y / CELL);
      let dry = true;
      for (let dj = -1; dj <= 1; dj += 1) for (let di = -1; di <= 1; di += 1) if (world.terrain[(gj + dj) * GW + gi + di] !== LAND) dry = false;
      // ... and off the road.
      if (!dry || nearRoad.some(([rx, ry]) => Math.hypot(rx - x, ry - y) < 14)) continue;
      houses.push(
        `<rect x="${(-w / 2).toFixed(1)}" y="${(-d / 2).toFixed(1)}" width="${w.toFixed(1)}" height="${d.toFixed(1)}" transform="translate(${x.toFixed(1)} ${y.toFixed(1)}) rotate(${turn})"/>`,
      );
    }
  }
  const houseSvg = `<g fill="#8a5f44" stroke="#3a2a1e" stroke-width="1.5">${houses.join('')}</g>`;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${IMAGE_WIDTH}" height="${IMAGE_HEIGHT}" viewBox="0 0 ${IMAGE_WIDTH} ${IMAGE_HEIGHT}">` +
    `<g fill="#b8a77c" fill-opacity="0.55">${greens.join('')}</g>` +
    rivers +
    roadSvg +
    houseSvg +
    `</svg>`
  );
}

/** The finished map as raw RGBA pixels of the full image (`data`), with a byte per pixel that is 1 where the
 * painted ground is sea or lake (`water`). */
export async function renderMap(world) {
  const water = new Uint8Array(IMAGE_WIDTH * IMAGE_HEIGHT);
  const terrain = paintTerrain(world, 0, IMAGE_HEIGHT, water);
  const { data, info } = await sharp(terrain, { raw: { width: IMAGE_WIDTH, height: IMAGE_HEIGHT, channels: 4 }, limitInputPixels: false })
    .composite([{ input: Buffer.from(overlaySvg(world)), density: 72, limitInputPixels: false }])
    .raw()
    .toBuffer({ resolveWithObject: true });
  if (info.width !== IMAGE_WIDTH || info.height !== IMAGE_HEIGHT || info.channels !== 4) {
    throw new Error(`map drawn at ${info.width} x ${info.height} x ${info.channels}, expected ${IMAGE_WIDTH} x ${IMAGE_HEIGHT} x 4`);
  }
  return { data, water };
}
