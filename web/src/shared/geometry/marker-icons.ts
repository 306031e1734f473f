// Marker icons of the map's points of interest, drawn as SVG markup on a 24 x 24 area: a dark halo pass first,
// then the group's colour on top. The glyph outlines are those of the lucide icon set (ISC licence).

import { POI_HALO_COLOR, type IconKind } from './poi-categories';

type GlyphElement = ['path', { d: string }] | ['circle', { cx: string; cy: string; r: string }];

const LUCIDE_GLYPHS: Readonly<Record<string, readonly GlyphElement[]>> = {
  'shield': [
    ['path', { d: 'M20 13c0 5-3.5 7.5-7.66 8.95a1 1 0 0 1-.67-.01C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 4.5-1.2 6.24-2.72a1.17 1.17 0 0 1 1.52 0C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1z' }],
  ],
  'gem': [
    ['path', { d: 'M10.5 3 8 9l4 13 4-13-2.5-6' }],
    ['path', { d: 'M17 3a2 2 0 0 1 1.6.8l3 4a2 2 0 0 1 .013 2.382l-7.99 10.986a2 2 0 0 1-3.247 0l-7.99-10.986A2 2 0 0 1 2.4 7.8l2.998-3.997A2 2 0 0 1 7 3z' }],
    ['path', { d: 'M2 9h20' }],
  ],
  'footprints': [
    ['path', { d: 'M4 16v-2.38C4 11.5 2.97 10.5 3 8c.03-2.72 1.49-6 4.5-6C9.37 2 10 3.8 10 5.5c0 3.11-2 5.66-2 8.68V16a2 2 0 1 1-4 0' }],
    ['path', { d: 'M20 20v-2.38c0-2.12 1.03-3.12 1-5.62-.03-2.72-1.49-6-4.5-6C14.63 6 14 7.8 14 9.5c0 3.11 2 5.66 2 8.68V20a2 2 0 1 0 4 0' }],
    ['path', { d: 'M16 17h4' }],
    ['path', { d: 'M4 13h4' }],
  ],
  'route': [
    ['path', { d: 'M9 5h8.5a1 1 0 0 1 0 7h-11a1 1 0 0 0 0 7H15' }],
    ['circle', { cx: '18', cy: '19', r: '3' }],
    ['circle', { cx: '6', cy: '5', r: '3' }],
  ],
  'landmark': [
    ['path', { d: 'M10 18v-7' }],
    ['path', { d: 'M11.119 2.205a2 2 0 0 1 1.762 0l7.84 3.846A.5.5 0 0 1 20.5 7h-17a.5.5 0 0 1-.22-.949z' }],
    ['path', { d: 'M14 18v-7' }],
    ['path', { d: 'M18 18v-7' }],
    ['path', { d: 'M3 22h18' }],
    ['path', { d: 'M6 18v-7' }],
  ],
  'droplet': [
    ['path', { d: 'M12 22a7 7 0 0 0 7-7c0-2-1-3.9-3-5.5s-3.5-4-4-6.5c-.5 2.5-2 4.9-4 6.5S5 13 5 15a7 7 0 0 0 7 7' }],
  ],
  'wind': [
    ['path', { d: 'M12.8 19.6A2 2 0 1 0 14 16H2' }],
    ['path', { d: 'M17.5 8a2.5 2.5 0 1 1 2 4H2' }],
    ['path', { d: 'M9.8 4.4A2 2 0 1 1 11 8H2' }],
  ],
  'map': [
    ['path', { d: 'M14.106 5.553a2 2 0 0 0 1.788 0l3.659-1.83A1 1 0 0 1 21 4.619v12.764a1 1 0 0 1-.553.894l-4.553 2.277a2 2 0 0 1-1.788 0l-4.212-2.106a2 2 0 0 0-1.788 0l-3.659 1.83A1 1 0 0 1 3 19.381V6.618a1 1 0 0 1 .553-.894l4.553-2.277a2 2 0 0 1 1.788 0z' }],
    ['path', { d: 'M15 5.764v15' }],
    ['path', { d: 'M9 3.236v15' }],
  ],
  'apple': [
    ['path', { d: 'M12 6.528V3a1 1 0 0 1 1-1' }],
    ['path', { d: 'M18.237 21A15 15 0 0 0 22 11a6 6 0 0 0-10-4.472A6 6 0 0 0 2 11a15.1 15.1 0 0 0 3.763 10 3 3 0 0 0 3.648.648 5.5 5.5 0 0 1 5.178 0A3 3 0 0 0 18.237 21' }],
  ],
};

const FILLED: Partial<Record<IconKind, string>> = { shield: 'shield', droplet: 'droplet', apple: 'apple' };
const LINED: Partial<Record<IconKind, string>> = {
  gem: 'gem',
  footprints: 'footprints',
  route: 'route',
  landmark: 'landmark',
  wind: 'wind',
  'map-fold': 'map',
};

const HALO = POI_HALO_COLOR;
const CAVE_ARCH = 'M4 21V12a8 8 0 0 1 16 0v9';

/** Only six hexadecimal digits (with or without "#") are accepted as a colour; anything else draws the halo. */
function safeColor(color: string): string {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(color);
  return m ? `#${m[1].toLowerCase()}` : HALO;
}

function elementMarkup(el: GlyphElement, paint: string): string {
  if (el[0] === 'circle') return `<circle cx="${el[1].cx}" cy="${el[1].cy}" r="${el[1].r}"${paint}/>`;
  return `<path d="${el[1].d}"${paint}/>`;
}

function filledGlyph(elements: readonly GlyphElement[], color: string): string {
  const halo = ` fill="${HALO}" stroke="${HALO}" stroke-width="3.5" stroke-linejoin="round"`;
  const top = ` fill="${color}" stroke="${HALO}" stroke-width="1" stroke-linejoin="round"`;
  return elements.map((e) => elementMarkup(e, halo)).join('') + elements.map((e) => elementMarkup(e, top)).join('');
}

function linedGlyph(elements: readonly GlyphElement[], color: string): string {
  const line = (stroke: string, width: string) =>
    ` fill="none" stroke="${stroke}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"`;
  return (
    elements.map((e) => elementMarkup(e, line(HALO, '3.2'))).join('') +
    elements.map((e) => elementMarkup(e, line(color, '2'))).join('')
  );
}

function svg(size: number, viewBox: string, content: string): string {
  const s = Number.isFinite(size) && size > 0 ? size : 0;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${s}" height="${s}" viewBox="${viewBox}">${content}</svg>`;
}

/** SVG markup of a square marker icon of `size` pixels for an icon kind in a colour. */
export function markerIconSvg(kind: IconKind | string, color: string, size: number): string {
  const c = safeColor(color);
  const filled = FILLED[kind as IconKind];
  if (filled) return svg(size, '0 0 24 24', filledGlyph(LUCIDE_GLYPHS[filled], c));
  const lined = LINED[kind as IconKind];
  if (lined) return svg(size, '0 0 24 24', linedGlyph(LUCIDE_GLYPHS[lined], c));
  switch (kind) {
    case 'cave-arch':
      return svg(size, '0 0 24 24', linedGlyph([['path', { d: CAVE_ARCH }]], c));
    case 'mud-ripple': {
      const waves = ['M3 17c2-1.5 4-1.5 6 0s4 1.5 6 0 4-1.5 6 0', 'M5 12c1.7-1.3 3.3-1.3 5 0s3.3 1.3 5 0 3.3-1.3 5 0'];
      const wave = (stroke: string, width: string) =>
        waves
          .map((d) => `<path d="${d}" fill="none" stroke="${stroke}" stroke-width="${width}" stroke-linecap="round"/>`)
          .join('');
      return svg(
        size,
        '0 0 24 24',
        `<ellipse cx="12" cy="19" rx="9" ry="2.4" fill="${c}" stroke="${HALO}" stroke-width="1"/>` +
          wave(HALO, '3') +
          wave(c, '1.8'),
      );
    }
    case 'area-outline': {
      const rect = (stroke: string, width: string) =>
        `<rect x="3" y="3" width="18" height="18" rx="1" fill="none" stroke="${stroke}" stroke-width="${width}" stroke-dasharray="4 3"/>`;
      return svg(size, '0 0 24 24', rect(HALO, '3.2') + rect(c, '2'));
    }
    default:
      return svg(size, '0 0 16 16', `<circle cx="8" cy="8" r="6" fill="${c}" stroke="${HALO}" stroke-width="1.5"/>`);
  }
}

/** Each channel times (1 - amount), rounded and held in 0..255; a colour that is not six hex digits comes back unchanged. */
export function darken(color: string, amount: number): string {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(color);
  if (!m) return color;
  const factor = 1 - amount;
  let out = '#';
  for (let i = 0; i < 6; i += 2) {
    const channel = Math.min(255, Math.max(0, Math.round(parseInt(m[1].slice(i, i + 2), 16) * factor)));
    out += (Number.isFinite(channel) ? channel : 0).toString(16).padStart(2, '0');
  }
  return out;
}
