// The real program with no usable home: a relative HOME, and no HOME at all, each without any XDG folder but the
// runtime folder. The web views keep their storage in a folder that only this user can enter (inside the runtime
// folder), one line on standard error says where and why, every command keeps answering for 20 s, and nothing is
// written outside that folder: not in the working folder, not elsewhere in the home, not under /tmp/.local or
// /tmp/.cache. The two starts share one display and one private session bus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir, stat } from 'node:fs/promises';
import { join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion, makeHome } from '../harness/companion.mjs';
import { SessionBus } from '../harness/session-bus.mjs';

const IDENTIFIER = 'zov.erivediziziva.vired';
// Folders a program without a home might fall back on; nothing may appear or change in them.
const SHARED_FALLBACKS = [`/tmp/.local/share/${IDENTIFIER}`, `/tmp/.cache/${IDENTIFIER}`];

let display;
let bus;

before(async () => {
  display = await Display.start();
  bus = await SessionBus.start();
});

after(async () => {
  if (bus) await bus.stop();
  if (display) await display.stop();
});

// Every file and folder below `root` with its modification time (none when `root` does not exist).
async function snapshot(root) {
  const found = new Map();
  async function walk(dir) {
    let entries;
    try {
      entries = await readdir(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      const info = await stat(path).catch(() => null);
      if (info) found.set(path, info.mtimeMs);
      if (entry.isDirectory()) await walk(path);
    }
  }
  await walk(root);
  return found;
}

function changes(before, after) {
  return [...after].filter(([path, mtime]) => before.get(path) !== mtime).map(([path]) => path);
}

// An answer within `ms`, or a description of the silence.
function within(ms, promise) {
  return Promise.race([promise, sleep(ms).then(() => ({ ok: false, error: `no answer within ${ms} ms` }))]);
}

async function startsWithout(homeVariable) {
  const home = await makeHome();
  const cwd = join(home, 'cwd');
  await mkdir(cwd);
  const runtime = join(home, 'runtime');
  const before = { home: await snapshot(home) };
  for (const folder of SHARED_FALLBACKS) before[folder] = await snapshot(folder);

  const app = await Companion.start({
    display,
    home,
    cwd,
    env: {
      HOME: homeVariable,
      XDG_CONFIG_HOME: undefined,
      XDG_DATA_HOME: undefined,
      XDG_STATE_HOME: undefined,
      XDG_CACHE_HOME: undefined,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
    },
  });
  try {
    const homeState = homeVariable === undefined ? 'HOME is not set' : `HOME is a relative path ("${homeVariable}")`;
    const notice = `[storage] the web views keep their storage in ${join(runtime, IDENTIFIER)}, a folder private `
      + `to this user: XDG_DATA_HOME is not set, XDG_CACHE_HOME is not set and ${homeState}`;
    const lines = app.stderr().split('\n').filter((line) => line.startsWith('[storage]'));
    assert.deepEqual(lines, [notice], app.stderr());
    assert.equal((await stat(join(runtime, IDENTIFIER))).mode & 0o777, 0o700);

    // A command every half second for 20 s, each answered within 2 s.
    const slow = [];
    const end = Date.now() + 20000;
    let asked = 0;
    while (Date.now() < end) {
      const started = Date.now();
      const answer = await within(2000, app.evaluate('main', () => window.__COMPANION__.invoke('autostart_get')
        .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))));
      asked += 1;
      if (Date.now() - started >= 2000 || /no answer/.test(answer.error ?? '')) slow.push(`${asked}: ${JSON.stringify(answer)}`);
      await sleep(500);
    }
    assert.deepEqual(slow, [], `${slow.length} of ${asked} commands went unanswered`);
  } finally {
    await app.stop().catch(() => {});
  }
  const written = changes(before.home, await snapshot(home))
    .filter((path) => !path.startsWith(join(runtime, IDENTIFIER)) && path !== join(runtime, IDENTIFIER))
    .map((path) => relative(home, path));
  // The runtime folder itself changes when the private folder is made in it.
  assert.deepEqual(written.filter((path) => path !== 'runtime'), [], 'written outside the private folder');
  for (const folder of SHARED_FALLBACKS) {
    assert.deepEqual(changes(before[folder], await snapshot(folder)), [], `written under ${folder}`);
  }
  assert.ok((await snapshot(join(runtime, IDENTIFIER))).size > 0, 'the web views keep their storage in the private folder');
  await app.removeHome();
}

test('with a relative HOME the web views use a private folder, and commands answer for 20 s', async () => {
  await startsWithout('relative-home');
});

test('without HOME the web views use a private folder, and commands answer for 20 s', async () => {
  await startsWithout(undefined);
});
