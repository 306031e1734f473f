// The offline companion in the real program beside a keyring that keeps secrets but refuses every delete: each way
// the page signs out (a refused renewal after Connect, after the map feed's snapshot, at the next start) ends
// signed out with the sign-in button working and a line saying the stored sign-in may remain; signing in again
// replaces it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { Companion } from '../harness/companion.mjs';
import { Display } from '../harness/display.mjs';
import { SessionBus, SecretServiceStandin } from '../harness/session-bus.mjs';
import {
  openLikeBrowser,
  port3000Free,
  programMissing,
  standinProgram,
  startGameStandin,
  waitFor,
} from '../website-double/companion-session.mjs';
import { startWebsiteDouble } from '../website-double/server.mjs';

const skip =
  programMissing ||
  (existsSync(standinProgram) ? false : `no game stand-in at ${standinProgram}`) ||
  ((await port3000Free()) ? false : 'loopback port 3000 is taken');

const SIGN_IN = 'Sign in with Steam';
const SIGNED_IN = 'SIGNED IN';
const MAY_REMAIN = /^You were signed out, but .*may remain there\. Sign in again to replace it\.$/;

let display;
let site;
let bus;
let secrets;
let app;

before(async () => {
  if (skip) return;
  display = await Display.start();
  site = await startWebsiteDouble();
  site.script('probe', [{ drop: true }], { repeat: true });  // the website is down: the offline companion shows
  bus = await SessionBus.start();
  secrets = await SecretServiceStandin.start(bus, ['--refuse-deletes']);
  app = await Companion.start({ display, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  await secrets?.stop();
  await bus?.stop();
  await site?.close();
  await display?.stop();
});

async function englishCompanion() {
  const main = await app.page('main');
  if (await main.evaluate(() => localStorage.getItem('morrin-halvane:locale:v1') !== 'en')) {
    await main.evaluate(() => localStorage.setItem('morrin-halvane:locale:v1', 'en'));
    await main.reload();
  }
  return app.page('main');
}

const signInButton = (main) =>
  main.evaluate(() => {
    const button = document.querySelector('.pairing button');
    return button ? { text: button.textContent, enabled: !button.disabled } : null;
  });
const errorLine = (main) => main.evaluate(() => document.querySelector('.error')?.textContent ?? null);
const storedToken = (main) =>
  main.evaluate(() => window.__COMPANION__.invoke('load_companion_credential').then((c) => c?.token ?? null));
const deletesRefused = () => secrets.calls().filter((call) => call === 'delete refused').length;

/** Clicks the sign-in button and lets the stand-in browser follow the website's redirect back to the program. */
async function signInThroughBrowser(main) {
  const asked = (await app.opened()).length;
  await main.click('.pairing button');
  const address = await waitFor(async () => (await app.opened()).slice(asked).find((a) => a.includes('/api/auth/companion/start')), 'the browser being asked');
  await openLikeBrowser(address);
  await waitFor(async () => (await signInButton(main))?.text === SIGNED_IN, 'the signed-in button');
  const token = await storedToken(main);
  assert.equal(site.hasRefreshToken(token), true, 'the new refresh token is the one stored');
  return token;
}

/** The state every refused clear must end in: signed out, the button working, the line, the token still held. */
async function assertSignedOutWithCredentialLeft(main, leftToken, refusedBefore) {
  const button = await waitFor(async () => {
    const b = await signInButton(main);
    return b?.text === SIGN_IN && b.enabled ? b : null;
  }, 'the enabled sign-in button', 30000);
  assert.deepEqual(button, { text: SIGN_IN, enabled: true });
  assert.match(await waitFor(() => errorLine(main), 'the error line'), MAY_REMAIN);
  assert.ok(deletesRefused() > refusedBefore, `the keyring was asked to delete: ${secrets.calls().join(', ')}`);
  assert.equal(await storedToken(main), leftToken, 'the keyring still holds the old sign-in');
}

/** Each test starts from a fresh start of the program, signed in (renewed from the keyring, or through the browser). */
async function signedInAfterRestart() {
  site.script('refresh', []);
  await app.restart();
  const main = await englishCompanion();
  const settled = await waitFor(async () => {
    const b = await signInButton(main);
    return b && (b.text === SIGNED_IN || (b.text === SIGN_IN && b.enabled)) ? b.text : null;
  }, 'the sign-in check at start');
  if (settled === SIGN_IN) await signInThroughBrowser(main);
  return { main, token: await storedToken(main) };
}

/** From here on the website refuses every access token it gave and every refresh. */
function expireSession() {
  site.revokeAccess();
  site.script('refresh', [{ status: 401, body: { error: 'INVALID_REFRESH_TOKEN' } }], { repeat: true });
}

test('a refused renewal after Connect signs out; signing in again works', { skip }, async () => {
  const main = await englishCompanion();
  await waitFor(async () => (await signInButton(main))?.text === SIGN_IN, 'the idle sign-in button');
  const token = await signInThroughBrowser(main);

  expireSession();
  const refused = deletesRefused();
  const refreshes = site.counters.refresh;
  await main.click('.channel[data-channel="proximity"] button');
  await assertSignedOutWithCredentialLeft(main, token, refused);
  assert.equal(site.counters.refresh, refreshes + 1, 'one renewal');

  // Connect now says what to do, and the sign-in button does it.
  await main.click('.channel[data-channel="proximity"] button');
  await waitFor(async () => (await errorLine(main)) === 'Sign in with Steam first', 'the sign-in-first line');
  site.script('refresh', []);
  const again = await signInThroughBrowser(main);
  assert.notEqual(again, token);
  assert.equal(await errorLine(main), null);
});

test('a refused renewal asked for by the map feed signs out; signing in again works', { skip }, async () => {
  const { main, token } = await signedInAfterRestart();

  expireSession();
  const refused = deletesRefused();
  const snapshots = site.counters.snapshot;
  const stopGame = await startGameStandin(display);
  try {
    await waitFor(() => site.counters.snapshot > snapshots, 'the map feed asking for a snapshot');
    await assertSignedOutWithCredentialLeft(main, token, refused);
  } finally {
    stopGame();
  }
  site.script('refresh', []);
  await signInThroughBrowser(main);
});

test('a refused renewal at the next start signs out; signing in again works', { skip }, async () => {
  const { token } = await signedInAfterRestart();

  site.script('refresh', [{ status: 401, body: { error: 'INVALID_REFRESH_TOKEN' } }], { repeat: true });
  const refused = deletesRefused();
  await app.restart();
  const main = await app.page('main');
  await assertSignedOutWithCredentialLeft(main, token, refused);
  site.script('refresh', []);
  await signInThroughBrowser(main);
});
