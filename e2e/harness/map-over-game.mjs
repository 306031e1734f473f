// The real program started as at login ("main" stays hidden and never takes the focus) beside the stand-in game,
// with the map page recording every "game://state": the common ground of the map window's tests.
//
// Environment: COMPANION_BIN (the program), STANDIN_BIN (the stand-in game; default beside the program's build).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from './display.mjs';
import { Companion, program } from './companion.mjs';
import { waitFor } from './wait.mjs';

export const MAP_TITLE = 'Morrin Halvane Map';
const standinBin = process.env.STANDIN_BIN || join(dirname(program), 'src', 'game_window', 'vizizoderazozer-standin');

// The stand-in waits until its window is mapped. The display comes with its window manager running, so the map
// request is not lost; a stand-in that still shows nothing within 20 s is started again.
async function startStandin(display) {
  for (let attempt = 1; ; attempt += 1) {
    const child = spawn(standinBin, ['--size', '1280x720', '--position', '200,150'], {
      env: { ...process.env, DISPLAY: display.name },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    try {
      const id = await waitFor(() => /window (0x[0-9a-f]+)/i.exec(out)?.[1], 'the stand-in game window', 20000);
      return { child, id: String(parseInt(id, 16)) };
    } catch (error) {
      child.kill('SIGTERM');
      if (attempt === 3) throw error;
    }
  }
}

export async function startMapOverGame() {
  if (!existsSync(program)) throw new Error(`no program at ${program} (build it first, or set COMPANION_BIN)`);
  if (!existsSync(standinBin)) throw new Error(`no stand-in game at ${standinBin} (set STANDIN_BIN)`);
  const display = await Display.start();
  const standin = await startStandin(display);
  const app = await Companion.start({ display, args: ['--autostart'], waitForWindows: ['map-window'] });
  const map = await app.page('map-window');
  await map.evaluate(async () => {
    await window.__COMPANION__.listen('game://state', (e) => { window.__lastGame = e.payload; });
  });
  const session = {
    display,
    app,
    map,
    gameWindow: standin.id,
    activeWindow: async () => (await app.xdotool('getactivewindow')).stdout.trim(),
    mapWindows: () => app.windows(MAP_TITLE),
    mapShown: async () => (await app.windows(MAP_TITLE)).length > 0,
    lastGameState: () => map.evaluate(() => window.__lastGame ?? null),
    async focusGame() {
      await app.xdotool('windowactivate', '--sync', standin.id);
      await waitFor(async () => (await session.lastGameState())?.focused === true, 'the game to be reported focused');
    },
    async pressKey(name) {
      await app.xdotool('keydown', name);
      await sleep(60);
      await app.xdotool('keyup', name);
    },
    // Ends the stand-in game (the session has no game after this) and waits until the map page hears of it.
    async quitGame() {
      standin.child.kill('SIGTERM');
      await waitFor(async () => (await session.lastGameState())?.running === false, 'the game to be reported gone');
    },
    async stop() {
      await app.stop().catch(() => {});
      await app.removeHome?.();
      standin.child.kill('SIGTERM');
      await display.stop();
    },
  };
  await waitFor(async () => (await session.lastGameState())?.running === true, 'the game to be seen');
  return session;
}
