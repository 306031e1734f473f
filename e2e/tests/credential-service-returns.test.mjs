// The real program (the build for tests) beside a Secret Service that never completes a prompt, not even a
// dismissed one, and then leaves the session bus. Calls left behind on a service that has gone hold nothing up:
// with a time limit of 3 s, the start-up load and four saves are each answered with the time-out text; once that
// service has left and a working one has taken its place, the next save and load are served by the new one. And a
// call that is waiting when its service leaves is answered at once with the reason, not at its time limit.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display } from '../harness/display.mjs';
import { Companion, missingPieces } from '../harness/updates.mjs';
import { SessionBus, SecretServiceStandin } from '../harness/session-bus.mjs';
import { waitFor } from '../harness/wait.mjs';

const skip = missingPieces() ?? false;
const TIME_OUT = (seconds) => `the credential store did not answer within ${seconds} s`;

const ended = [];
after(async () => {
  for (const end of ended.reverse()) await end().catch(() => {});
});

async function start(limitMs) {
  const display = await Display.start();
  ended.push(() => display.stop());
  const bus = await SessionBus.start();
  ended.push(() => bus.stop());
  const secrets = await SecretServiceStandin.start(bus, ['--never-complete']);
  ended.push(() => secrets.stop());
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  if (limitMs) env.COMPANION_CREDENTIAL_TIME_LIMIT_MS = String(limitMs);
  const app = await Companion.start({ display, waitForWindows: ['layout-editor'], env });
  ended.push(async () => {
    await app.stop().catch(() => {});
    await app.removeHome();
  });
  return { bus, secrets, app };
}

// Calls a credential command from an embedded page ("main" may show the website); answers {ok, value|error}.
const call = (app, command, args) => app.evaluate('layout-editor', (name, values) =>
  window.__COMPANION__.invoke(name, values).then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error) })), command, args);

const count = (secrets, line) => secrets.calls().filter((entry) => entry === line).length;

test('after five calls left behind on a service that then leaves, a working service serves the next save and load',
  { skip }, async () => {
    const { bus, secrets, app } = await start(3000);
    // The offline companion in "main" loads the credential at its start; its prompt never completes. Each call
    // below is made once the one before has been given up (its prompt dismissed), so that it reaches the service.
    await waitFor(() => count(secrets, 'prompt shown') === 1, 'the start-up load to reach the service', 30000);
    for (let i = 1; i <= 4; i += 1) {
      await waitFor(() => count(secrets, 'prompt dismissed') === count(secrets, 'prompt shown'),
        'the call before to be given up', 20000);
      const shown = count(secrets, 'prompt shown');
      const save = await call(app, 'save_companion_credential', { token: `left-behind-${i}`, expiresAtMs: i });
      assert.deepEqual(save, { ok: false, error: TIME_OUT(3) }, `save ${i}`);
      assert.ok(count(secrets, 'prompt shown') > shown, `save ${i} reached the service: ${secrets.calls().join(', ')}`);
    }
    await waitFor(() => count(secrets, 'prompt dismissed') === count(secrets, 'prompt shown'),
      'every stuck prompt to be dismissed', 20000);

    await secrets.stop(bus);
    const working = await SecretServiceStandin.start(bus, ['--keep']);
    ended.push(() => working.stop());
    const save = await call(app, 'save_companion_credential', { token: 'after-the-service-came-back', expiresAtMs: 42 });
    assert.deepEqual(save, { ok: true, value: null });
    assert.ok(working.calls().includes('item created'), working.calls().join(', '));
    const load = await call(app, 'load_companion_credential');
    assert.deepEqual(load, { ok: true, value: { token: 'after-the-service-came-back', expiresAtMs: 42 } });
  });

test('a call waiting when its service leaves the bus is answered at once, and the next call is served', { skip },
  async () => {
    // The product's time limit (120 s): nothing here waits for it.
    const { bus, secrets, app } = await start();
    await waitFor(() => count(secrets, 'prompt shown') === 1, 'the start-up load to reach the service', 30000);
    // The start-up load waits on its prompt; when the service leaves, the load is answered and the worker is free.
    await secrets.stop(bus);
    const next = await SecretServiceStandin.start(bus, ['--never-complete']);
    ended.push(() => next.stop());
    const saving = call(app, 'save_companion_credential', { token: 'never-stored', expiresAtMs: 1 });
    await waitFor(() => count(next, 'prompt shown') === 1, 'the save to reach the new service', 60000);
    await next.stop(bus);
    assert.deepEqual(await saving, { ok: false, error: 'credential store write failed (0x4): '
      + 'the Secret Service left the session bus before it answered' });
  });
