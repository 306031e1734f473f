// The map window in the real program, over the stand-in game window: the map key (M, given with xdotool) over
// the focused game opens "map-window" squared on the monitor, a second press or Esc closes it, and the focus goes
// back to the game.
//
// Environment: COMPANION_BIN (the program), STANDIN_BIN (the stand-in game; default beside the program's build).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion, program } from '../harness/companion.mjs';
import { waitFor } from '../harness/wait.mjs';

const standinBin = process.env.STANDIN_BIN || join(dirname(program), 'src', 'game_window', 'vizizoderazozer-standin');
const MAP_TITLE = 'Morrin Halvane Map';

let display;
let app;
let map;
let standin;
let gameWindow;


function spawnStandin() {
  const child = spawn(standinBin, ['--size', '1280x720', '--position', '200,150'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  return { child, window: () => /window (0x[0-9a-f]+)/i.exec(out)?.[1] };
}

// The stand-in waits until its window is mapped; a window manager that is still starting can swallow that first
// map request, so a stand-in that shows nothing within a few seconds is started again.
async function startStandin() {
  for (let attempt = 1; ; attempt += 1) {
    const standin = spawnStandin();
    try {
      const id = await waitFor(standin.window, 'the stand-in game window', 5000);
      return { child: standin.child, id: String(parseInt(id, 16)) };
    } catch (error) {
      standin.child.kill('SIGTERM');
      if (attempt === 3) throw error;
    }
  }
}

const activeWindow = async () => (await app.xdotool('getactivewindow')).stdout.trim();
const mapShown = async () => (await app.windows(MAP_TITLE)).length > 0;
const lastGameState = () => map.evaluate(() => window.__lastGame ?? null);

async function focusGame() {
  await app.xdotool('windowactivate', '--sync', gameWindow);
  await waitFor(async () => (await lastGameState())?.focused === true, 'the game to be reported focused');
}

async function pressKey(name) {
  await app.xdotool('keydown', name);
  await sleep(60);
  await app.xdotool('keyup', name);
}

async function mapGeometry() {
  const [id] = await app.windows(MAP_TITLE);
  const { stdout } = await app.xdotool('getwindowgeometry', '--shell', id);
  return Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}

before(async () => {
  if (!existsSync(program)) throw new Error(`no program at ${program} (build it first, or set COMPANION_BIN)`);
  if (!existsSync(standinBin)) throw new Error(`no stand-in game at ${standinBin} (set STANDIN_BIN)`);
  display = await Display.start();
  standin = await startStandin();
  gameWindow = standin.id;
  // Started as at login, so that "main" stays hidden and never takes the focus from the game.
  app = await Companion.start({ display, args: ['--autostart'], waitForWindows: ['map-window'] });
  map = await app.page('map-window');
  await map.evaluate(async () => {
    await window.__COMPANION__.listen('game://state', (e) => { window.__lastGame = e.payload; });
  });
  await waitFor(async () => (await lastGameState())?.running === true, 'the game to be seen');
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome?.();
  }
  standin?.child.kill('SIGTERM');
  if (display) await display.stop();
});

test('the map key over the focused game opens the map squared on the monitor; a second press closes it and hands the focus back', async () => {
  await focusGame();
  assert.equal(await mapShown(), false);
  await pressKey('m');
  await waitFor(mapShown, 'the map window to show');
  await waitFor(async () => (await map.evaluate(() => document.querySelector('.map-page')?.dataset.state)) === 'open', 'the page to open');
  // 95 % of the 1080 px side of the 1920 x 1080 screen, centred.
  const g = await waitFor(async () => {
    const geometry = await mapGeometry();
    return geometry.WIDTH === 1026 && geometry.HEIGHT === 1026 ? geometry : null;
  }, 'the map window to be squared');
  assert.deepEqual([g.X, g.Y, g.WIDTH, g.HEIGHT], [447, 27, 1026, 1026]);
  await waitFor(async () => (await activeWindow()) !== gameWindow, 'the map window to take the focus');

  await pressKey('m');
  await waitFor(async () => !(await mapShown()), 'the map window to hide');
  await waitFor(async () => (await activeWindow()) === gameWindow, 'the focus to return to the game');
});

test('Esc closes the map and hands the focus back to the game', async () => {
  await focusGame();
  await pressKey('m');
  await waitFor(mapShown, 'the map window to show');
  await waitFor(async () => (await activeWindow()) !== gameWindow, 'the map window to take the focus');
  await pressKey('Escape');
  await waitFor(async () => !(await mapShown()), 'the map window to hide');
  await waitFor(async () => (await activeWindow()) === gameWindow, 'the focus to return to the game');
});

test('the map key does nothing while another window has the focus', async () => {
  // The stand-in is minimised: whatever has the focus now, the game does not.
  await app.xdotool('windowminimize', gameWindow);
  await waitFor(async () => (await lastGameState())?.focused === false, 'the game to be reported unfocused');
  await pressKey('m');
  await sleep(800);
  assert.equal(await mapShown(), false);
  await app.xdotool('windowactivate', '--sync', gameWindow);
});
