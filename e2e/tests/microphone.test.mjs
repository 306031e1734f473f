// Who may use the microphone: the embedded pages of "main" and, once its origin was granted, the website in
// "main"; nothing else may capture audio, and no page may have the camera, the screen, the location or
// notifications. Chromium's fake capture devices stand in for a sound card (in this test only).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { startSite } from '../harness/site.mjs';

let display;
let app;
let granted;   // the website whose origin "main" grants
let other;     // a website that is never granted

// What a capture request in `page` comes to: {ok, kinds} or {ok: false, name}; "pending" when the request is never
// answered (an unanswered request would keep a page waiting for ever).
function capture(page, constraints) {
  return page.evaluate(async (c) => {
    const attempt = (async () => {
      try {
        const stream = await navigator.mediaDevices.getUserMedia(c);
        const kinds = stream.getTracks().map((t) => t.kind);
        stream.getTracks().forEach((t) => t.stop());
        return { ok: true, kinds };
      } catch (e) {
        return { ok: false, name: e.name };
      }
    })();
    return Promise.race([attempt, new Promise((resolve) => setTimeout(() => resolve('pending'), 8000))]);
  }, constraints);
}

const denied = { ok: false, name: 'NotAllowedError' };

before(async () => {
  display = await Display.start();
  granted = await startSite();
  other = await startSite();
  app = await Companion.start({ display, env: { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' } });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  await granted?.close();
  await other?.close();
  if (display) await display.stop();
});

test('the embedded page of "main" gets the microphone, and then the names of the audio devices', async () => {
  const main = await app.page('main');
  assert.deepEqual(await capture(main, { audio: true }), { ok: true, kinds: ['audio'] });
  const inputs = await main.evaluate(async () => (await navigator.mediaDevices.enumerateDevices())
    .filter((d) => d.kind === 'audioinput').map((d) => d.label));
  assert.ok(inputs.length > 0 && inputs.every((label) => label !== ''), `labelled microphones: ${JSON.stringify(inputs)}`);
});

test('the embedded page of "main" gets no camera, screen, location or notifications', async () => {
  const main = await app.page('main');
  assert.deepEqual(await capture(main, { video: true }), denied);
  assert.deepEqual(await capture(main, { audio: true, video: true }), denied);
  const others = await main.evaluate(async () => {
    const location = await Promise.race([
      new Promise((resolve) => navigator.geolocation.getCurrentPosition(() => resolve('granted'), (e) => resolve(e.code))),
      new Promise((resolve) => setTimeout(() => resolve('pending'), 8000)),
    ]);
    const notifications = await Promise.race([
      Notification.requestPermission(),
      new Promise((resolve) => setTimeout(() => resolve('pending'), 8000)),
    ]);
    const screen = await Promise.race([
      navigator.mediaDevices.getDisplayMedia({ video: true }).then(() => 'granted', (e) => e.name),
      new Promise((resolve) => setTimeout(() => resolve('pending'), 8000)),
    ]);
    return { location, notifications, screen };
  });
  assert.deepEqual(others, { location: 1 /* PERMISSION_DENIED */, notifications: 'denied', screen: 'NotAllowedError' });
});

test('the map, the overlay and the layout editor get no microphone', async () => {
  for (const label of ['map-window', 'voice-overlay', 'layout-editor']) {
    assert.deepEqual(await capture(await app.page(label), { audio: true }), denied, label);
  }
});

test('the website in "main" gets the microphone once its origin was granted, and only that origin', async () => {
  const main = await app.page('main');
  const grant = await main.evaluate((url) => window.__COMPANION__.invoke('grant_web_app_origin', { url })
    .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })), granted.url('/app'));
  assert.deepEqual(grant, { ok: true, value: granted.origin });

  await main.evaluate((url) => { location.href = url; }, granted.url('/app'));
  const web = await app.pageByUrl(granted.url('/app'));
  await web.waitForFunction(() => document.readyState === 'complete');
  assert.deepEqual(await capture(web, { audio: true }), { ok: true, kinds: ['audio'] });
  assert.deepEqual(await capture(web, { video: true }), denied);

  // Another website in "main", and the granted website in another window, get nothing.
  await web.evaluate((url) => { location.href = url; }, other.url('/elsewhere'));
  const elsewhere = await app.pageByUrl(other.url('/elsewhere'));
  await elsewhere.waitForFunction(() => document.readyState === 'complete');
  assert.deepEqual(await capture(elsewhere, { audio: true }), denied);

  const map = await app.page('map-window');
  await map.goto(granted.url('/in-map'));
  assert.deepEqual(await capture(map, { audio: true }), denied);
});
