// Starts the companion program under test with a private home, connects to its web views over the DevTools
// protocol (puppeteer-core), and stops or restarts it.
//
//   const display = await Display.start();
//   const app = await Companion.start({ display });
//   const main = await app.page('main');          // the page whose window label is "main"
//   await main.evaluate(() => window.__COMPANION__.invoke('autostart_get'));
//   await app.restart();                           // same home: storage survives
//   await app.stop();  await display.stop();
//
// Environment: COMPANION_BIN (the program; default /work/main/build/morrin-halvane-companion).
//
// The program gets no D-Bus session bus unless a test passes DBUS_SESSION_BUS_ADDRESS in `env` (the caller's own
// bus, with the user's keyring, is never handed on). Programs still running when the test file's process ends are
// sent SIGTERM, so that no file leaves one behind.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, readFile, chmod, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import puppeteer from 'puppeteer-core';

export const LABELS = ['main', 'voice-overlay', 'map-window', 'layout-editor'];
export const program = process.env.COMPANION_BIN || '/work/main/build/morrin-halvane-companion';

const run = promisify(execFile);

// The programs started here and not yet ended: ended with the test file's process at the latest.
const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try { child.kill('SIGTERM'); } catch { /* already gone */ }
  }
});

// Resolves with `value` after `ms`, unless cancel() came first; never keeps the process alive by itself.
function timeout(ms, value) {
  let timer;
  const promise = new Promise((resolve) => { timer = setTimeout(() => resolve(value), ms); });
  timer.unref();
  return { promise, cancel: () => clearTimeout(timer) };
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A private home with the XDG folders, and an xdg-open stand-in that records what it was asked to open.
export async function makeHome() {
  const home = await mkdtemp(join(tmpdir(), 'companion-e2e-'));
  for (const dir of ['.config', '.local/share', '.local/state', '.cache', 'runtime', 'bin']) {
    await mkdir(join(home, dir), { recursive: true });
  }
  await chmod(join(home, 'runtime'), 0o700);
  const opener = join(home, 'bin', 'xdg-open');
  await writeFile(opener, '#!/bin/sh\nprintf "%s\\n" "$@" >> "$HOME/xdg-open.log"\n');
  await chmod(opener, 0o755);
  return home;
}

export class Companion {
  constructor({ display, home, args, env, cwd, bin = program }) {
    this.program = bin;
    this.display = display;
    this.cwd = cwd;
    this.home = home;
    this.args = args;
    this.extraEnv = env;
    this.stdoutText = '';
    this.stderrText = '';
    this.child = null;
    this.browser = null;
    this.exit = null;
  }

  // Options: display (required), home (reuse a home), args (program arguments), env (extra variables; an
  // undefined value removes one), cwd (the program's working folder), waitForWindows (labels whose pages must be
  // loaded before start() returns; default all four), bin (another program file than COMPANION_BIN, such as an
  // installed copy).
  static async start({ display, home, args = [], env = {}, cwd, waitForWindows = LABELS, bin } = {}) {
    const app = new Companion({ display, home: home || (await makeHome()), args, env, cwd, bin });
    try {
      await app.launch(waitForWindows);
    } catch (error) {
      // Nobody holds this instance: end its program here rather than leave it running.
      await app.stop({ timeoutMs: 5000 }).catch(() => {});
      throw error;
    }
    return app;
  }

  // The home folder's XDG variables, as the program gets them (for helpers that run beside it, such as a keyring).
  static homeEnvironment(home) {
    return {
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_STATE_HOME: join(home, '.local/state'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
    };
  }

  environment() {
    const env = {
      ...process.env,
      DISPLAY: this.display.name,
      ...Companion.homeEnvironment(this.home),
      PATH: `${join(this.home, 'bin')}:${process.env.PATH}`,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}`,
    };
    // The caller's session bus leads to the user's own keyring: only a bus that the test passes is used.
    delete env.DBUS_SESSION_BUS_ADDRESS;
    Object.assign(env, this.extraEnv);
    // The web engine's sandbox refuses to run as root.
    if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    return env;
  }

  async launch(waitForWindows) {
    this.port = await freePort();
    this.stdoutText = '';
    this.stderrText = '';
    this.exit = null;
    const child = spawn(this.program, this.args, { env: this.environment(), cwd: this.cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    running.add(child);
    child.stdout.on('data', (chunk) => { this.stdoutText += chunk; });
    child.stderr.on('data', (chunk) => { this.stderrText += chunk; });
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => { running.delete(child); this.exit = { code, signal }; resolve(this.exit); });
      child.on('error', (error) => { running.delete(child); this.exit = { code: null, signal: null, error }; resolve(this.exit); });
    });
    const browserURL = `http://127.0.0.1:${this.port}`;
    const end = Date.now() + 30000;
    for (;;) {
      if (this.exit) throw new Error(`the program ended before it could be reached: ${JSON.stringify(this.exit)}\n${this.stderrText}`);
      try {
        const response = await fetch(`${browserURL}/json/version`);
        if (response.ok) break;
      } catch { /* not listening yet */ }
      if (Date.now() > end) throw new Error(`no DevTools endpoint on ${browserURL}\n${this.stderrText}`);
      await sleep(100);
    }
    this.browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    for (const label of waitForWindows) await this.page(label);
  }

  stdout() { return this.stdoutText; }
  stderr() { return this.stderrText; }

  async waitForStderr(pattern, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      if (pattern.test(this.stderrText)) return;
      await sleep(50);
    }
    throw new Error(`standard error never matched ${pattern}:\n${this.stderrText}`);
  }

  // The page shown by the window `label`, found by what the page interface says about its window; waits until it
  // has loaded far enough to have the interface.
  async page(label, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      for (const page of await this.browser.pages()) {
        try {
          const found = await page.evaluate(() => window.__COMPANION__ && window.__COMPANION__.window.label);
          if (found === label) return page;
        } catch { /* navigating, or not a page of ours */ }
      }
      await sleep(100);
    }
    throw new Error(`no page of window ${label}`);
  }

  // A page by its address (a page that has no interface, or whose label is ambiguous).
  async pageByUrl(match, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      for (const page of await this.browser.pages()) {
        if (match instanceof RegExp ? match.test(page.url()) : page.url() === match) return page;
      }
      await sleep(100);
    }
    throw new Error(`no page at ${match}`);
  }

  async evaluate(label, fn, ...args) {
    return (await this.page(label)).evaluate(fn, ...args);
  }

  // X windows of the program, by title (xdotool). `visible` limits the search to mapped windows.
  async windows(title, { visible = true } = {}) {
    const args = ['search', ...(visible ? ['--onlyvisible'] : []), '--name', `^${title}$`];
    try {
      const { stdout } = await run('xdotool', args, { env: { ...process.env, DISPLAY: this.display.name } });
      return stdout.split('\n').filter(Boolean);
    } catch {
      return [];  // xdotool answers 1 when nothing matches
    }
  }

  async xdotool(...args) {
    return run('xdotool', args, { env: { ...process.env, DISPLAY: this.display.name } });
  }

  // What the program asked xdg-open to open, one address per line.
  async opened() {
    try {
      return (await readFile(join(this.home, 'xdg-open.log'), 'utf8')).split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // Ends the program with SIGTERM (as a session end would) and answers its exit.
  async stop({ signal = 'SIGTERM', timeoutMs = 20000 } = {}) {
    if (this.browser) {
      this.browser.disconnect();
      this.browser = null;
    }
    if (!this.exit && this.child) {
      this.child.kill(signal);
      const timer = timeout(timeoutMs, 'timeout');
      const outcome = await Promise.race([this.exited, timer.promise]);
      timer.cancel();
      if (outcome === 'timeout') {
        this.child.kill('SIGKILL');
        await this.exited;
        throw new Error(`the program did not end within ${timeoutMs} ms of ${signal}`);
      }
    }
    return this.exit;
  }

  // Stops the program and starts it again with the same home.
  async restart(waitForWindows = LABELS) {
    await this.stop();
    await this.launch(waitForWindows);
  }

  async removeHome() {
    await rm(this.home, { recursive: true, force: true });
  }
}
