// Push-to-talk of the offline companion in the real program: keys and the Mouse 4 side button given with xdotool
// travel through the native observers as "ptt://keyboard" / "ptt://mouse" and reach the page's routing, which
// maps them to the bound voice channel. Without a voice room the press ends in the channel's "not connected"
// error line, and the release of the held input clears it again: both show that the routing saw the input.
// Needs nothing listening on the website address (localhost:3000), so that "main" stays on the offline companion.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { waitFor } from '../harness/wait.mjs';

const BINDINGS = {
  proximity: { device: 'keyboard', code: 'V' },
  party: { device: 'mouse', code: 'Mouse4' },
  muteToggle: null,
  map: { device: 'keyboard', code: 'M' },
};

let display;
let app;
let main;


const errorLine = () => main.evaluate(() => document.querySelector('main .error[role="alert"]')?.textContent ?? null);

before(async () => {
  display = await Display.start();
  app = await Companion.start({ display, waitForWindows: ['main'] });
  main = await app.page('main');
  await main.evaluate((bindings) => {
    localStorage.setItem('morrin-halvane:locale:v1', 'en');
    localStorage.setItem('morrin-halvane:voice-hotkeys:v1', JSON.stringify(bindings));
  }, BINDINGS);
  await main.reload({ waitUntil: 'load' });
  main = await app.page('main');
  await main.waitForSelector('section.channels', { timeout: 15000 });
  // Records what the native side reports, next to what the page does with it.
  await main.evaluate(async () => {
    window.__heard = [];
    for (const name of ['ptt://keyboard', 'ptt://mouse']) {
      await window.__COMPANION__.listen(name, (e) => window.__heard.push({ event: e.event, payload: e.payload }));
    }
  });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (display) await display.stop();
});

const heard = () => main.evaluate(() => window.__heard.splice(0));

test('the proximity key held on the desktop reaches the routing, and its release too', async () => {
  await app.xdotool('keydown', 'v');
  try {
    assert.equal(
      await waitFor(async () => ((await errorLine()) === 'Proximity voice is not connected' ? errorLine() : null), 'the press to be routed'),
      'Proximity voice is not connected',
    );
  } finally {
    await app.xdotool('keyup', 'v');
  }
  await waitFor(async () => (await errorLine()) === null, 'the release to be routed');
  const events = await heard();
  assert.deepEqual(
    events.filter((e) => e.payload.key === 'VK_86'),
    [
      { event: 'ptt://keyboard', payload: { key: 'VK_86', state: 'pressed' } },
      { event: 'ptt://keyboard', payload: { key: 'VK_86', state: 'released' } },
    ],
  );
});

test('the Mouse 4 side button bound to the party channel reaches the routing', async () => {
  await app.xdotool('mousedown', '8');
  try {
    await waitFor(async () => (await errorLine()) === 'Party voice is not connected', 'the Mouse 4 press to be routed');
  } finally {
    await app.xdotool('mouseup', '8');
  }
  await waitFor(async () => (await errorLine()) === null, 'the Mouse 4 release to be routed');
  assert.deepEqual(await heard(), [
    { event: 'ptt://mouse', payload: { button: 'Mouse4', state: 'pressed' } },
    { event: 'ptt://mouse', payload: { button: 'Mouse4', state: 'released' } },
  ]);
});

test('a key that is not bound is heard but routed nowhere', async () => {
  await app.xdotool('key', 'q');
  await waitFor(async () => (await main.evaluate(() => window.__heard.length)) >= 2, 'the q key events');
  assert.equal(await errorLine(), null);
  const events = await heard();
  assert.deepEqual(events.map((e) => e.payload), [
    { key: 'VK_81', state: 'pressed' },
    { key: 'VK_81', state: 'released' },
  ]);
});
