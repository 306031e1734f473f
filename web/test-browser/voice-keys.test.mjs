// The offline companion's push-to-talk in a real browser: Chromium's fake microphone, the built page under the
// program's policy, the website answered by request interception, and the rooms faked (no voice server can run
// here) through the page's room seam. A held bound key publishes the microphone and its release unpublishes it
// within one frame of the event.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { CHROMIUM, DIST, launchBrowser, openPage, startServer } from './harness.mjs';

if (!existsSync(`${DIST}/index.html`)) throw new Error(`no build in ${DIST}: run "npm run build" first`);
if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM} (apt-get install chromium, or set CHROMIUM_PATH)`);

const WEBSITE = 'http://localhost:3000';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** Rooms that take the fake microphone at connect, as a joined room keeps its published track muted. */
function installFakeRooms() {
  const rooms = [];
  Object.defineProperty(window, '__voiceRooms', { value: rooms });
  window.__COMPANION_ROOM_FACTORY__ = (options) => {
    const room = {
      options,
      connectedWith: null,
      track: null,
      published: false,
      micCalls: [],
      handler: null,
      setHandler(handler) {
        room.handler = handler;
      },
      async connect(serverUrl, participantToken, { autoSubscribe }) {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        room.track = stream.getAudioTracks()[0];
        room.track.enabled = false;
        room.connectedWith = { serverUrl, participantToken, autoSubscribe };
      },
      remoteAudioPublications: () => [],
      switchActiveDevice: async () => true,
      async setMicrophoneEnabled(enabled) {
        room.micCalls.push(enabled);
        room.track.enabled = enabled;
        room.published = enabled;
      },
      async disconnect() {
        room.track?.stop();
        room.handler?.({ type: 'disconnected' });
      },
    };
    rooms.push(room);
    return room;
  };
}

/** The website: reachable but not granted (so the offline companion shows), refresh and voice tokens. */
async function answerWebsite(page) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(WEBSITE)) return request.continue();
    const cors = {
      'access-control-allow-origin': server.origin,
      'access-control-allow-headers': 'content-type, authorization',
      'access-control-allow-methods': 'POST, GET, OPTIONS',
    };
    const reply = (status, body) =>
      request.respond({ status, headers: cors, contentType: 'application/json', body: JSON.stringify(body) });
    const path = new URL(url).pathname;
    if (request.method() === 'OPTIONS') return request.respond({ status: 204, headers: cors, body: '' });
    if (path === '/api/companion/login/refresh') {
      return reply(200, { token: 'access-1', expiresInSeconds: 900, refreshToken: 'refresh-2', refreshExpiresInSeconds: 86_400 });
    }
    if (path === '/api/voice/token') {
      const { channel } = JSON.parse(request.postData() ?? '{}');
      return reply(200, { serverUrl: 'wss://voice.invalid', participantToken: `pt-${channel}` });
    }
    return request.respond({ status: 200, headers: cors, contentType: 'text/html', body: '<!doctype html><title>site</title>' });
  });
  await page.evaluateOnNewDocument(installFakeRooms);
}

async function openCompanion() {
  const opened = await openPage(browser, server.origin, '/', {
    label: 'main',
    answers: {
      grant_web_app_origin: { error: 'WEB_ORIGIN_REFUSED: test' },
      load_companion_credential: { token: 'refresh-1', expiresAtMs: Date.now() + 86_400_000 },
    },
    storage: {
      'morrin-halvane:locale:v1': 'en',
      'morrin-halvane:voice-channel-prefs:v1': JSON.stringify({ proximity: { autoConnect: true }, party: { autoConnect: true } }),
    },
    prepare: answerWebsite,
  });
  await opened.page.waitForFunction(() => window.__voiceRooms.filter((r) => r.connectedWith).length === 2, { timeout: 10_000 });
  // Both rooms are recorded once their microphones are switched off after joining.
  await opened.page.waitForFunction(() => window.__voiceRooms.every((r) => r.micCalls.length > 0), { timeout: 5_000 });
  return opened;
}

/** Delivers a native event and reports the rooms' microphones after the next animation frame. */
function deliverAndLookNextFrame(page, event, payload) {
  return page.evaluate(
    (event, payload) =>
      new Promise((resolve) => {
        window.__fakeDeliver(event, payload);
        requestAnimationFrame(() =>
          resolve(
            Object.fromEntries(
              window.__voiceRooms.map((r) => [
                r.connectedWith.participantToken,
                { published: r.published, live: r.track.readyState === 'live' && r.track.enabled },
              ]),
            ),
          ),
        );
      }),
    event,
    payload,
  );
}

describe('push-to-talk in the offline companion', () => {
  it('a held bound key publishes the microphone and its release unpublishes it within one frame', async () => {
    const { page, problems } = await openCompanion();
    const rooms = await page.evaluate(() => window.__voiceRooms.map((r) => ({ ...r.connectedWith, options: r.options })));
    assert.deepEqual(
      rooms.map((r) => [r.participantToken, r.autoSubscribe]).sort(),
      [
        ['pt-party', true],
        ['pt-proximity', false],
      ],
    );

    const pressed = await deliverAndLookNextFrame(page, 'ptt://keyboard', { key: 'VK_86', state: 'pressed' });
    assert.deepEqual(pressed, { 'pt-proximity': { published: true, live: true }, 'pt-party': { published: false, live: false } });
    await page.waitForSelector('article.channel.active[data-channel="proximity"]');

    const released = await deliverAndLookNextFrame(page, 'ptt://keyboard', { key: 'VK_86', state: 'released' });
    assert.deepEqual(released, { 'pt-proximity': { published: false, live: false }, 'pt-party': { published: false, live: false } });

    await page.close();
    await noProblems(problems);
  });

  it('a Mouse 4 party binding, held with the proximity key, takes the microphone and hands it back', async () => {
    const opened = await openPageWithBindings({
      proximity: { device: 'keyboard', code: 'V' },
      party: { device: 'mouse', code: 'Mouse4' },
      muteToggle: null,
      map: { device: 'keyboard', code: 'M' },
    });
    const { page, problems } = opened;
    await deliverAndLookNextFrame(page, 'ptt://keyboard', { key: 'VK_86', state: 'pressed' });
    const both = await deliverAndLookNextFrame(page, 'ptt://mouse', { button: 'Mouse4', state: 'pressed' });
    assert.deepEqual(both, { 'pt-proximity': { published: false, live: false }, 'pt-party': { published: true, live: true } });
    const back = await deliverAndLookNextFrame(page, 'ptt://mouse', { button: 'Mouse4', state: 'released' });
    assert.deepEqual(back, { 'pt-proximity': { published: true, live: true }, 'pt-party': { published: false, live: false } });
    const force = await deliverAndLookNextFrame(page, 'ptt://force-mute', null);
    assert.deepEqual(force, { 'pt-proximity': { published: false, live: false }, 'pt-party': { published: false, live: false } });
    await page.close();
    await noProblems(problems);
  });

  it('a key recorded in the settings view is stored and then opens the microphone', async () => {
    const { page, problems } = await openCompanion();
    await page.click('.settings-link');
    await page.waitForSelector('.hotkey-row[data-control="proximity"] [data-action="change"]');
    await page.click('.hotkey-row[data-control="proximity"] [data-action="change"]');
    await page.waitForSelector('.hotkey-row[data-control="proximity"][data-kind="listening"]');
    await new Promise((r) => setTimeout(r, 200));
    await page.evaluate(() => window.__fakeDeliver('ptt://keyboard', { key: 'VK_81', state: 'pressed' }));
    await page.waitForSelector('.hotkey-row[data-control="proximity"][data-kind="applied"]');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('morrin-halvane:voice-hotkeys:v1')));
    assert.deepEqual(stored.proximity, { device: 'keyboard', code: 'Q' });
    await page.evaluate(() => window.__fakeDeliver('ptt://keyboard', { key: 'VK_81', state: 'released' }));

    const pressed = await deliverAndLookNextFrame(page, 'ptt://keyboard', { key: 'VK_81', state: 'pressed' });
    assert.equal(pressed['pt-proximity'].published, true);
    const released = await deliverAndLookNextFrame(page, 'ptt://keyboard', { key: 'VK_81', state: 'released' });
    assert.equal(released['pt-proximity'].published, false);
    const old = await deliverAndLookNextFrame(page, 'ptt://keyboard', { key: 'VK_86', state: 'pressed' });
    assert.equal(old['pt-proximity'].published, false);
    await page.close();
    await noProblems(problems);
  });
});

describe('the hotkey rows in the settings view', () => {
  it('keep the key cap square inside the conflict and the risk boxes', async () => {
    // Bindings of its own: an earlier test of this file stores others in the same profile.
    const { page, problems } = await openPageWithBindings({
      proximity: { device: 'keyboard', code: 'V' },
      party: { device: 'keyboard', code: 'B' },
      muteToggle: null,
      map: { device: 'keyboard', code: 'M' },
    });
    // Recording stops when the window loses the focus.
    await page.bringToFront();
    await page.click('.settings-link');
    const row = '.hotkey-row[data-control="proximity"]';
    await page.waitForSelector(`${row} [data-action="change"]`);
    const idle = await page.$eval(`${row} kbd`, (k) => k.getBoundingClientRect().width);

    const question = async (vk, kind) => {
      await page.click(`${row} [data-action="change"]`);
      await page.waitForSelector(`${row}[data-kind="listening"]`);
      await new Promise((r) => setTimeout(r, 200));
      await page.evaluate((vk) => {
        window.__fakeDeliver('ptt://keyboard', { key: `VK_${vk}`, state: 'pressed' });
        window.__fakeDeliver('ptt://keyboard', { key: `VK_${vk}`, state: 'released' });
      }, vk);
      await page.waitForSelector(`${row}[data-kind="${kind}"]`);
      const size = await page.$eval(`${row} .hotkey-question kbd`, (k) => {
        const box = k.getBoundingClientRect();
        return { width: box.width, height: box.height, boxWidth: k.parentElement.getBoundingClientRect().width };
      });
      // Back to idle: record again, then Esc once the arming gesture is over.
      await page.click(`${row} [data-action="record-again"]`);
      await page.waitForSelector(`${row}[data-kind="listening"]`);
      await new Promise((r) => setTimeout(r, 200));
      await page.evaluate(() => window.__fakeDeliver('ptt://keyboard', { key: 'VK_27', state: 'pressed' }));
      await page.waitForSelector(`${row}[data-kind="idle"]`);
      return size;
    };
    // B is the party key (a conflict); Shift alone is a movement key (a risk).
    for (const [vk, kind] of [
      [66, 'conflict'],
      [16, 'risky'],
    ]) {
      const size = await question(vk, kind);
      assert.ok(size.width < size.boxWidth / 2, `${kind}: key cap ${size.width}px wide in a ${size.boxWidth}px box`);
      assert.ok(Math.abs(size.width - idle) <= 12, `${kind}: key cap ${size.width}px wide, idle one ${idle}px`);
    }
    await page.close();
    await noProblems(problems);
  });
});

async function openPageWithBindings(bindings) {
  const opened = await openPage(browser, server.origin, '/', {
    label: 'main',
    answers: {
      grant_web_app_origin: { error: 'WEB_ORIGIN_REFUSED: test' },
      load_companion_credential: { token: 'refresh-1', expiresAtMs: Date.now() + 86_400_000 },
    },
    storage: {
      'morrin-halvane:locale:v1': 'en',
      'morrin-halvane:voice-channel-prefs:v1': JSON.stringify({ proximity: { autoConnect: true }, party: { autoConnect: true } }),
      'morrin-halvane:voice-hotkeys:v1': JSON.stringify(bindings),
    },
    prepare: answerWebsite,
  });
  await opened.page.waitForFunction(
    () => window.__voiceRooms.filter((r) => r.connectedWith).length === 2 && window.__voiceRooms.every((r) => r.micCalls.length > 0),
    { timeout: 10_000 },
  );
  return opened;
}

async function noProblems(problems) {
  assert.deepEqual(await problems(), []);
}
