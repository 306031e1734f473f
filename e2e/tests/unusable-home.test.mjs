// The real program with no usable home: a relative HOME, and no HOME at all, each without any XDG folder but the
// runtime folder. The web views keep their storage in a folder that only this user can enter (inside the runtime
// folder), one line on standard error says where and why, every command keeps answering for 20 s, and nothing is
// written outside that folder: not in the working folder, not elsewhere in the home, not under /tmp/.local,
// /tmp/.cache or /tmp/.pki, also when "main" makes an HTTPS request (the web engine's certificate database is kept
// below HOME) and a link planted at /tmp/.pki leads elsewhere. The browser opened for sign-in sees the caller's own
// environment. A home that cannot be written, and one on a full filesystem, give the same line and keep the web
// storage across a restart; without a runtime folder nothing but the program's own private folder appears in the
// temporary folder; and the temporary private folders of runs ended by SIGKILL are gone after the next start, whose
// line says that its own goes at exit. The starts share one display and one private session bus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:https';
import { chmod, mkdir, mkdtemp, readdir, readFile, readlink, rm, stat, symlink, unlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { Display } from '../harness/display.mjs';
import { Companion, makeHome, program } from '../harness/companion.mjs';
import { SessionBus } from '../harness/session-bus.mjs';
import { waitFor } from '../harness/wait.mjs';

const IDENTIFIER = 'zov.erivediziziva.vired';
// Folders a program without a home might fall back on; nothing may appear or change in them.
const SHARED_FALLBACKS = [`/tmp/.local/share/${IDENTIFIER}`, `/tmp/.cache/${IDENTIFIER}`, '/tmp/.pki'];
const PLANTED = '/tmp/.pki';
const run = promisify(execFile);
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

let display;
let bus;
let tls;

// A TLS server on loopback with a self-signed certificate made for this file: "main"'s request to it makes the web
// engine open its certificate database (the request itself then fails on the certificate).
async function startTlsServer() {
  const folder = await mkdtemp(join(tmpdir(), 'companion-e2e-tls-'));
  const key = join(folder, 'key.pem');
  const cert = join(folder, 'cert.pem');
  await run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1']);
  const server = createServer({ key: await readFile(key), cert: await readFile(cert) }, (request, response) => {
    response.writeHead(200, { 'access-control-allow-origin': '*' });
    response.end('ok');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `https://127.0.0.1:${server.address().port}/`,
    close: async () => {
      await new Promise((resolve) => server.close(resolve));
      await rm(folder, { recursive: true, force: true });
    },
  };
}

before(async () => {
  display = await Display.start();
  bus = await SessionBus.start();
  tls = await startTlsServer();
});

after(async () => {
  if (tls) await tls.close();
  if (bus) await bus.stop();
  if (display) await display.stop();
});

// Plants a link at /tmp/.pki to a folder of the test, as another local user could; none when something is there
// already (another run's link, say), which is left alone. Answers a function that removes our link again.
async function plantPkiLink(target) {
  try {
    await symlink(target, PLANTED);
  } catch (error) {
    if (error.code === 'EEXIST') return null;
    throw error;
  }
  return async () => {
    if ((await readlink(PLANTED).catch(() => null)) === target) await unlink(PLANTED);
  };
}

// An xdg-open stand-in that writes the environment it was started with to `file` (an absolute path: the program's
// HOME may be relative or unset).
async function recordOpenerEnvironment(home, file) {
  const opener = join(home, 'bin', 'xdg-open');
  await writeFile(opener, `#!/bin/sh\nenv > '${file}.part' && mv '${file}.part' '${file}'\n`);
  await chmod(opener, 0o755);
}

function environmentOf(text) {
  const values = {};
  for (const line of text.split('\n')) {
    const equals = line.indexOf('=');
    if (equals > 0) values[line.slice(0, equals)] = line.slice(equals + 1);
  }
  return values;
}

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
  const openerEnvironment = join(home, 'opener.env');
  await recordOpenerEnvironment(home, openerEnvironment);
  const planted = join(home, 'planted');
  await mkdir(planted);
  const removeLink = await plantPkiLink(planted);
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

    // An HTTPS request: the web engine opens its certificate database below HOME, which is in the private folder.
    const fetched = await app.evaluate('main', (url) => fetch(url).then(() => 'answered', (error) => String(error)),
      tls.url);
    const database = join(runtime, IDENTIFIER, 'home', '.pki', 'nssdb');
    await waitFor(async () => (await readdir(database).catch(() => [])).length > 0,
      `the certificate database in ${database} (the request ended: ${fetched})`, 15000);

    // The browser opened for sign-in gets the caller's environment, not the homes replaced for the web engine.
    const login = await app.evaluate('main', () => window.__COMPANION__.invoke('start_companion_login',
      { loginUrl: 'http://127.0.0.1:9/sign-in' }).then(() => 'started', (error) => String(error)));
    assert.equal(login, 'started');
    const seen = environmentOf(await waitFor(() => readFile(openerEnvironment, 'utf8').catch(() => ''),
      'the sign-in browser to start'));
    const variables = ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME', 'QT_QPA_PLATFORM'];
    const given = app.environment();
    assert.deepEqual(Object.fromEntries(variables.map((name) => [name, seen[name]])),
      Object.fromEntries(variables.map((name) => [name, given[name]])));
    assert.equal(given.HOME, homeVariable);

    // A command every half second for 20 s, each answered: a program held up (the web engine waiting on a home it
    // cannot use) leaves a call without an answer for good. 15 s is room for a machine busy with other work.
    const slow = [];
    const end = Date.now() + 20000;
    let asked = 0;
    while (Date.now() < end) {
      const answer = await within(15000, app.evaluate('main', () => window.__COMPANION__.invoke('autostart_get')
        .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))));
      asked += 1;
      if (/no answer/.test(answer.error ?? '')) slow.push(`${asked}: ${JSON.stringify(answer)}`);
      await sleep(500);
    }
    assert.deepEqual(slow, [], `${slow.length} of ${asked} commands went unanswered`);
  } finally {
    await app.stop().catch(() => {});
    if (removeLink) await removeLink();
  }
  const written = changes(before.home, await snapshot(home))
    .filter((path) => !path.startsWith(join(runtime, IDENTIFIER)) && path !== join(runtime, IDENTIFIER))
    .filter((path) => path !== openerEnvironment)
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

// A home that exists but cannot be written (mounted read-only in a mount namespace of the program's own, so that
// this holds for root too): the web views keep their storage in the runtime folder, one line says so, and what a
// page stores is there after a restart.
test('a home that cannot be written: the storage line, and web storage kept across a restart', async () => {
  const home = await makeHome();
  const runtime = await mkdtemp(join(tmpdir(), 'companion-e2e-runtime-'));
  await chmod(runtime, 0o700);
  const wrapper = join(runtime, 'read-only-home');
  await writeFile(wrapper, '#!/bin/sh\n'
    + 'exec unshare --mount --propagation private sh -c \'mount --bind -o ro "$0" "$0" && exec "$@"\' '
    + `'${home}' '${program}' "$@"\n`);
  await chmod(wrapper, 0o755);
  const app = await Companion.start({
    display,
    home,
    bin: wrapper,
    env: { XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  try {
    const readOnly = (folder) => `${folder} cannot be written (Read-only file system)`;
    const notice = `[storage] the web views keep their storage in ${join(runtime, IDENTIFIER)}, a folder private to `
      + `this user: ${readOnly(join(home, '.local/share'))}, ${readOnly(join(home, '.cache'))} and ${readOnly(home)}`;
    assert.deepEqual(app.stderr().split('\n').filter((line) => line.startsWith('[storage]')), [notice], app.stderr());

    const value = `kept-${Date.now()}`;
    await app.evaluate('main', (v) => localStorage.setItem('morrin-halvane:e2e-read-only:v1', v), value);
    await app.restart();
    assert.equal(await app.evaluate('main', () => localStorage.getItem('morrin-halvane:e2e-read-only:v1')), value);
    assert.doesNotMatch(app.stderr(), /FILE_ERROR_ACCESS_DENIED|Cannot create directory/);
  } finally {
    await app.stop().catch(() => {});
    await app.removeHome();
    await rm(runtime, { recursive: true, force: true });
  }
});

// A home on a full filesystem: a small tmpfs, filled up, in a mount namespace of the test's own that a sleeping
// process holds, so that every start of the program (entered with nsenter) sees the same full filesystem. The web
// views keep their storage in the runtime folder, one line says so, and what a page stores is there after a restart.
test('a home on a full filesystem: the storage line, and web storage kept across a restart', async () => {
  const home = await makeHome();
  const runtime = await mkdtemp(join(tmpdir(), 'companion-e2e-runtime-'));
  await chmod(runtime, 0o700);
  const holder = spawn('unshare', ['--mount', '--propagation', 'private', 'sh', '-c',
    'mount -t tmpfs -o size=2m tmpfs "$0" && mkdir -p "$0/.config" "$0/.local/share" "$0/.local/state" "$0/.cache" '
    + '&& { dd if=/dev/zero of="$0/filler" bs=4k 2>/dev/null; echo full; } && exec sleep 100000', home],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  holder.stdout.on('data', (chunk) => { said += chunk; });
  let app;
  try {
    await waitFor(() => said.includes('full') || holder.exitCode !== null, 'the full filesystem');
    assert.match(said, /full/);
    const wrapper = join(runtime, 'full-home');
    await writeFile(wrapper, `#!/bin/sh\nexec nsenter --target ${holder.pid} --mount -- '${program}' "$@"\n`);
    await chmod(wrapper, 0o755);
    app = await Companion.start({
      display,
      home,
      bin: wrapper,
      env: { XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    const full = (folder) => `${folder} has only \\d+ KiB free \\(16 MiB needed\\)`;
    const notice = new RegExp(`^${escape(`[storage] the web views keep their storage in ${join(runtime, IDENTIFIER)}, a `
      + 'folder private to this user: ')}${full(escape(join(home, '.local/share')))}, ${full(escape(join(home, '.cache')))} `
      + `and ${full(escape(home))}$`);
    const lines = app.stderr().split('\n').filter((line) => line.startsWith('[storage]'));
    assert.equal(lines.length, 1, app.stderr());
    assert.match(lines[0], notice);

    const value = `kept-${Date.now()}`;
    await app.evaluate('main', (v) => localStorage.setItem('morrin-halvane:e2e-full:v1', v), value);
    await app.restart();
    assert.equal(await app.evaluate('main', () => localStorage.getItem('morrin-halvane:e2e-full:v1')), value);
    assert.doesNotMatch(app.stderr(), /Error initializing NSS/);
  } finally {
    if (app) await app.stop().catch(() => {});
    holder.kill('SIGKILL');
    await rm(home, { recursive: true, force: true });
    await rm(runtime, { recursive: true, force: true });
  }
});

// Without XDG_RUNTIME_DIR the toolkit would make "runtime-<user>" in the temporary folder: it gets "runtime" in a
// temporary private folder instead, and nothing else appears in the temporary folder (a TMPDIR of the test's own).
// The browser opened for sign-in still gets the environment the program was started with, without the variable.
test('without XDG_RUNTIME_DIR nothing but the private folder appears in the temporary folder', async () => {
  const home = await makeHome();
  const temporary = await mkdtemp(join(tmpdir(), 'companion-e2e-tmpdir-'));
  const openerEnvironment = join(home, 'opener.env');
  await recordOpenerEnvironment(home, openerEnvironment);
  const app = await Companion.start({
    display,
    home,
    env: { XDG_RUNTIME_DIR: undefined, TMPDIR: temporary, DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  try {
    // A sign-in (the browser) and a request that opens the web engine's certificate database.
    const login = await app.evaluate('main', () => window.__COMPANION__.invoke('start_companion_login',
      { loginUrl: 'http://127.0.0.1:9/sign-in' }).then(() => 'started', (error) => String(error)));
    assert.equal(login, 'started');
    await app.evaluate('main', (url) => fetch(url).then(() => 'answered', (error) => String(error)), tls.url);
    const seen = environmentOf(await waitFor(() => readFile(openerEnvironment, 'utf8').catch(() => ''),
      'the sign-in browser to start'));
    assert.equal(seen.XDG_RUNTIME_DIR, undefined, 'the browser gets the environment the program was started with');

    const names = await readdir(temporary);
    assert.equal(names.length, 1, `in the temporary folder: ${names.join(', ')}`);
    assert.match(names[0], new RegExp(`^${escape(IDENTIFIER)}-${app.child.pid}-[A-Za-z0-9]{6}$`));
    const runtime = join(temporary, names[0], 'runtime');
    assert.equal((await stat(runtime)).mode & 0o777, 0o700);
    assert.doesNotMatch(app.stderr(), /XDG_RUNTIME_DIR/);
    assert.deepEqual(app.stderr().split('\n').filter((line) => line.startsWith('[storage]')), [],
      'a usable home keeps the storage where it is');
  } finally {
    await app.stop().catch(() => {});
  }
  assert.deepEqual(await readdir(temporary), [], 'the private folder is removed at exit');
  await app.removeHome();
  await rm(temporary, { recursive: true, force: true });
});

// No home and no runtime folder: each run makes a temporary private folder (here under a TMPDIR of the test's own).
// A run ended by SIGKILL leaves its folder behind; after two such runs, the next start keeps only its own.
test('the temporary private folders of runs ended by SIGKILL are removed at the next start', async () => {
  const home = await makeHome();
  const temporary = await mkdtemp(join(tmpdir(), 'companion-e2e-tmpdir-'));
  const env = {
    HOME: undefined,
    XDG_CONFIG_HOME: undefined,
    XDG_DATA_HOME: undefined,
    XDG_STATE_HOME: undefined,
    XDG_CACHE_HOME: undefined,
    XDG_RUNTIME_DIR: undefined,
    TMPDIR: temporary,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
  };
  const privateFolders = async () => (await readdir(temporary)).filter((name) => name.startsWith(`${IDENTIFIER}-`)).sort();
  const app = await Companion.start({ display, home, env, waitForWindows: ['main'] });
  try {
    const killed = [];
    for (let round = 0; round < 2; round += 1) {
      if (round > 0) await app.launch(['main']);
      const [folder] = await waitFor(async () => {
        const names = await privateFolders();
        return names.filter((name) => !killed.includes(name)).length === 1 && names.filter((name) => !killed.includes(name));
      }, 'the run\'s private folder');
      killed.push(folder);
      assert.equal((await stat(join(temporary, folder))).mode & 0o777, 0o700);
      await app.stop({ signal: 'SIGKILL' });
      assert.ok((await privateFolders()).includes(folder), 'a killed run leaves its folder behind');
    }

    await app.launch(['main']);
    const left = await privateFolders();
    assert.equal(left.length, 1, `private folders after the third start: ${left.join(', ')}`);
    assert.ok(!killed.includes(left[0]), `an earlier run's folder remains: ${left[0]}`);
    // The line says that the folder, and what the pages stored, go at exit.
    assert.match(app.stderr(), new RegExp(`^${escape(`[storage] the web views keep their storage in ${join(temporary, left[0])}, `
      + 'a temporary folder private to this user, removed at exit with what the pages stored: ')}`, 'm'));
  } finally {
    await app.stop().catch(() => {});
    await app.removeHome();
    await rm(temporary, { recursive: true, force: true });
  }
});
