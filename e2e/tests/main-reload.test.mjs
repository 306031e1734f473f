// F5 and Ctrl+R, typed on the desktop (xdotool), reload "main": its own page starts again, looks for the website
// (the test double on loopback port 3000) and opens it, or shows the offline companion. The way back to the website
// from the offline companion and from a website's error page, without a restart. The keys are the program's own:
// a website that keeps every key for itself still reloads. No other window reloads on them.
//
// Environment: COMPANION_BIN (the program).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { waitFor } from '../harness/wait.mjs';
import { port3000Free } from '../website-double/companion-session.mjs';
import { startWebsiteDouble } from '../website-double/server.mjs';

const skip = (await port3000Free()) ? false : 'loopback port 3000 is taken';
const WEBSITE = /^http:\/\/localhost:3000\//;
const OFFLINE_BANNER = 'Could not reach the website - showing the offline companion.';

let display;
let app;
let site;

before(async () => {
  if (skip) return;
  display = await Display.start();
  app = await Companion.start({ display });
});

after(async () => {
  await site?.close();
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  await display?.stop();
});

// Marks the document that a window shows now; `sameDocument` later tells whether it is still that one.
const mark = (page) => page.evaluate(() => { window.__e2eDocument = true; });
const sameDocument = (page) => page.evaluate(() => window.__e2eDocument === true).catch(() => false);

// The key typed on the desktop with "main" active.
async function typeInMain(key) {
  const [id] = await waitFor(() => app.windows('Morrin Halvane Voice').then((ids) => (ids.length ? ids : null)), '"main" shown');
  await app.xdotool('windowactivate', '--sync', id);
  await app.xdotool('key', '--clearmodifiers', key);
}

async function offlineCompanion() {
  const main = await app.pageByUrl('companion://localhost/index.html', 30000);
  await waitFor(() => main.$('main .channels'), 'the offline companion', 30000);
  assert.equal(await main.evaluate(() => document.querySelector('[role="status"]')?.textContent), OFFLINE_BANNER);
  return main;
}

async function website() {
  const web = await app.pageByUrl(WEBSITE, 30000);
  await waitFor(() => web.evaluate(() => window.websiteDouble?.ready === true), 'the website in "main"', 30000);
  return web;
}

// The website keeps every key for itself: the program's reload keys must not depend on it.
const keepAllKeys = (web) =>
  web.evaluate(() => {
    for (const type of ['keydown', 'keyup']) {
      addEventListener(type, (e) => { e.preventDefault(); e.stopImmediatePropagation(); }, true);
    }
  });

// The others' documents, marked before the first key: no other window is reloaded by any of them.
let others;

for (const key of ['F5', 'ctrl+r']) {
  test(`the website down, then back: ${key} in "main" opens it; with it gone again, ${key} brings back the offline companion`, { skip }, async () => {
    if (!others) {
      others = await Promise.all(['voice-overlay', 'map-window', 'layout-editor'].map((label) => app.page(label)));
      await Promise.all(others.map(mark));
    }
    await site?.close();  // left by a test before that failed
    site = null;
    await offlineCompanion();

    site = await startWebsiteDouble();
    await typeInMain(key);
    const web = await website();
    assert.ok(site.counters.probe >= 1, 'the start asked the website');
    await keepAllKeys(web);

    await site.close();
    site = null;
    await typeInMain(key);
    await offlineCompanion();
    for (const page of others) assert.ok(await sameDocument(page), 'another window was reloaded');
  });
}

test('a website answering 503 is shown as its own error page; once it has recovered, F5 opens the website', { skip }, async () => {
  await site?.close();  // left by a test before that failed
  site = await startWebsiteDouble();
  site.script('probe', [{ status: 503, text: '<!doctype html><title>503</title><h1 id="maintenance">Down for maintenance</h1>' }], { repeat: true });
  await typeInMain('F5');
  const error = await app.pageByUrl(WEBSITE, 30000);
  await waitFor(() => error.$('#maintenance'), 'the website\'s 503 page', 30000);

  site.reset();
  await typeInMain('F5');
  await website();
  assert.ok(site.counters.probe >= 2, 'the reload probed the website and opened it');
});

// (The map window, which hides while no game runs, is tried in map.test.mjs.)
test('F5 and Ctrl+R in the layout editor reach its page and reload nothing', { skip }, async () => {
  const editor = await app.page('layout-editor');
  await mark(editor);
  await editor.evaluate(() => {
    window.__keys = [];
    addEventListener('keydown', (e) => window.__keys.push(`${e.ctrlKey ? 'ctrl+' : ''}${e.key}`), true);
    return window.__COMPANION__.window.show();
  });
  const [id] = await waitFor(() => app.windows('Morrin Halvane Overlay Layout Editor').then((ids) => (ids.length ? ids : null)),
    'the layout editor shown');
  await app.xdotool('windowactivate', '--sync', id);
  for (const key of ['F5', 'ctrl+r']) await app.xdotool('key', '--clearmodifiers', key);
  // Both keys reached the page: had either reloaded it, the document (and what it heard) would be gone.
  await waitFor(() => editor.evaluate(() => window.__keys.includes('F5') && window.__keys.includes('ctrl+r')),
    'the layout editor\'s page hearing both keys');
  assert.ok(await sameDocument(editor), 'the layout editor was reloaded');
  await editor.evaluate(() => window.__COMPANION__.window.hide());
});
