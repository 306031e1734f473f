// An X display for the program under test: a private Xvfb with openbox on a free display number, or the caller's
// own $DISPLAY when E2E_USE_DISPLAY=1.
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { track } from './children.mjs';
import { waitFor } from './wait.mjs';

const run = promisify(execFile);

// Whether a window manager runs on the display: the root names its check window (_NET_SUPPORTING_WM_CHECK).
async function windowManagerRuns(name) {
  try {
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: name } });
    return /window id # 0x[0-9a-f]+/i.test(stdout);
  } catch {
    return false;
  }
}

function displayFree(number) {
  return !existsSync(`/tmp/.X11-unix/X${number}`) && !existsSync(`/tmp/.X${number}-lock`);
}

export class Display {
  constructor(name, processes) {
    this.name = name;
    this.processes = processes;
  }

  // `screen`: the screen's size, for tests that need a game window larger than the usual 1920 x 1080.
  static async start({ screen = '1920x1080' } = {}) {
    if (process.env.E2E_USE_DISPLAY === '1' && process.env.DISPLAY) return new Display(process.env.DISPLAY, []);
    let number = 200 + Math.floor(Math.random() * 500);
    while (!displayFree(number)) number += 1;
    const name = `:${number}`;
    const xvfb = track(spawn('Xvfb', [name, '-screen', '0', `${screen}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' }));
    let failed = null;
    xvfb.on('exit', (code) => { failed = `Xvfb ${name} ended with ${code}`; });
    await waitFor(() => failed !== null || existsSync(`/tmp/.X11-unix/X${number}`), `Xvfb on ${name}`);
    if (failed) throw new Error(failed);
    const openbox = track(spawn('openbox', [], { stdio: 'ignore', env: { ...process.env, DISPLAY: name } }));
    const display = new Display(name, [openbox, xvfb]);
    // openbox takes the screen before the first window maps: it then names itself on the root window.
    await waitFor(() => windowManagerRuns(name), `openbox on ${name}`, 30000);
    return display;
  }

  // Ends openbox, then the X server; one that does not end within 3 s of SIGTERM gets SIGKILL.
  async stop() {
    for (const child of this.processes) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((resolve) => child.once('exit', () => resolve(true)));
      child.kill('SIGTERM');
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(() => resolve(false), 3000); });
      const inTime = await Promise.race([ended, late]);
      clearTimeout(timer);
      if (!inTime) {
        child.kill('SIGKILL');
        await ended;
      }
    }
  }
}
