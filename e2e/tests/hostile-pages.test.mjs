// Pages that attack the program, as a hostile website or a broken embedded page could: after each attack the
// program still runs, the attacking page goes on, and the next call is answered within a second. One program start
// for all of them: first the embedded pages, then the website (the double on loopback port 3000) in "main".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Companion } from '../harness/companion.mjs';
import { memoryMb } from '../harness/memory.mjs';
import { watchGameStateGaps } from '../harness/game-state-gaps.mjs';
import { Display, port3000Free, programMissing, waitFor } from '../website-double/companion-session.mjs';
import { startWebsiteDouble } from '../website-double/server.mjs';
import { within } from '../harness/wait.mjs';
import { rawCalls } from '../harness/raw-calls.mjs';
import { proportionalLimit } from '../harness/pace.mjs';

const skip = programMissing || ((await port3000Free()) ? false : 'loopback port 3000 is taken');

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

const settle = (page, command, args) => page.evaluate((command, args) => window.__COMPANION__.invoke(command, args)
  .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })), command, args);

// The program runs and an embedded page's next call is answered within a second.
async function stillAnswering() {
  assert.equal(app.exit, null, `the program ended: ${JSON.stringify(app.exit)}\n${app.stderr().slice(-2000)}`);
  const editor = await app.page('layout-editor');
  const answer = await within(1000, 'the next call', settle(editor, 'autostart_get'));
  assert.equal(answer.ok, true, JSON.stringify(answer));
}

test('an over-long call is answered with an error text, and a wrong-type value is quoted by a short prefix', { skip }, async (t) => {
  const editor = await app.page('layout-editor');
  const answers = await within(60000, 'the long calls', editor.evaluate(async () => {
    const c = window.__COMPANION__;
    const text = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    const long = 'x'.repeat(17 * 1024 * 1024);
    const timed = async (call) => {
      const started = performance.now();
      const answer = await text(call());
      return { answer, ms: performance.now() - started };
    };
    const overLong = await timed(() => c.invoke('autostart_set', { enabled: long }));
    const wrongType = await timed(() => c.invoke('autostart_set', { enabled: 'y'.repeat(4 * 1024 * 1024) }));
    return { overLong: overLong.answer, overLongMs: overLong.ms, wrongType: wrongType.answer, wrongTypeMs: wrongType.ms };
  }));
  t.diagnostic(`the over-long call was answered after ${Math.round(answers.overLongMs)} ms, `
    + `a call of a quarter of its size that the program reads after ${Math.round(answers.wrongTypeMs)} ms`);
  assert.equal(answers.overLong.ok, false);
  // Refused by the page interface itself: the transport never carries it (it spent seconds on such a text). Its
  // refusal costs no more, size for size, than a call the program reads: under a second, or on a machine where the
  // quarter-size call is slow, under four times that.
  assert.ok(answers.overLongMs < proportionalLimit(1000, answers.wrongTypeMs, 4, 1),
    `the over-long call took ${answers.overLongMs} ms, one of a quarter of its size ${answers.wrongTypeMs} ms`);
  assert.match(answers.overLong.error, /^malformed call: \d+ characters, more than the 5242880 a call may have$/);
  assert.equal(answers.wrongType.ok, false);
  assert.equal(answers.wrongType.error, 'invalid args `enabled` for command `autostart_set`: invalid type: string "'
    + 'y'.repeat(64) + '"... (4194304 bytes), expected a boolean');
  await stillAnswering();
});

test('top-level navigations to addresses the program does not serve are refused; the page stays', { skip }, async () => {
  const main = await app.page('main');
  const start = main.url();
  assert.match(start, /^companion:\/\/localhost\//);
  for (const address of ['qrc:/qtwebchannel/qwebchannel.js', 'companion://elsewhere/index.html', 'file:///etc/hostname']) {
    await main.evaluate((a) => { location.href = a; }, address);
    await sleep(500);
    assert.equal(main.url(), start, address);
    const answer = await within(1000, `a call after ${address}`, settle(main, 'autostart_get'));
    assert.equal(answer.ok, true, `${address}: ${JSON.stringify(answer)}`);
  }
  await stillAnswering();
});

test('zoom hotkeys are off, while the page still hears Ctrl with the wheel', { skip }, async () => {
  const main = await app.page('main');
  await main.evaluate(() => {
    window.__wheels = [];
    addEventListener('wheel', (e) => window.__wheels.push(e.ctrlKey), { passive: true });
  });
  const [id] = await app.windows('Morrin Halvane Voice');
  await app.xdotool('windowactivate', '--sync', id);
  await app.xdotool('mousemove', '--window', id, '400', '300');
  const zoom = () => main.evaluate(() => ({ ratio: window.devicePixelRatio, width: window.innerWidth }));
  const before = await zoom();
  assert.deepEqual(before, { ratio: 1, width: 1180 });
  for (const keys of [['ctrl+plus'], ['ctrl+equal'], ['ctrl+minus'], ['ctrl+minus'], ['ctrl+KP_Add']]) {
    await app.xdotool('key', '--window', id, ...keys);
  }
  for (const button of ['4', '4', '5']) {
    await app.xdotool('keydown', 'ctrl', 'click', button, 'keyup', 'ctrl');
  }
  await app.xdotool('click', '5');  // a plain wheel turn
  // The last, plain turn heard by the page means every key and turn before it was handled too.
  const wheels = await waitFor(async () => {
    const heard = await main.evaluate(() => window.__wheels);
    return heard.includes(true) && heard.at(-1) === false ? heard : null;
  }, 'the wheel turns heard by the page').catch(() => main.evaluate(() => window.__wheels));
  assert.deepEqual(await zoom(), before);
  assert.ok(wheels.includes(true) && wheels.at(-1) === false, JSON.stringify(wheels));
  await stillAnswering();
});

test('a wide emit is answered at once and the event loop goes on meanwhile', { skip }, async (t) => {
  const overlay = await app.page('voice-overlay');
  await overlay.evaluate(() => {
    window.__wide = [];
    return window.__COMPANION__.listen('e2e://wide', (e) => window.__wide.push(Object.keys(e.payload).length));
  });
  const longestGap = await watchGameStateGaps(await app.page('main'));
  const editor = await app.page('layout-editor');
  const main = await app.page('main');
  // Another page calls all along; none of its calls may be lost or wait.
  const other = main.evaluate(async () => {
    const waits = [];
    const until = performance.now() + 3000;
    while (performance.now() < until) {
      const started = performance.now();
      await window.__COMPANION__.invoke('autostart_get');
      waits.push(performance.now() - started);
      await new Promise((r) => setTimeout(r, 50));
    }
    return { calls: waits.length, longest: Math.max(...waits) };
  });
  const [quarter, answer] = await within(60000, 'the wide emits', editor.evaluate(async () => {
    const emit = async (members) => {
      const payload = {};
      for (let i = 0; i < members; i += 1) payload[`member${i}`] = i;
      const started = performance.now();
      const result = await window.__COMPANION__.emit('e2e://wide', payload).then(() => 'ok', (error) => error);
      return { result, ms: performance.now() - started };
    };
    return [await emit(40000), await emit(160000)];
  }));
  t.diagnostic(`the 160,000-member emit was answered after ${Math.round(answer.ms)} ms, `
    + `one of 40,000 members after ${Math.round(quarter.ms)} ms`);
  assert.equal(quarter.result, 'ok');
  assert.equal(answer.result, 'ok');
  assert.ok(answer.ms < proportionalLimit(2000, quarter.ms, 4),
    `the 160,000-member emit was answered after ${answer.ms} ms, one of 40,000 after ${quarter.ms} ms`);
  const calls = await within(30000, 'the other page', other);
  t.diagnostic(`another page's ${calls.calls} calls waited at most ${Math.round(calls.longest)} ms`);
  assert.ok(calls.longest < 1000, `another page's call waited ${calls.longest} ms`);
  await sleep(1000);
  const gap = await longestGap();
  t.diagnostic(`longest gap between two "game://state" in "main": ${Math.round(gap.longest)} ms`);
  assert.ok(gap.longest < 1500, `"main" went ${gap.longest} ms without "game://state"`);
  await waitFor(() => overlay.evaluate(() => window.__wide.length === 2), 'the wide events at the overlay');
  assert.deepEqual(await overlay.evaluate(() => window.__wide), [40000, 160000]);
  await stillAnswering();
});

test('an emit of a million empty arrays is answered at once and its memory goes back', { skip }, async (t) => {
  const pid = app.child.pid;
  const before = memoryMb(pid);
  const overlay = await app.page('voice-overlay');
  await overlay.evaluate(() => {
    window.__arrays = [];
    return window.__COMPANION__.listen('e2e://arrays', (e) => window.__arrays.push(e.payload.length));
  });
  const editor = await app.page('layout-editor');
  const [quarter, answer] = await within(60000, 'the emits of arrays', editor.evaluate(async () => {
    const emit = async (arrays) => {
      const payload = Array.from({ length: arrays }, () => []);
      const started = performance.now();
      const result = await window.__COMPANION__.emit('e2e://arrays', payload).then(() => 'ok', (error) => error);
      return { result, ms: performance.now() - started };
    };
    return [await emit(250000), await emit(1000000)];
  }));
  t.diagnostic(`the emit of a million empty arrays was answered after ${Math.round(answer.ms)} ms, `
    + `one of 250,000 after ${Math.round(quarter.ms)} ms`);
  assert.equal(quarter.result, 'ok');
  assert.equal(answer.result, 'ok');
  assert.ok(answer.ms < proportionalLimit(2000, quarter.ms, 4),
    `the emit was answered after ${answer.ms} ms, one of a quarter of its size after ${quarter.ms} ms`);
  await waitFor(() => overlay.evaluate(() => window.__arrays.length === 2), 'the arrays at the overlay');
  assert.deepEqual(await overlay.evaluate(() => window.__arrays), [250000, 1000000]);
  let after;
  await waitFor(() => {
    after = memoryMb(pid);
    return after.own - before.own < 100;
  }, 'the program back within 100 MB', 10000).catch(() => {});
  const mb = (m) => `${Math.round(m.own)} MB (${Math.round(m.whole)} MB with the web engine's processes)`;
  t.diagnostic(`memory before ${mb(before)}, after ${mb(after)}`);
  assert.ok(after.own - before.own < 100, `the program held ${before.own} MB before and ${after.own} MB after`);
  await stillAnswering();
});

test('lone surrogates in a payload, an event name and a command name are read as U+FFFD and answered', { skip }, async () => {
  const overlay = await app.page('voice-overlay');
  await within(2000, 'the listen calls', overlay.evaluate(() => {
    window.__lone = [];
    const c = window.__COMPANION__;
    return Promise.all([
      c.listen('e2e://lone', (e) => window.__lone.push([e.event, e.payload])),
      c.listen('e2e://lone-\uDC00', (e) => window.__lone.push([e.event, e.payload])),
    ]);
  }));
  const editor = await app.page('layout-editor');
  const answers = await within(2000, 'the calls with lone surrogates', editor.evaluate(() => {
    const c = window.__COMPANION__;
    const text = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    return Promise.all([
      text(c.emit('e2e://lone', 'a\uD800b')),
      text(c.emit('e2e://lone-\uDC00', { ['k\uDBFF']: ['\uD83D'] })),
      text(c.invoke('autostart\uD800_get')),
    ]);
  }));
  assert.deepEqual(answers, [
    { ok: true },
    { ok: true },
    { ok: false, error: 'Command autostart\uFFFD_get not allowed by ACL' },
  ]);
  await waitFor(() => overlay.evaluate(() => window.__lone.length === 2), 'the events at the overlay');
  assert.deepEqual(await overlay.evaluate(() => window.__lone), [
    ['e2e://lone', 'a\uFFFDb'],
    ['e2e://lone-\uFFFD', { 'k\uFFFD': ['\uFFFD'] }],
  ]);
  await stillAnswering();
});

test('a flood of listeners is refused past its bound, and so are over-long names', { skip }, async () => {
  const editor = await app.page('layout-editor');
  const flood = await within(10000, 'the listener flood', editor.evaluate(async () => {
    const c = window.__COMPANION__;
    const settled = await Promise.allSettled(Array.from({ length: 1500 }, () => c.listen('e2e://flood', () => {})));
    const stops = settled.filter((s) => s.status === 'fulfilled').map((s) => s.value);
    const listening = stops.length;
    const refusals = [...new Set(settled.filter((s) => s.status === 'rejected').map((s) => s.reason))];
    // Room again once some are gone.
    await Promise.all(stops.splice(0, 10).map((stop) => stop()));
    const again = await c.listen('e2e://flood', () => {}).then((stop) => { stops.push(stop); return 'ok'; }, (e) => e);
    await Promise.all(stops.map((stop) => stop()));
    return { listening, refusals, again };
  }));
  assert.deepEqual(flood.refusals, ['listener refused: a page may hold at most 1024 listeners']);
  assert.ok(flood.listening <= 1024 && flood.listening > 1000, JSON.stringify(flood));
  assert.equal(flood.again, 'ok');

  const names = await within(10000, 'the long names', editor.evaluate(() => {
    const c = window.__COMPANION__;
    const text = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    const long = `e2e://${'n'.repeat(4 * 1024 * 1024)}`;
    return Promise.all([
      text(c.listen(long, () => {})),
      text(c.emit(long, 1)),
      text(c.listen(`e2e://${'n'.repeat(250)}`, () => {}).then((stop) => stop())),
      text(c.invoke('c'.repeat(4 * 1024 * 1024))),
    ]);
  }));
  const tooLong = (command) => `invalid args \`event\` for command \`plugin:event|${command}\`: invalid value: an event `
    + 'name of 4194310 characters, more than the 256 it may have';
  assert.deepEqual(names, [
    { ok: false, error: tooLong('listen') },
    { ok: false, error: tooLong('emit') },
    { ok: true },
    { ok: false, error: `Command ${'c'.repeat(64)}... (4194304 bytes) not allowed by ACL` },
  ]);
  await stillAnswering();
});

// The website in "main" from here on.
async function website() {
  const main = await app.page('main');
  if (!site) {
    site = await startWebsiteDouble();
    await main.reload().catch(() => {});
  }
  const web = await app.pageByUrl(/^http:\/\/localhost:3000\//, 30000);
  await waitFor(() => web.evaluate(() => window.websiteDouble?.ready && window.__COMPANION__), 'the website page');
  return web;
}

test('a deeply nested emit from the website is refused and dropped with one log line', { skip }, async () => {
  const web = await website();
  const overlay = await app.page('voice-overlay');
  await overlay.evaluate(() => {
    window.__deep = [];
    return window.__COMPANION__.listen('e2e://deep', (e) => window.__deep.push(e.payload));
  });
  const stderrBefore = app.stderr().length;
  // The page interface cannot write such a text (JSON.stringify gives up long before): a page script writes it.
  const depth = 150000;
  const deep = (id, inner) => `{"id":${id},"command":"plugin:event|emit","args":{"event":"e2e://deep","payload":${inner}}}`;
  const answers = await within(10000, 'the deep calls', rawCalls(web, [
    deep(1, '['.repeat(depth) + ']'.repeat(depth)),
    deep(2, '{"a":'.repeat(depth) + '1' + '}'.repeat(depth)),
    deep(3, '[[["fine"]]]'),
  ]));
  const refusal = 'malformed call: the arguments are nested deeper than 256 levels';
  assert.deepEqual(answers[1], { kind: 'answer', id: 1, ok: false, value: refusal });
  assert.deepEqual(answers[2], { kind: 'answer', id: 2, ok: false, value: refusal });
  assert.deepEqual(answers[3], { kind: 'answer', id: 3, ok: true, value: null });
  await waitFor(() => overlay.evaluate(() => window.__deep.length > 0), 'the fine event at the overlay');
  assert.deepEqual(await overlay.evaluate(() => window.__deep), [[[['fine']]]]);
  const log = app.stderr().slice(stderrBefore);
  assert.equal(log.match(/\[bridge\] event e2e:\/\/deep from main dropped: nested deeper than 256 levels\n/g)?.length, 2, log);
  await stillAnswering();
});

test('window.open() from the website answers at once; allowed addresses open in the system browser', { skip }, async () => {
  const web = await website();
  // The DevTools protocol runs these scripts as if the user had acted, as the click below does.
  const result = await within(5000, 'window.open from a script', web.evaluate(() => {
    window.open('https://example.invalid/from-script');
    window.open('file:///etc/passwd');
    return 'ran on';
  }));
  assert.equal(result, 'ran on');
  // Once the user's activation has run out (after 5 s), a script's window.open() gets null.
  const late = await within(10000, 'window.open without a gesture', web.evaluate(() => new Promise((resolve) => {
    setTimeout(() => resolve(window.open('https://example.invalid/no-gesture')), 5500);
  }).then((opened) => (opened === null ? null : 'a window'))));
  assert.equal(late, null);

  await web.evaluate(() => {
    window.__clicks = 0;
    const button = document.createElement('button');
    button.id = 'e2e-open';
    button.textContent = 'open';
    button.addEventListener('click', () => {
      window.open('mailto:someone@example.invalid');
      window.__clicks += 1;
    });
    document.body.prepend(button);
  });
  await web.bringToFront();
  await web.click('#e2e-open');
  await waitFor(async () => (await app.opened()).includes('mailto:someone@example.invalid'), 'the system browser');
  assert.equal(await within(1000, 'the page after window.open', web.evaluate(() => window.__clicks)), 1);
  await within(1000, 'an emit after window.open', web.evaluate(() => window.__COMPANION__.emit('e2e://after-open', 1)));
  assert.deepEqual((await app.opened()).filter((a) => /example\.invalid|passwd/.test(a)).sort(),
    ['https://example.invalid/from-script', 'mailto:someone@example.invalid']);
  await waitFor(async () => (await app.browser.pages()).length === 4, 'no window left open inside the program');
  await stillAnswering();
});

test('requests for unknown embedded files cannot flood standard error', { skip }, async () => {
  const web = await website();
  const stderrBefore = app.stderr().length;
  const started = Date.now();
  // 100 cross-origin images, each with a path of 600 KB of bytes that a log line would escape fourfold.
  const settled = await within(60000, 'the image requests', web.evaluate(async () => {
    const path = '%01'.repeat(200 * 1024);
    const loads = [];
    for (let i = 0; i < 100; i += 1) {
      const image = new Image();
      loads.push(new Promise((resolve) => { image.onload = image.onerror = resolve; }));
      image.src = `companion://localhost/${i}/${path}`;
    }
    await Promise.all(loads);
    return loads.length;
  }));
  assert.equal(settled, 100);
  await sleep(300);
  const seconds = (Date.now() - started) / 1000;
  const written = app.stderr().length - stderrBefore;
  // A few short lines per second at most (these requests wrote hundreds of megabytes before).
  assert.ok(written < 4096 * (seconds + 1),
    `${written} bytes on standard error in ${seconds} s:\n${app.stderr().slice(stderrBefore, stderrBefore + 2000)}`);
  await stillAnswering();
});
