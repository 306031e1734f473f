// The programs the companion starts get none of its open files: the system browser, started for a link and for
// sign-in, sees only standard input, output and error, and it outlives the companion without keeping any of the web
// engine's processes, or the debugging port, alive after "Quit".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmod, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Display } from '../harness/display.mjs';
import { Companion, makeHome } from '../harness/companion.mjs';
import { Tray, waitUntil } from '../harness/desktop.mjs';

let display;
let tray;
let app;
let home;
const standins = new Set();

// A browser stand-in: writes one JSON line to `log` with its pid, the address and its open descriptors (number →
// what it leads to), then runs until it is killed, as a browser would.
const STANDIN = `#!/usr/bin/python3
import json, os, sys, time
open_files = {}
for name in os.listdir('/proc/self/fd'):
    try:
        open_files[name] = os.readlink('/proc/self/fd/' + name)
    except OSError:
        pass  # the descriptor that read the listing, closed by now
line = json.dumps({'pid': os.getpid(), 'address': sys.argv[1] if len(sys.argv) > 1 else None, 'fds': open_files})
with open(os.environ['STANDIN_LOG'], 'a') as log:
    log.write(line + '\\n')
while True:
    time.sleep(60)
`;

const logFile = () => join(home, 'browser-starts.jsonl');

async function starts() {
  const text = await readFile(logFile(), 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

const descriptors = (start) => Object.keys(start.fds).map(Number).sort((a, b) => a - b);

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The processes below `root` (children, grandchildren...), from /proc; a zombie counts as gone.
async function descendants(root) {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (state !== 'Z') parents.set(Number(name), Number(ppid));
  }
  const found = [];
  let frontier = [root];
  while (frontier.length) {
    const next = [...parents].filter(([, ppid]) => frontier.includes(ppid)).map(([pid]) => pid);
    found.push(...next);
    frontier = next;
  }
  return found;
}

async function commandLine(pid) {
  return (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')).replaceAll('\0', ' ').trim();
}

before(async () => {
  display = await Display.start();
  tray = await Tray.start(display);
  home = await makeHome();
  await writeFile(join(home, 'bin', 'xdg-open'), STANDIN);
  await chmod(join(home, 'bin', 'xdg-open'), 0o755);
  app = await Companion.start({ display, home, env: { STANDIN_LOG: logFile() } });
});

after(async () => {
  // Every browser stand-in that started, also one a failed test did not get to record.
  for (const pid of [...standins, ...(home ? (await starts()).map((start) => start.pid) : [])]) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (tray) await tray.stop();
  if (display) await display.stop();
});

test('the stand-in sees the descriptors it inherits', async () => {
  const child = spawn(join(home, 'bin', 'xdg-open'), ['control'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'], env: { ...process.env, STANDIN_LOG: join(home, 'control.jsonl') } });
  try {
    const [start] = await waitUntil(async () => {
      const text = await readFile(join(home, 'control.jsonl'), 'utf8').catch(() => '');
      return text && text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    }, 'the control start');
    assert.deepEqual(descriptors(start).slice(0, 4), [0, 1, 2, 3], JSON.stringify(start.fds));
    assert.match(start.fds['3'], /^(pipe|socket):/);
  } finally {
    child.kill('SIGKILL');
  }
});

test('a link and a sign-in start the browser with descriptors 0-2 only, standard input from /dev/null', async () => {
  const main = await app.page('main');
  await main.evaluate(() => {
    const a = document.createElement('a');
    a.id = 'e2e-link';
    a.href = 'https://example.invalid/descriptors';
    a.target = '_blank';
    a.textContent = 'link';
    a.style.display = 'block';
    document.body.prepend(a);
  });
  await main.bringToFront();
  await main.click('#e2e-link');
  await waitUntil(async () => (await starts()).length === 1, 'the browser started for the link');

  const login = await main.evaluate(() => window.__COMPANION__.invoke('start_companion_login',
    { loginUrl: 'http://127.0.0.1:9/sign-in' }).then(() => 'started', (error) => String(error)));
  assert.equal(login, 'started');
  const all = await waitUntil(async () => {
    const found = await starts();
    return found.length === 2 && found;
  }, 'the browser started for sign-in');
  for (const start of all) standins.add(start.pid);

  assert.equal(all[0].address, 'https://example.invalid/descriptors');
  assert.match(all[1].address, /^http:\/\/127\.0\.0\.1:9\/sign-in/);
  for (const start of all) {
    assert.deepEqual(descriptors(start), [0, 1, 2], `${start.address}: ${JSON.stringify(start.fds, null, 1)}`);
    assert.equal(start.fds['0'], '/dev/null');
  }
});

test('after "Quit" no engine process remains and the debugging port is closed, while the browser still runs', async () => {
  assert.equal(standins.size, 2, 'the browsers of the test before');
  const engine = (await descendants(app.child.pid)).filter((pid) => !standins.has(pid));
  const engineLines = await Promise.all(engine.map(async (pid) => `${pid} ${await commandLine(pid)}`));
  assert.ok(engineLines.some((line) => /QtWebEngineProcess/.test(line)), `the engine's processes: ${engineLines.join('\n')}`);
  const debugging = `http://127.0.0.1:${app.port}/json/version`;

  const menu = await tray.openMenu();
  await menu.click('Quit');
  const exit = await Promise.race([app.exited, waitUntil(() => false, 'the exit', { timeoutMs: 20000 }).catch(() => null)]);
  assert.ok(exit, 'the program ended after "Quit"');
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });

  const left = await waitUntil(async () => engine.every((pid) => !alive(pid)) || null, 'the engine\'s processes to end',
    { timeoutMs: 20000 }).catch(async () => {
    const still = engine.filter(alive);
    return Promise.all(still.map(async (pid) => `${pid} ${await commandLine(pid)}`));
  });
  assert.equal(left, true, `still running after "Quit":\n${Array.isArray(left) ? left.join('\n') : left}`);
  await assert.rejects(fetch(debugging), 'the debugging port no longer answers');
  for (const pid of standins) assert.ok(alive(pid), `the browser ${pid} still runs`);
});
