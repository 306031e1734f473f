// The bridge serves the pages fairly: a page that bursts holds no other page's calls, the largest emit allowed
// holds no page for long, every call gets its one answer, and the program's memory comes back afterwards. One
// program start for all of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { memoryMb } from '../harness/memory.mjs';
import { callEvery50Ms } from '../harness/calls-every-50ms.mjs';
import { watchGameStateGaps } from '../harness/game-state-gaps.mjs';
import { waitFor, within } from '../harness/wait.mjs';
import { rawCalls } from '../harness/raw-calls.mjs';
import { proportionalLimit } from '../harness/pace.mjs';

let display;
let app;

before(async () => {
  display = await Display.start();
  app = await Companion.start({ display });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  await display?.stop();
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (m) => `${Math.round(m.own)} MB (${Math.round(m.whole)} MB with the web engine's processes)`;

// The program's own memory comes back to within 50 MB of `before` (it gets 20 s).
async function memoryComesBack(t, before, what) {
  const pid = app.child.pid;
  let now;
  await waitFor(() => {
    now = memoryMb(pid);
    return now.own - before.own < 50;
  }, `the program's memory back within 50 MB after ${what}`, 20000, 250).catch(() => {});
  t.diagnostic(`memory before ${what}: ${mb(before)}; after: ${mb(now)}`);
  assert.ok(now.own - before.own < 50, `the program held ${before.own} MB before ${what} and ${now.own} MB after`);
}

const BUSY = /^busy: a page may have at most \d+ calls waiting$/;

test('one page firing 100,000 emits at once holds no other page\'s calls; each emit gets its answer', async (t) => {
  const overlay = await app.page('voice-overlay');
  await overlay.evaluate(() => {
    window.__burst = 0;
    return window.__COMPANION__.listen('e2e://burst', () => { window.__burst += 1; });
  });
  const before = memoryMb(app.child.pid);
  const stopCalls = await callEvery50Ms(await app.page('layout-editor'));
  const main = await app.page('main');
  const burst = await within(120000, 'the burst', main.evaluate(async () => {
    const c = window.__COMPANION__;
    const started = performance.now();
    const settled = await Promise.allSettled(Array.from({ length: 100000 }, (_, i) => c.emit('e2e://burst', i)));
    const refusals = {};
    let answered = 0;
    for (const s of settled) {
      if (s.status === 'fulfilled') answered += 1; else refusals[s.reason] = (refusals[s.reason] ?? 0) + 1;
    }
    return { answered, refusals, ms: performance.now() - started };
  }));
  await sleep(500);
  const waits = await stopCalls();
  const refused = Object.values(burst.refusals).reduce((a, b) => a + b, 0);
  t.diagnostic(`the burst was settled after ${Math.round(burst.ms)} ms: ${burst.answered} taken, ${refused} refused`);
  t.diagnostic(`another page's ${waits.length} calls waited ${Math.round(median(waits))} ms at the median, `
    + `${Math.round(Math.max(...waits))} ms at most`);
  assert.equal(burst.answered + refused, 100000);
  for (const reason of Object.keys(burst.refusals)) assert.match(reason, BUSY);
  assert.ok(Math.max(...waits) < 1000, `another page's call waited ${Math.max(...waits)} ms`);
  assert.ok(median(waits) < 250, `another page's calls waited ${median(waits)} ms at the median`);
  // Every emit that was taken reached the listening page.
  await waitFor(() => overlay.evaluate((n) => window.__burst === n, burst.answered), 'the taken emits at the overlay');
  await memoryComesBack(t, before, 'the burst');
});

test('the largest emit allowed, heard by two pages, is answered within 2 s and holds no page for long', async (t) => {
  const editor = await app.page('layout-editor');
  // The limit, as the page interface says it when refusing a larger one.
  const refusal = await editor.evaluate(() => window.__COMPANION__.emit('e2e://large', 'x'.repeat(16 * 1024 * 1024))
    .then(() => 'taken', (error) => error));
  t.diagnostic(`a payload of 16 MiB: ${refusal}`);
  const limit = Number(/more than the (\d+) /.exec(refusal)?.[1]);
  assert.ok(limit > 0, refusal);
  // Its JSON text as long as allowed (where only the whole call is bounded, a little less than the call).
  const size = /payload/.test(refusal) ? limit : limit - 200;
  for (const label of ['voice-overlay', 'map-window']) {
    await (await app.page(label)).evaluate(() => {
      window.__large = [];
      return window.__COMPANION__.listen('e2e://large', (e) => window.__large.push(e.payload.length));
    });
  }
  const before = memoryMb(app.child.pid);
  const longestGap = await watchGameStateGaps(await app.page('main'));
  const stopCalls = await callEvery50Ms(await app.page('main'));
  const [quarter, answer] = await within(120000, 'the largest emit', editor.evaluate(async (size) => {
    const emit = async (length) => {
      const payload = 'x'.repeat(length);
      const started = performance.now();
      const result = await window.__COMPANION__.emit('e2e://large', payload).then(() => 'ok', (error) => error);
      return { result, ms: performance.now() - started };
    };
    return [await emit(Math.floor(size / 4)), await emit(size - 2)];
  }, size));
  for (const label of ['voice-overlay', 'map-window']) {
    await waitFor(async () => (await (await app.page(label)).evaluate(() => window.__large)).length === 2,
      `the largest emit at ${label}`, 20000);
  }
  await sleep(800);
  const waits = await stopCalls();
  const { longest: gap } = await longestGap();
  t.diagnostic(`the emit of ${size} characters was answered after ${Math.round(answer.ms)} ms, `
    + `one of a quarter of that after ${Math.round(quarter.ms)} ms`);
  t.diagnostic(`another page's ${waits.length} calls waited at most ${Math.round(Math.max(...waits))} ms; `
    + `the longest gap between two "game://state" in "main" was ${Math.round(gap)} ms`);
  assert.equal(quarter.result, 'ok');
  assert.equal(answer.result, 'ok');
  assert.ok(answer.ms < proportionalLimit(2000, quarter.ms, 4),
    `answered after ${answer.ms} ms, one of a quarter of its size after ${quarter.ms} ms`);
  assert.ok(Math.max(...waits) < 1000, `another page's call waited ${Math.max(...waits)} ms`);
  assert.ok(gap < 1500, `"main" went ${gap} ms without "game://state"`);
  for (const label of ['voice-overlay', 'map-window']) {
    assert.deepEqual(await (await app.page(label)).evaluate(() => window.__large), [Math.floor(size / 4), size - 2]);
  }
  await memoryComesBack(t, before, 'the largest emit');
});

test('a number beyond the range of a double is refused as malformed, with the call\'s id', async () => {
  const editor = await app.page('layout-editor');
  // The page interface cannot write such a number (JSON.stringify gives null): a page script writes the call.
  const answers = await within(10000, 'the calls', rawCalls(editor, [
    '{"id":1,"command":"autostart_get","args":{"x":1e400}}',
    '{"id":2,"command":"autostart_set","args":{"enabled":true,"x":1844E6704073709551615}}',
    '{"id":3,"command":"plugin:event|emit","args":{"event":"e2e://number","payload":[-1e400]}}',
    '{"id":4,"command":"autostart_get","args":{"x":1e-400,"y":1.7976931348623157e308}}',
  ]));
  for (const id of [1, 2, 3]) {
    assert.equal(answers[id].ok, false, JSON.stringify(answers[id]));
    assert.match(answers[id].value, /^malformed call: .+ \(byte \d+ of \d+\)$/, `call ${id}`);
  }
  assert.equal(answers[4].ok, true, JSON.stringify(answers[4]));
});
