// The real program (the build for tests, with a credential time limit of 3 s from its environment) beside a Secret
// Service that never completes a prompt, not even one a client dismisses: a save is answered with the time-out
// text, its prompt is dismissed, and its call never returns. That call holds up nothing: once the service answers
// prompts again, the next load is served by it as usual, within its own limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display } from '../harness/display.mjs';
import { Companion, missingPieces } from '../harness/updates.mjs';
import { SessionBus, SecretServiceStandin } from '../harness/session-bus.mjs';
import { waitFor } from '../harness/wait.mjs';

const LIMIT_MS = 3000;
const skip = missingPieces() ?? false;

let display;
let bus;
let secrets;
let app;

before(async () => {
  if (skip) return;
  display = await Display.start();
  bus = await SessionBus.start();
  secrets = await SecretServiceStandin.start(bus, ['--never-complete']);
  app = await Companion.start({
    display,
    waitForWindows: ['layout-editor'],
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, COMPANION_CREDENTIAL_TIME_LIMIT_MS: String(LIMIT_MS) },
  });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (secrets) await secrets.stop();
  if (bus) await bus.stop();
  if (display) await display.stop();
});

// Calls a credential command from an embedded page ("main" may show the website); answers {ok, value|error, ms}.
const call = (command, args) => app.evaluate('layout-editor', async (name, values) => {
  const started = performance.now();
  return window.__COMPANION__.invoke(name, values).then(
    (value) => ({ ok: true, value, ms: performance.now() - started }),
    (error) => ({ ok: false, error: String(error), ms: performance.now() - started }));
}, command, args);

test('a save that never returns after its cancel does not hold up the next load', { skip }, async () => {
  const count = (line) => secrets.calls().filter((entry) => entry === line).length;
  // "main" may load the credential at its start; that call meets the same fate. Wait until it has.
  await waitFor(() => count('prompt dismissed') === count('prompt shown'), 'earlier prompts to be dismissed',
    2 * LIMIT_MS + 2000);
  const shownBefore = count('prompt shown');

  const save = await call('save_companion_credential', { token: 'never-stored', expiresAtMs: 1 });
  assert.deepEqual({ ok: save.ok, error: save.error },
    { ok: false, error: 'the credential store did not answer within 3 s' });
  assert.ok(count('prompt shown') > shownBefore, secrets.calls().join(', '));
  // The save's call is cancelled: the service is asked to dismiss its prompt, and never completes it.
  await waitFor(() => count('prompt dismissed') === count('prompt shown'), 'the save\'s prompt to be dismissed',
    LIMIT_MS + 2000);

  await secrets.releasePrompts();
  const load = await call('load_companion_credential');
  // The released service dismisses the load's prompt at once, so nothing is unlocked: "nothing stored".
  assert.deepEqual({ ok: load.ok, value: load.value }, { ok: true, value: null },
    `${JSON.stringify(load)}; the service was asked: ${secrets.calls().join(', ')}`);
  assert.ok(load.ms < LIMIT_MS, `answered after ${load.ms} ms`);
  assert.ok(secrets.calls().includes('prompt shown and dismissed'), secrets.calls().join(', '));
});
