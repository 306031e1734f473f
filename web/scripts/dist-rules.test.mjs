import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkPages, inlineScriptHashes, listFiles, PAGES, SCRIPT_NAMES, STYLE_NAMES } from './dist-rules.mjs';

const hash = (name) => `${name.replace(/[^a-z]/gi, '').padEnd(8, 'x').slice(0, 8)}`;
const js = (name) => `/assets/${name}-${hash(name)}.js`;
const css = (name) => `/assets/${name}-${hash(name)}.css`;

function page(spec, extra = '') {
  const style = spec.nonceStyle ? '<style nonce="__CSP_STYLE_NONCE__">body{}</style>' : '';
  const entry = spec.entry ? `<script type="module" crossorigin src="${js(spec.entry)}"></script>` : '';
  const preloads = spec.preloads.map((p) => `<link rel="modulepreload" crossorigin href="${js(p)}">`).join('');
  const sheet = spec.style ? `<link rel="stylesheet" crossorigin href="${css(spec.style)}">` : '';
  const inline = spec.inlineScripts ? '<script>1</script>' : '';
  return `<!doctype html><html><head>${style}${entry}${preloads}${sheet}</head><body>${inline}${extra}</body></html>`;
}

function makeDist(change = () => {}) {
  const dir = mkdtempSync(join(tmpdir(), 'dist-rules-'));
  const files = {};
  for (const [name, spec] of Object.entries(PAGES)) files[name] = page(spec);
  for (const n of SCRIPT_NAMES) files[js(n).slice(1)] = '';
  for (const n of STYLE_NAMES) files[css(n).slice(1)] = '';
  change(files);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  return dir;
}
const problemsOf = (dir) => checkPages(dir, listFiles(dir));

describe('dist rules', () => {
  it('accept the pages of the table', () => {
    expect(problemsOf(makeDist())).toEqual([]);
  });

  it.each([
    ['a missing preload', (f) => (f['overlay.html'] = page({ ...PAGES['overlay.html'], preloads: ['map-overlay-state'] })), /overlay.html: preloads/],
    ['an extra preload', (f) => (f['index.html'] = page({ ...PAGES['index.html'], preloads: [...PAGES['index.html'].preloads, 'overlay-geometry'] })), /index.html: preloads/],
    ['a style without the nonce', (f) => (f['map-overlay.html'] = f['map-overlay.html'].replace(' nonce="__CSP_STYLE_NONCE__"', '')), /map-overlay.html: .*nonce/],
    ['a style attribute', (f) => (f['overlay.html'] = page(PAGES['overlay.html'], '<div style="color:red"></div>')), /style="\.\.\."/],
    ['an extra chunk', (f) => (f['assets/_commonjsHelpers-abcdefgh.js'] = ''), /scripts must be exactly/],
    ['an extra image', (f) => (f['assets/layers-abcdefgh.png'] = ''), /unexpected files in assets/],
    ['a remote script', (f) => (f['index.html'] = page(PAGES['index.html'], '<script src="https://cdn.example/x.js"></script>')), /another origin/],
    ['a second inline script', (f) => (f['overlay-test.html'] = page(PAGES['overlay-test.html'], '<script>2</script>')), /2 inline scripts/],
    ['a missing page', (f) => delete f['overlay-layout-editor.html'], /overlay-layout-editor.html is missing/],
  ])('refuse %s', (_name, change, pattern) => {
    const problems = problemsOf(makeDist(change));
    expect(problems.join('\n')).toMatch(pattern);
  });

  it('hash inline scripts as the policy names them', () => {
    expect(inlineScriptHashes('<script>1</script><script src="/a.js"></script>')).toEqual([
      "'sha256-a4ayc/80/OGda4BO/1o/V0etpOqiLx1JwB5S3beHW0s='",
    ]);
  });
});
