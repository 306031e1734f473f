// The offline companion's sign-in in the real program: the website double's probe fails so that the companion
// shows, the sign-in goes through a stand-in browser (the double's redirect to the program's loopback callback),
// and the refresh token lands in the Secret Service; a refused renewal at the next start signs out and clears it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openLikeBrowser,
  port3000Free,
  programMissing,
  startOfflineCompanionWithDouble,
  waitFor,
} from '../website-double/companion-session.mjs';

const skip = programMissing || ((await port3000Free()) ? false : 'loopback port 3000 is taken');

let app;
let site;
let session;

before(async () => {
  if (skip) return;
  session = await startOfflineCompanionWithDouble();
  ({ app, site } = session);
});

after(async () => {
  await session?.stop();
});

async function companion() {
  const main = await app.page('main');
  await main.evaluate(() => localStorage.setItem('morrin-halvane:locale:v1', 'en'));
  return main;
}
const buttonText = (main) => main.evaluate(() => document.querySelector('.pairing button')?.textContent ?? null);
const storedCredential = (main) => main.evaluate(() => window.__COMPANION__.invoke('load_companion_credential'));

test('a full sign-in through the browser ends signed in, with the token in the Secret Service', { skip }, async () => {
  let main = await companion();
  await main.reload();
  main = await app.page('main');
  await waitFor(async () => (await buttonText(main)) === 'Sign in with Steam', 'the idle sign-in button');

  await main.click('.pairing button');
  const address = await waitFor(async () => (await app.opened()).find((a) => a.includes('/api/auth/companion/start')), 'the browser being asked');
  assert.match(address, /^http:\/\/localhost:3000\/api\/auth\/companion\/start\?port=\d+&state=[0-9a-f]{64}$/);
  assert.equal(await buttonText(main), 'Waiting for browser…');

  const callback = await openLikeBrowser(address);
  assert.equal(callback.status, 200);
  await waitFor(async () => (await buttonText(main)) === 'SIGNED IN', 'the signed-in button');
  assert.equal(site.counters.exchange, 1);

  const stored = await storedCredential(main);
  assert.equal(typeof stored?.token, 'string');
  assert.equal(site.hasRefreshToken(stored.token), true);
  assert.equal(Number.isInteger(stored.expiresAtMs), true);
  // The answer's members come in their fixed order.
  assert.deepEqual(await main.evaluate(async () =>
    Object.keys(await window.__COMPANION__.invoke('load_companion_credential'))), ['token', 'expiresAtMs']);
});

test('the next start renews from the stored token', { skip }, async () => {
  const before = site.counters.refresh;
  await app.restart();
  const main = await app.page('main');
  await waitFor(async () => (await buttonText(main)) === 'SIGNED IN', 'signed in after the restart');
  assert.equal(site.counters.refresh, before + 1);
});

test('a refused renewal signs out and clears the stored token', { skip }, async () => {
  site.script('refresh', [{ status: 401, body: { error: 'INVALID_REFRESH_TOKEN' } }], { repeat: true });
  await app.restart();
  const main = await app.page('main');
  await waitFor(async () => (await buttonText(main)) === 'Sign in with Steam', 'signed out');
  assert.equal(await storedCredential(main), null);
  assert.equal(await main.evaluate(() => document.querySelector('.error')), null);
});
