// A page keeps its listeners and the answers it is owed for as long as its document is shown: loads that leave the
// document in place (a link to another program, an answer without content, a download, a refused address, a
// stopped navigation) change nothing, and "about:" addresses are refused with the page staying where it is.
//
// Environment: COMPANION_BIN (the program).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { waitFor, within } from '../harness/wait.mjs';

let display;
let app;
let site;

// A website whose addresses answer without content, as a download, or only when the test ends.
async function startLoadSite() {
  const requested = [];
  const held = [];
  const server = createServer((request, response) => {
    requested.push(request.url);
    if (request.url.startsWith('/no-content')) {
      response.writeHead(204);
      response.end();
    } else if (request.url.startsWith('/download')) {
      response.writeHead(200, { 'content-type': 'application/octet-stream',
        'content-disposition': 'attachment; filename="saved.bin"' });
      response.end(Buffer.alloc(1024, 7));
    } else if (request.url.startsWith('/slow')) {
      held.push(response);  // answered when the site closes
    } else {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end('<!doctype html><title>site</title><p>site</p>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    requested: () => requested.slice(),
    close: () => new Promise((resolve) => {
      for (const response of held) response.destroy();
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

before(async () => {
  display = await Display.start();
  site = await startLoadSite();
  app = await Companion.start({ display });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (site) await site.close();
  if (display) await display.stop();
});

// The layout editor's page, marked so that a replaced document is told apart, listening to "game://state" (which
// the program sends every 400 ms).
async function markedPage() {
  const page = await app.page('layout-editor');
  await page.evaluate(async () => {
    if (window.__marker) return;
    window.__marker = Math.random();
    window.__states = 0;
    await window.__COMPANION__.listen('game://state', () => { window.__states += 1; });
  });
  return page;
}

// The page still hears its events: three more "game://state" after now.
async function keepsHearing(page, what) {
  const start = await page.evaluate(() => window.__states);
  await waitFor(() => page.evaluate((n) => window.__states >= n + 3, start), `${what}: three more "game://state"`, 10000);
}

// Sends `count` calls, then, in the same turn of the page, follows a link to `address` (or stops the loading when
// there is none); answers how many calls were answered, waiting for them at most 20 s. Evaluated over a session of
// its own: puppeteer's own evaluation waits while a navigation is pending.
async function callsAround(page, count, address) {
  const session = await page.target().createCDPSession();
  try {
    const { result, exceptionDetails } = await within(20000, 'the pending calls', session.send('Runtime.evaluate', {
      expression: `(${async (count, address) => {
        const c = window.__COMPANION__;
        const calls = Array.from({ length: count }, () => c.invoke('plugin:window|current_monitor'));
        if (address) {
          const a = document.createElement('a');
          a.href = address;
          document.body.append(a);
          a.click();
          a.remove();
        } else {
          window.stop();
        }
        const settled = await Promise.allSettled(calls);
        return settled.filter((s) => s.status === 'fulfilled').length;
      }})(${count}, ${JSON.stringify(address)})`,
      awaitPromise: true,
      returnByValue: true,
    }));
    assert.equal(exceptionDetails, undefined, JSON.stringify(exceptionDetails));
    return result.value;
  } finally {
    await session.detach().catch(() => {});
  }
}

const LINKS = [
  ['a mailto: link', () => 'mailto:someone@example.invalid'],
  ['a steam:// link', () => 'steam://run/1'],
  ['an answer without content (204)', () => site.url('/no-content')],
  ['a download', () => site.url('/download')],
  ['another host of the embedded scheme', () => 'companion://otherhost/x'],
];

for (const [what, address] of LINKS) {
  test(`${what} leaves the page's listeners and its pending calls' answers in place`, async () => {
    const page = await markedPage();
    const marker = await page.evaluate(() => window.__marker);
    assert.equal(await callsAround(page, 20, address()), 20, 'every pending call answered');
    await keepsHearing(page, what);
    assert.equal(await page.evaluate(() => window.__marker), marker, 'the document stayed');
    assert.ok(await within(10000, 'a later call', page.evaluate(() => window.__COMPANION__.invoke('plugin:window|current_monitor'))));
  });
}

test('window.stop() during a slow navigation leaves the listeners and pending answers in place', async () => {
  const page = await markedPage();
  const marker = await page.evaluate(() => window.__marker);
  const address = site.url(`/slow/${Date.now()}`);
  await page.evaluate((url) => { location.href = url; }, address);
  await waitFor(() => site.requested().includes(new URL(address).pathname), 'the slow navigation to start');
  assert.equal(await callsAround(page, 20, null), 20, 'every pending call answered');
  await keepsHearing(page, 'window.stop()');
  assert.equal(await page.evaluate(() => window.__marker), marker, 'the document stayed');
});

test('130 pending calls and a mailto: link: all are answered, and so is a later call', async () => {
  const page = await markedPage();
  assert.equal(await callsAround(page, 130, 'mailto:someone@example.invalid'), 130);
  assert.ok(await within(10000, 'a later call', page.evaluate(() => window.__COMPANION__.invoke('plugin:window|current_monitor'))));
  await keepsHearing(page, 'after the mailto: link');
});

for (const address of ['about:blank', 'about:srcdoc']) {
  test(`a top-level navigation to ${address} is refused and the page stays`, async () => {
    const page = await markedPage();
    const marker = await page.evaluate(() => window.__marker);
    const before = page.url();
    await page.evaluate((url) => { location.href = url; }, address);
    // A refused navigation leaves no trace to wait for: the page is watched for a while.
    for (let i = 0; i < 20; i += 1) {
      await sleep(100);
      assert.equal(page.url(), before, `the page went to ${page.url()}`);
    }
    assert.equal(await page.evaluate(() => window.__marker), marker, 'the document stayed');
    assert.ok(await within(10000, 'a call', page.evaluate(() => window.__COMPANION__.invoke('plugin:window|current_monitor'))));
    await keepsHearing(page, address);
  });
}

test('the website in "main" stays where it is when it goes to about:blank, and keeps its rights', async () => {
  const main = await app.page('main');
  const address = site.url('/website');
  await main.evaluate((url) => window.__COMPANION__.invoke('grant_web_app_origin', { url }), address);
  await main.evaluate((url) => { location.href = url; }, address);
  const web = await app.pageByUrl(address);
  await web.waitForFunction(() => window.__COMPANION__ && document.readyState === 'complete');
  await web.evaluate(() => { window.__marker = 'website'; location.href = 'about:blank'; });
  for (let i = 0; i < 20; i += 1) {
    await sleep(100);
    assert.equal(web.url(), address, `the website went to ${web.url()}`);
  }
  assert.equal(await web.evaluate(() => window.__marker), 'website');
  assert.equal(await within(10000, 'an emit', web.evaluate(() => window.__COMPANION__.emit('e2e://still-here', 1)
    .then(() => 'sent', String))), 'sent');
  await web.goto('companion://localhost/').catch(() => {});
});
