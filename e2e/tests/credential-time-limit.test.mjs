// The real program (the build for tests, with a credential time limit of 3 s from its environment) beside a Secret
// Service whose unlock prompts never complete: a load is answered with the time-out text and the stuck call is
// cancelled (the service is told to dismiss its prompt); once the service answers prompts again, the next load is
// served by it as usual. ("main" may load the credential at its start too; its call meets the same fate.)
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
  secrets = await SecretServiceStandin.start(bus);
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

// Loads the credential from an embedded page ("main" may show the website); answers {ok, value|error, ms}.
const load = () => app.evaluate('layout-editor', async () => {
  const started = performance.now();
  return window.__COMPANION__.invoke('load_companion_credential').then(
    (value) => ({ ok: true, value, ms: performance.now() - started }),
    (error) => ({ ok: false, error: String(error), ms: performance.now() - started }));
});

test('a credential call past its time limit is cancelled, and the next one is served', { skip }, async () => {
  const first = await load();
  assert.deepEqual({ ok: first.ok, error: first.error },
    { ok: false, error: 'the credential store did not answer within 3 s' });
  assert.ok(first.ms >= LIMIT_MS - 100 && first.ms < LIMIT_MS + 2000, `answered after ${first.ms} ms`);
  assert.ok(secrets.calls().includes('prompt shown'), secrets.calls().join(', '));
  // Every stuck call is cancelled at its time limit: its helper dismisses the prompt it waited on.
  const count = (line) => secrets.calls().filter((call) => call === line).length;
  await waitFor(() => count('prompt dismissed') > 0 && count('prompt dismissed') === count('prompt shown'),
    'every stuck prompt to be dismissed', 2 * LIMIT_MS + 2000);

  await secrets.releasePrompts();
  const second = await load();
  // The service's second prompt is dismissed at once, so nothing is unlocked: the store answers "nothing stored".
  assert.deepEqual({ ok: second.ok, value: second.value }, { ok: true, value: null },
    `${JSON.stringify(second)}; the service was asked: ${secrets.calls().join(', ')}`);
  assert.ok(second.ms < LIMIT_MS, `answered after ${second.ms} ms`);
  assert.ok(secrets.calls().includes('prompt shown and dismissed'), secrets.calls().join(', '));
});
