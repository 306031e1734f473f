// What a build of the pages must hold: the program embeds `dist` as its file table, and the pages, their
// module scripts and preloads, and the style-nonce placeholders that the shell fills must be exactly these.

import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

export const STYLE_NONCE_PLACEHOLDER = '__CSP_STYLE_NONCE__';
export const SCRIPT_NAMES = [
  'main',
  'jsx-runtime',
  'map-overlay-state',
  'overlay-live-state',
  'mapOverlay',
  'overlay-geometry',
  'overlay-layout-storage',
  'voiceOverlay',
  'layoutEditor',
];
export const STYLE_NAMES = ['main', 'mapOverlay', 'overlay-layout-storage'];

/** Page -> its entry script, the shared modules it preloads, its style sheet, and whether it has a nonce style. */
export const PAGES = {
  'index.html': { entry: 'main', preloads: ['jsx-runtime', 'map-overlay-state', 'overlay-live-state'], style: 'main', nonceStyle: false },
  'overlay.html': {
    entry: 'voiceOverlay',
    preloads: ['map-overlay-state', 'overlay-live-state', 'overlay-geometry', 'overlay-layout-storage'],
    style: 'overlay-layout-storage',
    nonceStyle: true,
  },
  'map-overlay.html': { entry: 'mapOverlay', preloads: ['jsx-runtime', 'map-overlay-state', 'overlay-geometry'], style: 'mapOverlay', nonceStyle: true },
  'overlay-layout-editor.html': {
    entry: 'layoutEditor',
    preloads: ['map-overlay-state', 'overlay-geometry', 'overlay-live-state', 'overlay-layout-storage'],
    style: 'overlay-layout-storage',
    nonceStyle: true,
  },
  'overlay-test.html': { entry: null, preloads: [], style: null, nonceStyle: true, inlineScripts: 1 },
};

export const TOTAL_FILES = 91;
const HASHED = /^assets\/(.+)-([A-Za-z0-9_-]{8})\.(js|css)$/;

export function listFiles(dir, prefix = '') {
  const out = [];
  for (const name of readdirSync(join(dir, prefix)).sort()) {
    const rel = prefix ? `${prefix}/${name}` : name;
    if (statSync(join(dir, rel)).isDirectory()) out.push(...listFiles(dir, rel));
    else out.push(rel);
  }
  return out;
}

const sameSet = (a, b) => a.length === b.length && [...a].sort().join('\n') === [...b].sort().join('\n');

/** Checks the pages against the table. Returns the problems found (empty when all is well). */
export function checkPages(dir, files) {
  const problems = [];
  const assets = new Map(); // "js:main" -> "/assets/main-xxxx.js"
  for (const f of files) {
    const m = HASHED.exec(f);
    if (m) assets.set(`${m[3]}:${m[1]}`, `/${f}`);
  }
  const scripts = files.filter((f) => f.startsWith('assets/') && f.endsWith('.js'));
  const styles = files.filter((f) => f.startsWith('assets/') && f.endsWith('.css'));
  const otherAssets = files.filter((f) => f.startsWith('assets/') && !f.endsWith('.js') && !f.endsWith('.css'));
  if (!sameSet(scripts.map((f) => HASHED.exec(f)?.[1] ?? f), SCRIPT_NAMES)) {
    problems.push(`scripts must be exactly ${SCRIPT_NAMES.join(', ')} as assets/<name>-<8-char hash>.js; found ${scripts.join(', ')}`);
  }
  if (!sameSet(styles.map((f) => HASHED.exec(f)?.[1] ?? f), STYLE_NAMES)) {
    problems.push(`style sheets must be exactly ${STYLE_NAMES.join(', ')}; found ${styles.join(', ')}`);
  }
  if (otherAssets.length) problems.push(`unexpected files in assets/: ${otherAssets.join(', ')}`);

  for (const [page, want] of Object.entries(PAGES)) {
    if (!files.includes(page)) {
      problems.push(`${page} is missing`);
      continue;
    }
    const html = readFileSync(join(dir, page), 'utf8');
    const at = (what) => `${page}: ${what}`;
    const moduleScripts = [...html.matchAll(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"[^>]*><\/script>/g)].map((m) => m[1]);
    const preloads = [...html.matchAll(/<link\b[^>]*\brel="modulepreload"[^>]*\bhref="([^"]+)"/g)].map((m) => m[1]);
    const sheets = [...html.matchAll(/<link\b[^>]*\brel="stylesheet"[^>]*\bhref="([^"]+)"/g)].map((m) => m[1]);
    const inline = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)].filter((m) => !/\bsrc=/.test(m[1]));
    const styleTags = [...html.matchAll(/<style\b([^>]*)>/g)].map((m) => m[1]);

    const wantEntry = want.entry ? [assets.get(`js:${want.entry}`)] : [];
    if (!sameSet(moduleScripts, wantEntry)) problems.push(at(`entry scripts ${JSON.stringify(moduleScripts)}, expected ${JSON.stringify(wantEntry)}`));
    const wantPreloads = want.preloads.map((n) => assets.get(`js:${n}`));
    if (!sameSet(preloads, wantPreloads)) problems.push(at(`preloads ${JSON.stringify(preloads)}, expected ${JSON.stringify(wantPreloads)}`));
    const wantSheets = want.style ? [assets.get(`css:${want.style}`)] : [];
    if (!sameSet(sheets, wantSheets)) problems.push(at(`style sheets ${JSON.stringify(sheets)}, expected ${JSON.stringify(wantSheets)}`));
    if (inline.length !== (want.inlineScripts ?? 0)) problems.push(at(`${inline.length} inline scripts, expected ${want.inlineScripts ?? 0}`));
    for (const m of inline) if (/\btype="module"/.test(m[1])) problems.push(at('an inline script must be a classic script'));

    const withNonce = styleTags.filter((attrs) => attrs.includes(`nonce="${STYLE_NONCE_PLACEHOLDER}"`));
    if (want.nonceStyle && withNonce.length === 0) problems.push(at(`no inline style carries nonce="${STYLE_NONCE_PLACEHOLDER}"`));
    if (withNonce.length !== styleTags.length) problems.push(at('an inline style element lacks the nonce placeholder'));
    if (!want.nonceStyle && styleTags.length) problems.push(at('has an inline style element, which its policy refuses'));
    if (/\sstyle="/.test(html)) problems.push(at('a style="..." attribute would be refused by the policy'));
    if (/\s(?:src|href)="(?:https?:)?\/\//.test(html)) problems.push(at('loads something from another origin'));
    if (!/^<!doctype html>/i.test(html.trimStart())) problems.push(at('must start with <!doctype html>'));
  }
  return problems;
}

/** The SHA-256 hashes (CSP source form) of a page's inline scripts. */
export function inlineScriptHashes(html) {
  return [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)]
    .filter((m) => !/\bsrc=/.test(m[1]))
    .map((m) => `'sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}'`);
}
