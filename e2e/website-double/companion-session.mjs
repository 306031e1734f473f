// The program under test with a private Secret Service, for the tests of the main page: each start gets its own
// D-Bus session bus with an unlocked, empty-password keyring in the program's private home (never the user's
// keyring), handed to the program through the harness's `env`. The bus and keyring live until endSessionBuses(home)
// (or the end of the test file's process), so a restart of the program finds the same keyring.
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { Companion as HarnessCompanion, makeHome, program } from '../harness/companion.mjs';
import { Display } from '../harness/display.mjs';
import { waitFor as waitForValue } from '../harness/wait.mjs';
import { startWebsiteDouble } from './server.mjs';

export { Display };
export const realProgram = program;
export const programMissing = existsSync(realProgram) ? false : `no program at ${realProgram} (build it first)`;
export const standinProgram =
  process.env.STANDIN_BIN || join(dirname(program), 'src', 'game_window', 'vizizoderazozer-standin');

const run = promisify(execFile);

// The bus and keyring processes of each home, while they run; all of them end with the test file's process at the
// latest.
const helpers = new Map();
process.on('exit', () => {
  for (const home of helpers.keys()) endSessionBuses(home);
});

function startHelper(home, command, args, options) {
  const child = spawn(command, args, options);
  if (!helpers.has(home)) helpers.set(home, new Set());
  helpers.get(home).add(child);
  child.once('exit', () => helpers.get(home)?.delete(child));
  child.unref();  // a forgotten helper must not keep the test file running
  return child;
}

/** Starts a session bus and an unlocked keyring for `home`; answers the bus address. */
export async function startSessionBus(home) {
  endSessionBuses(home);  // a bus left from an earlier start with this home
  const env = { ...process.env, ...HarnessCompanion.homeEnvironment(home) };
  delete env.DISPLAY;  // no keyring prompt can appear
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const bus = startHelper(home, 'dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('dbus-daemon printed no address')), 10000);
    bus.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) {
        clearTimeout(timer);
        bus.stdout.destroy();
        resolve(out.split('\n')[0].trim());
      }
    });
    bus.once('exit', (code) => { clearTimeout(timer); reject(new Error(`dbus-daemon ended with ${code}`)); });
  });
  const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = startHelper(home, 'gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: busEnv,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('\n');  // the empty password
  for (let i = 0; i < 100; i += 1) {
    try {
      const { stdout } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env: busEnv });
      if (/boolean true/.test(stdout)) break;
    } catch { /* the bus is starting */ }
    await sleep(50);
  }
  return address;
}

/** The harness's program start, with a private session bus and keyring in the program's home. */
export const Companion = {
  async start(options = {}) {
    const home = options.home || (await makeHome());
    const address = await startSessionBus(home);
    try {
      return await HarnessCompanion.start({ ...options, home, env: { ...options.env, DBUS_SESSION_BUS_ADDRESS: address } });
    } catch (error) {
      endSessionBuses(home);
      throw error;
    }
  },
};

/** Ends the session bus and keyring daemon started for a home. */
export function endSessionBuses(home) {
  for (const child of helpers.get(home) ?? []) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
  helpers.delete(home);
}

/** Waits until `check` answers something truthy, and answers it. */
export const waitFor = (check, what, timeoutMs = 30000) => waitForValue(check, what, timeoutMs, 100);

/** Whether nothing listens on loopback port 3000, where the website double must run. */
export async function port3000Free() {
  try {
    await fetch('http://127.0.0.1:3000/', { signal: AbortSignal.timeout(1000) });
    return false;
  } catch {
    return true;
  }
}

// Stand-in games still running end with the test file's process at the latest.
const startedGames = new Set();
process.on('exit', () => {
  for (const child of startedGames) child.kill('SIGTERM');
});

/** The stand-in game client on the display; answers a function that ends it. */
export async function startGameStandin(display) {
  const child = spawn(standinProgram, ['--size', '800x600', '--position', '100,100'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  startedGames.add(child);
  child.once('exit', () => startedGames.delete(child));
  let timer;
  try {
    await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (c) => {
        out += c;
        if (out.includes('window 0x')) resolve();
      });
      child.on('error', reject);
      timer = setTimeout(() => reject(new Error('the game stand-in showed no window')), 10000);
    });
  } catch (error) {
    child.kill('SIGTERM');
    throw error;
  } finally {
    clearTimeout(timer);
  }
  return () => child.kill('SIGTERM');
}

/** The "browser" that the program asked to open an address: follows the website's redirect to the callback. */
export async function openLikeBrowser(address) {
  const response = await fetch(address, { redirect: 'follow' });
  return { status: response.status, text: await response.text() };
}

/**
 * The offline companion beside a running website double: the double serves everything but its probe never
 * answers, so "main" stays the offline companion. Answers { display, app, site, stop }.
 */
export async function startOfflineCompanionWithDouble() {
  const display = await Display.start();
  const site = await startWebsiteDouble();
  site.script('probe', [{ drop: true }], { repeat: true });
  const app = await Companion.start({ display });
  return {
    display,
    app,
    site,
    async stop() {
      await app.stop().catch(() => {});
      endSessionBuses(app.home);
      await app.removeHome();
      await site.close();
      await display.stop();
    },
  };
}
