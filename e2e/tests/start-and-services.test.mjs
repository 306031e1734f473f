// The real program in an awkward environment: a Wayland session beside a reachable X display, no usable
// configuration folder (HOME relative, no XDG_CONFIG_HOME), and a Secret Service whose unlock prompt never
// completes. It starts, keeps answering while a credential call waits, hands second launches over (also without a
// display, and while a peer trickles bytes into its single-instance socket) and ends on SIGTERM. A start without any
// display ends with a clear message and a non-zero code. One start of the program serves the whole file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, rm } from 'node:fs/promises';
import { connect } from 'node:net';
import { join } from 'node:path';
import { Display } from '../harness/display.mjs';
import { Companion, makeHome, program } from '../harness/companion.mjs';
import { SessionBus, SecretServiceStandin } from '../harness/session-bus.mjs';
import { waitFor, within } from '../harness/wait.mjs';

const IDENTIFIER = 'zov.erivediziziva.vired';
const MAIN_TITLE = 'Morrin Halvane Voice';
const NO_FOLDER = 'start at login is not available: cannot determine the autostart folder: '
  + 'XDG_CONFIG_HOME is not set and HOME is a relative path ("relative-home")';

let display;
let bus;
let secrets;
let app;

before(async () => {
  display = await Display.start();
  bus = await SessionBus.start();
  secrets = await SecretServiceStandin.start(bus);
  const home = await makeHome();
  // The relative HOME is resolved nowhere by the program; its working folder is the test's home all the same, so
  // that nothing it might write lands in the source tree.
  await mkdir(join(home, 'relative-home'), { recursive: true });
  app = await Companion.start({
    display,
    home,
    cwd: home,
    env: {
      HOME: 'relative-home',
      XDG_CONFIG_HOME: undefined,
      WAYLAND_DISPLAY: 'wayland-0',
      XDG_SESSION_TYPE: 'wayland',
      DBUS_SESSION_BUS_ADDRESS: bus.address,
    },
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

// Runs the program to its end with `env` (the whole environment); answers {code, signal, stderr}.
function runToEnd(env, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the program did not end within ${timeoutMs} ms:\n${stderr}`));
    }, timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

// The program's environment without any display.
function withoutDisplay(env) {
  const bare = { ...env };
  delete bare.DISPLAY;
  return bare;
}

// Connects to an abstract Unix socket (argument 1, without its leading zero byte), sends one byte a second for 60 s
// and says when the other side hangs up.
const TRICKLER = `
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect('\\0' + sys.argv[1])
print('connected', flush=True)
start = time.monotonic()
s.settimeout(1.0)
while time.monotonic() - start < 60:
    try:
        s.send(b'x')
        if s.recv(1) == b'':
            break
    except socket.timeout:
        continue
    except OSError:
        break
print('hung up after %d ms' % ((time.monotonic() - start) * 1000), flush=True)
`;

// The abstract socket name of the single instance: identifier, user id and an FNV-1a hash of the runtime folder.
function singleInstanceSocket(runtimeDir) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(runtimeDir)) {
    hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return `${IDENTIFIER}-si-${process.getuid()}-${hash.toString(16).padStart(16, '0')}`;
}

const invoke = (command, args) => app.evaluate('main', (c, a) => window.__COMPANION__.invoke(c, a)
  .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })), command, args);

test('under a Wayland session beside a reachable X display it runs on X11 and says so once', async () => {
  const lines = app.stderr().split('\n').filter((line) => line.startsWith('[windows] Wayland session'));
  assert.equal(lines.length, 1, app.stderr());
  assert.match(lines[0], new RegExp(`display ${display.name}`));
  assert.equal((await app.windows(MAIN_TITLE)).length, 1, '"main" is shown on the X display');
});

test('without a usable configuration folder it starts, and the start-at-login commands name the cause', async () => {
  assert.deepEqual(await invoke('autostart_get'), { ok: false, error: NO_FOLDER });
  assert.deepEqual(await invoke('autostart_set', { enabled: true }), { ok: false, error: NO_FOLDER });
  assert.deepEqual(await invoke('autostart_set', { enabled: false }), { ok: false, error: NO_FOLDER });
});

test('a credential call waiting on an unlock prompt that never completes leaves every window answering', async () => {
  const main = await app.page('main');
  await main.evaluate(() => {
    window.__load = 'pending';
    window.__COMPANION__.invoke('load_companion_credential')
      .then((value) => { window.__load = { ok: true, value }; }, (error) => { window.__load = { ok: false, error: String(error) }; });
  });
  await waitFor(() => secrets.calls().includes('prompt shown'), 'the unlock prompt', 20000);
  // The event loop is free: other commands and windows answer while the store waits (a loop held by the store
  // would answer nothing until the prompt completes, which it never does).
  assert.deepEqual(await within(30000, 'a command while the store waits', invoke('autostart_get')),
    { ok: false, error: NO_FOLDER });
  const overlay = await app.evaluate('voice-overlay', () => window.__COMPANION__.window.label);
  assert.equal(overlay, 'voice-overlay');
  assert.equal(await main.evaluate(() => window.__load), 'pending');
});

test('a second launch without a display hands over and ends with 0, also while a peer trickles into the socket', async () => {
  const env = app.environment();
  await app.evaluate('main', () => window.__COMPANION__.window.hide());
  await waitFor(async () => (await app.windows(MAIN_TITLE)).length === 0, '"main" hidden');

  // One byte a second, for longer than the test waits: the program must hang up on it. (Node's sockets cannot name
  // an abstract address, Python's can.)
  const peer = spawn('/usr/bin/python3', ['-c', TRICKLER, singleInstanceSocket(env.XDG_RUNTIME_DIR)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let peerSaid = '';
  peer.stdout.on('data', (chunk) => { peerSaid += chunk; });
  await waitFor(() => peerSaid.includes('connected') || peer.exitCode !== null, 'the trickling peer connected');
  assert.match(peerSaid, /connected/);
  try {
    const second = await runToEnd(withoutDisplay(env));
    assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
    await waitFor(async () => (await app.windows(MAIN_TITLE)).length === 1, '"main" shown by the hand-over', 10000);
    const hungUp = await waitFor(() => /hung up after (\d+) ms/.exec(peerSaid), 'the trickling peer dropped', 10000);
    assert.ok(Number(hungUp[1]) >= 1000, `dropped after ${hungUp[1]} ms, before its time was up`);
  } finally {
    peer.kill('SIGKILL');
  }
});

test('SIGTERM ends the program while the credential call still waits', async () => {
  assert.equal(await app.evaluate('main', () => window.__load), 'pending');
  const ended = await app.stop({ timeoutMs: 10000 });
  assert.deepEqual(ended, { code: 0, signal: null });
});

test('without any X display a first start ends with a clear message and a non-zero code, no abort', async () => {
  const home = await makeHome();
  const env = withoutDisplay({ ...process.env, ...Companion.homeEnvironment(home), QTWEBENGINE_DISABLE_SANDBOX: '1' });
  delete env.DBUS_SESSION_BUS_ADDRESS;
  try {
    for (const [what, extra, message] of [
      ['X11 session', {}, /no X display to run on: DISPLAY is not set/],
      ['Wayland session', { WAYLAND_DISPLAY: 'wayland-0' }, /this Wayland session has no XWayland/],
    ]) {
      const outcome = await runToEnd({ ...env, ...extra });
      assert.equal(outcome.signal, null, `${what}: ended by a signal\n${outcome.stderr}`);
      assert.notEqual(outcome.code, 0, what);
      assert.match(outcome.stderr, /^error while running Morrin Halvane companion: /m, what);
      assert.match(outcome.stderr, message, what);
    }
  } finally {
    await rm(home, { recursive: true, force: true });
  }
});
