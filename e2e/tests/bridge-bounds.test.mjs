// No page holds another page's calls, or the program's memory, by the number or the size of its calls, through
// anything its scripts can reach: the web channel is out of their reach, and the page interface bounds what crosses
// to the program at once. One program start for all of them.
//
// Environment: COMPANION_BIN (the program).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { memoryMb } from '../harness/memory.mjs';
import { callEvery50Ms } from '../harness/calls-every-50ms.mjs';
import { startSite } from '../harness/site.mjs';
import { waitFor, within } from '../harness/wait.mjs';
import { rawCalls } from '../harness/raw-calls.mjs';
import { proportionalLimit } from '../harness/pace.mjs';

let display;
let app;
let site;

before(async () => {
  display = await Display.start();
  site = await startSite();
  app = await Companion.start({ display });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (site) await site.close();
  await display?.stop();
});

// Samples the program's own memory (MB) every 100 ms until the function answered here is called; that answers the
// highest sample.
function watchMemory() {
  const pid = app.child.pid;
  let highest = memoryMb(pid).own;
  const timer = setInterval(() => { highest = Math.max(highest, memoryMb(pid).own); }, 100);
  return () => {
    clearInterval(timer);
    return Math.max(highest, memoryMb(pid).own);
  };
}

async function memoryComesBack(t, rest, what) {
  const pid = app.child.pid;
  let now;
  await waitFor(() => {
    now = memoryMb(pid).own;
    return now - rest < 50;
  }, `the program's memory back within 50 MB after ${what}`, 30000, 250).catch(() => {});
  t.diagnostic(`memory at rest ${Math.round(rest)} MB, after ${what} ${Math.round(now)} MB`);
  assert.ok(now - rest < 50, `the program held ${rest} MB before ${what} and ${now} MB after`);
}

test('page scripts reach no web channel transport, in the embedded pages and on the website', async () => {
  const reach = () => [typeof qt, typeof QWebChannel, typeof window.qt?.webChannelTransport];
  for (const label of ['main', 'voice-overlay', 'map-window', 'layout-editor']) {
    assert.deepEqual(await (await app.page(label)).evaluate(reach), ['undefined', 'undefined', 'undefined'], label);
  }
  const main = await app.page('main');
  await main.evaluate((url) => window.__COMPANION__.invoke('grant_web_app_origin', { url }), site.origin);
  await main.evaluate((url) => { location.href = url; }, site.url('/bounds'));
  const web = await app.pageByUrl(site.url('/bounds'));
  await web.waitForFunction(() => window.__COMPANION__ && document.readyState === 'complete');
  assert.deepEqual(await web.evaluate(reach), ['undefined', 'undefined', 'undefined'], 'the website');
  // The website keeps its rights: it may emit.
  assert.equal(await web.evaluate(() => window.__COMPANION__.emit('e2e://bounds', 1).then(() => 'sent', String)), 'sent');
  await web.goto('companion://localhost/').catch(() => {});
  await app.page('main');
});

test('40 emits of the largest payload at once, heard by three pages, hold another page\'s calls under 1 s', async (t) => {
  const editor = await app.page('layout-editor');
  const main = await app.page('main');
  await main.waitForFunction(() => window.__COMPANION__ && document.readyState === 'complete');
  const listeners = ['voice-overlay', 'map-window', 'main'];
  for (const label of listeners) {
    await (await app.page(label)).evaluate(() => {
      window.__large = 0;
      return window.__COMPANION__.listen('e2e://largest', (e) => { window.__large += e.payload.length > 0 ? 1 : 0; });
    });
  }
  // `count` emits of 4 Mi characters (as JSON) at once; answers how many were taken and how long they took.
  const emitLargest = (count) => within(600000, `${count} emits`, editor.evaluate(async (count) => {
    const payload = 'x'.repeat(4 * 1024 * 1024 - 2);
    const started = performance.now();
    const settled = await Promise.allSettled(Array.from({ length: count },
      () => window.__COMPANION__.emit('e2e://largest', payload)));
    return { taken: settled.filter((s) => s.status === 'fulfilled').length, ms: performance.now() - started };
  }, count));
  const heardAll = async (count) => {
    for (const label of listeners) {
      await waitFor(async () => (await (await app.page(label)).evaluate(() => window.__large)) === count,
        `${count} emits at ${label}`, 60000);
    }
  };
  // What one such emit at a time costs another page now, on this machine as busy as it is: the yardstick for 40.
  let stopCalls = await callEvery50Ms(main, 'plugin:window|current_monitor');
  for (let i = 1; i <= 3; i += 1) {
    await emitLargest(1);
    await heardAll(i);
  }
  const oneAtATime = Math.max(...await stopCalls());
  for (const label of listeners) await (await app.page(label)).evaluate(() => { window.__large = 0; });

  const rest = memoryMb(app.child.pid).own;
  const highest = watchMemory();
  stopCalls = await callEvery50Ms(main, 'plugin:window|current_monitor');
  const emits = await emitLargest(40);
  await heardAll(40);
  const waits = await stopCalls();
  const peak = highest();
  const longest = Math.max(...waits);
  t.diagnostic(`40 emits of 4 Mi characters taken in ${Math.round(emits.ms)} ms; another page's ${waits.length} calls `
    + `waited at most ${Math.round(longest)} ms (${Math.round(oneAtATime)} ms beside one such emit at a time); the `
    + `program's memory ${Math.round(rest)} MB at rest, ${Math.round(peak)} MB at most`);
  assert.equal(emits.taken, 40);
  // Under 1 s; on a machine so busy that one such emit alone holds another page longer, no longer than twice that:
  // forty at once hold it no longer than one does.
  assert.ok(longest < proportionalLimit(1000, oneAtATime, 1),
    `another page's call waited ${longest} ms (${oneAtATime} ms beside one emit at a time)`);
  assert.ok(peak - rest < 100, `the program's memory went from ${rest} MB to ${peak} MB`);
  await memoryComesBack(t, rest, 'the 40 emits');
});

// The website in "main", granted its origin (once per run).
let website;
async function websitePage() {
  if (website) return website;
  const main = await app.page('main');
  await main.evaluate((url) => window.__COMPANION__.invoke('grant_web_app_origin', { url }), site.origin);
  await main.evaluate((url) => { location.href = url; }, site.url('/burst'));
  website = await app.pageByUrl(site.url('/burst'));
  await website.waitForFunction(() => window.__COMPANION__ && document.readyState === 'complete');
  return website;
}

const BURSTS = [
  ['the layout editor', () => app.page('layout-editor'), () => app.page('main')],
  ['the website in "main"', websitePage, () => app.page('layout-editor')],
];

for (const [who, burstingPage, otherPage] of BURSTS) {
  test(`200,000 calls at once from ${who}, through the page interface and written by the page itself, hold no other page`, async (t) => {
    const page = await burstingPage();
    const other = await otherPage();
    const rest = memoryMb(app.child.pid).own;
    const highest = watchMemory();
    const stopCalls = await callEvery50Ms(other, 'plugin:window|current_monitor');
    const burst = await within(900000, 'the burst', page.evaluate(async () => {
      const started = performance.now();
      const c = window.__COMPANION__;
      // Answered or refused (the website may call no command): each gets its one answer.
      const calls = Array.from({ length: 100000 }, () => c.invoke('plugin:window|current_monitor'));
      // The rest written as the page interface hands calls on, each with an id of its own.
      let answered = 0;
      const raw = new Promise((resolve) => {
        addEventListener('companion-bridge-page', (event) => {
          if (typeof event.detail !== 'string' || event.detail.startsWith('{')) return;  // an event
          const id = Number(event.detail.slice(0, event.detail.indexOf(' ')));
          if (id >= 1e9) answered += 1;
          if (answered === 100000) resolve();
        });
      });
      for (let i = 0; i < 100000; i += 1) {
        dispatchEvent(new CustomEvent('companion-bridge-call',
          { detail: `${1e9 + i}:"command":"plugin:window|current_monitor","args":{}}` }));
      }
      const settled = await Promise.allSettled(calls);
      await raw;
      return { answered: settled.length + answered, ms: performance.now() - started };
    }));
    const waits = await stopCalls();
    const peak = highest();
    t.diagnostic(`200,000 calls answered in ${Math.round(burst.ms)} ms; another page's ${waits.length} calls waited `
      + `at most ${Math.round(Math.max(...waits))} ms; the program's memory ${Math.round(rest)} MB at rest, `
      + `${Math.round(peak)} MB at most`);
    assert.equal(burst.answered, 200000);
    assert.ok(Math.max(...waits) < 1000, `another page's call waited ${Math.max(...waits)} ms`);
    assert.ok(peak - rest < 100, `the program's memory went from ${rest} MB to ${peak} MB`);
    await memoryComesBack(t, rest, 'the calls');
  });
}

test('a page hears its own emit before the answer to its next call, small and large', async () => {
  const editor = await app.page('layout-editor');
  await editor.evaluate(() => {
    window.__order = [];
    return window.__COMPANION__.listen('e2e://own', (e) => window.__order.push(`event ${e.payload.length}`));
  });
  for (const size of [10, 64 * 1024, 1024 * 1024]) {
    const order = await within(30000, `the emit of ${size}`, editor.evaluate(async (size) => {
      window.__order = [];
      const c = window.__COMPANION__;
      const emitted = c.emit('e2e://own', 'y'.repeat(size));
      await c.invoke('plugin:window|current_monitor').then(() => window.__order.push('answer'));
      await emitted;
      return window.__order.slice();
    }, size));
    assert.deepEqual(order, [`event ${size}`, 'answer'], `an emit of ${size} characters`);
  }
});

test('a lone surrogate that a page script writes into a call as it is arrives as U+FFFD', async () => {
  const overlay = await app.page('voice-overlay');
  await overlay.evaluate(() => {
    window.__lone = [];
    return window.__COMPANION__.listen('e2e://lone-raw', (e) => window.__lone.push(e.payload));
  });
  // Not escaped: the lone surrogates stand in the call's text itself, which the page interface never writes.
  const answers = await rawCalls(await app.page('layout-editor'),
    ['{"id":7,"command":"plugin:event|emit","args":{"event":"e2e://lone-raw","payload":["a\uD800b","\uDC00","\uD83D\uDE00"]}}']);
  assert.equal(answers[7].ok, true, JSON.stringify(answers[7]));
  await waitFor(() => overlay.evaluate(() => window.__lone.length === 1), 'the event at the overlay');
  assert.deepEqual(await overlay.evaluate(() => window.__lone[0]), ['a\uFFFDb', '\uFFFD', '\uD83D\uDE00']);
});
