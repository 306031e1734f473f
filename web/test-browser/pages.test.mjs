// Each page of the build in a real browser, under the program's security policy, with the fake interface.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { CHROMIUM, DIST, launchBrowser, openPage, preparePage, resolvePath, startServer } from './harness.mjs';
import { isWebsiteProbeNoise, website } from './website.mjs';

if (!existsSync(`${DIST}/index.html`)) throw new Error(`no build in ${DIST}: run "npm run build" first`);
if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM} (apt-get install chromium, or set CHROMIUM_PATH)`);

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function noProblems(problems) {
  assert.deepEqual(await problems(), []);
}

describe('pages under the security policy', () => {
  it('index.html renders the shell page with its style sheet', async () => {
    // With the website down the shell page stays and shows the offline companion; the refused probe is expected.
    const { page, problems } = await openPage(browser, server.origin, '/', {
      label: 'main',
      prepare: (p) => website(p, 'down'),
    });
    await page.waitForSelector('main h1');
    assert.equal(await page.title(), 'Morrin Halvane Voice');
    assert.equal(await page.$eval('main h1', (h) => h.textContent), 'Companion เสียง');
    assert.equal(await page.$eval('main', (m) => getComputedStyle(m).maxWidth), '680px');
    await noProblems(async () => (await problems()).filter((line) => !isWebsiteProbeNoise(line)));
    await page.close();
  });

  it('index.html starts in English when the stored language is an English tag', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/index.html', {
      storage: { 'morrin-halvane:locale:v1': 'en-GB' },
      prepare: (p) => website(p, 'down'),
    });
    await page.waitForSelector('main h1');
    assert.equal(await page.$eval('main h1', (h) => h.textContent), 'Voice companion');
    await noProblems(async () => (await problems()).filter((line) => !isWebsiteProbeNoise(line)));
    await page.close();
  });

  it('overlay.html mounts the cluster, with its nonce style and the component sheet applied', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/overlay.html', { label: 'voice-overlay' });
    await page.waitForSelector('#overlay-root .cluster');
    const look = await page.evaluate(() => ({
      overflow: getComputedStyle(document.body).overflow,
      stone: getComputedStyle(document.documentElement).getPropertyValue('--stone').trim(),
      watermark: getComputedStyle(document.querySelector('.brand-watermark')).position,
      loaded: document.querySelector('.brand-watermark').naturalWidth,
    }));
    assert.deepEqual(look, { overflow: 'hidden', stone: '#d9d2c6', watermark: 'fixed', loaded: 128 });
    assert.equal(await page.title(), 'Morrin Halvane Voice Overlay');
    await noProblems(problems);
    await page.close();
  });

  it('map-overlay.html renders its view with its own nonce style', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/map-overlay', { label: 'map-window' });
    await page.waitForSelector('#root .map-page');
    assert.equal(await page.title(), 'Morrin Halvane Map');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(11, 9, 8)');
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.window), 'map-window');
    await noProblems(problems);
    await page.close();
  });

  it('overlay-layout-editor.html builds its view from the stored layout', async () => {
    const hidden = JSON.stringify({ prime: { visible: false } });
    const { page, problems } = await openPage(browser, server.origin, '/overlay-layout-editor.html', {
      label: 'layout-editor',
      storage: { 'morrin-halvane:overlay-layout:v1': hidden },
    });
    await page.waitForSelector('#editor-root .editor-title');
    assert.equal(await page.title(), 'Morrin Halvane Overlay Layout Editor');
    assert.equal(await page.$eval('#editor-root', (e) => getComputedStyle(e).display), 'flex');
    await page.waitForSelector('#editor-root .editor-eye');
    assert.deepEqual(await page.$$eval('#editor-root .editor-eye', (l) => l.map((e) => e.getAttribute('aria-pressed'))), [
      'true',
      'true',
      'false',
      'true',
    ]);
    await noProblems(problems);
    await page.close();
  });

  it('overlay-test.html runs its hashed inline script and its nonce style', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/overlay-test.html');
    await page.waitForFunction(() => Number(document.getElementById('frame-count').textContent) > 2);
    assert.match(await page.$eval('#clock', (e) => e.textContent), /^\d\d:\d\d:\d\d$/);
    assert.equal(await page.$eval('.banner', (e) => getComputedStyle(e).position), 'fixed');
    assert.equal(await page.title(), 'Overlay Focus Test');
    await noProblems(problems);
    await page.close();
  });
});

describe('the policy is in force', () => {
  it('refuses an inline script without a hash and a style element without the nonce', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/map-overlay.html', { label: 'map-window' });
    await page.waitForSelector('#root .map-page');
    const result = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__ran = true;';
      document.head.append(script);
      const style = document.createElement('style');
      style.textContent = 'body { background: rgb(1, 2, 3) !important; }';
      document.head.append(style);
      await new Promise((r) => setTimeout(r, 50));
      return { ran: window.__ran === true, background: getComputedStyle(document.body).backgroundColor };
    });
    assert.deepEqual(result, { ran: false, background: 'rgb(11, 9, 8)' });
    const seen = await problems();
    assert.ok(seen.some((p) => p.includes('policy violation: script-src')), seen.join('\n'));
    assert.ok(seen.some((p) => p.includes('policy violation: style-src')), seen.join('\n'));
    await page.close();
  });

  it('finds files with the shell\'s fall-backs', () => {
    const cases = [
      ['/', 'index.html'],
      ['', 'index.html'],
      ['/map-overlay', 'map-overlay.html'],
      ['/overlay.html/', 'overlay.html'],
      ['/maps/gateway/2_1.webp', 'maps/gateway/2_1.webp'],
      ['/no/such/page', 'index.html'],
      ['/%E0%A4%A', 'index.html'],
      ['/../package.json', 'index.html'],
    ];
    assert.deepEqual(cases.map(([path]) => [path, resolvePath(path)]), cases);
  });

  it('gives every response fresh nonces', () => {
    const html = '<html><head><style nonce="__CSP_STYLE_NONCE__"></style></head></html>';
    const a = preparePage(html);
    const b = preparePage(html);
    assert.equal(a.nonces.length, 1);
    assert.notEqual(a.nonces[0], b.nonces[0]);
    assert.match(a.policy, new RegExp(`style-src 'self' 'unsafe-inline' 'nonce-${a.nonces[0]}'`));
    assert.match(a.policy, /script-src 'self'$/);
  });
});

describe('embedded map files', () => {
  it('decodes the blank tiles 2_1 and 0_2 to the same 1024 x 1024 image', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/map-overlay.html', { label: 'map-window' });
    const result = await page.evaluate(async () => {
      const pixels = async (url) => {
        const bitmap = await createImageBitmap(await (await fetch(url)).blob());
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d');
        context.drawImage(bitmap, 0, 0);
        return { width: bitmap.width, height: bitmap.height, data: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
      };
      const a = await pixels('/maps/gateway/2_1.webp');
      const b = await pixels('/maps/gateway/0_2.webp');
      const c = await pixels('/maps/gateway/3_3.webp');
      const same = (x, y) => x.data.length === y.data.length && x.data.every((v, i) => v === y.data[i]);
      return { size: [a.width, a.height], same: same(a, b), differsFromLand: !same(a, c) };
    });
    assert.deepEqual(result, { size: [1024, 1024], same: true, differsFromLand: true });
    await noProblems(problems);
    await page.close();
  });

  it('serves the preview at 2048 x 2052 and the place list as JSON', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/map-overlay.html', { label: 'map-window' });
    const result = await page.evaluate(async () => {
      const preview = await createImageBitmap(await (await fetch('/maps/gateway/preview.webp')).blob());
      const places = await (await fetch('/minimap-places.json')).json();
      return { preview: [preview.width, preview.height], places: places.length };
    });
    assert.deepEqual(result, { preview: [2048, 2052], places: 76 });
    await noProblems(problems);
    await page.close();
  });
});
