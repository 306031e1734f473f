// The language switch of the offline companion in the real program: every text of the page follows it at once,
// the error line included.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  port3000Free,
  programMissing,
  startOfflineCompanionWithDouble,
  waitFor,
} from '../website-double/companion-session.mjs';

const skip = programMissing || ((await port3000Free()) ? false : 'loopback port 3000 is taken');

let app;
let session;

before(async () => {
  if (skip) return;
  session = await startOfflineCompanionWithDouble();
  ({ app } = session);
});

after(async () => {
  await session?.stop();
});

const textOf = (main, selector) => main.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

test('after Thai to English the error line is English, in the settings view and back home', { skip }, async () => {
  let main = await app.page('main');
  await main.evaluate(() => localStorage.removeItem('morrin-halvane:locale:v1'));  // Thai, the default
  await main.reload();
  main = await app.page('main');
  await waitFor(() => main.$('.pairing button:not([disabled])'), 'the idle sign-in button');

  // Connect while signed out: the line asks to sign in first, in Thai.
  await main.click('.channel[data-channel="proximity"] button');
  await waitFor(async () => (await textOf(main, '.error')) === 'กรุณาเข้าสู่ระบบด้วย Steam ก่อน', 'the Thai error line');

  await main.click('.settings-link');
  await waitFor(() => main.$('#settings-language'), 'the settings view');
  assert.equal(await textOf(main, '.error'), 'กรุณาเข้าสู่ระบบด้วย Steam ก่อน');
  await main.select('#settings-language', 'en');
  await waitFor(async () => (await textOf(main, '.back-link')) === '← Back', 'the settings view in English');
  assert.equal(await textOf(main, '.error'), 'Sign in with Steam first');

  await main.click('.back-link');
  await waitFor(() => main.$('.pairing'), 'the home view');
  assert.equal(await textOf(main, '.pairing button'), 'Sign in with Steam');
  assert.equal(await textOf(main, '.error'), 'Sign in with Steam first');
});
