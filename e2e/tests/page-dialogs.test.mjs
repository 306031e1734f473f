// A page's own dialog (alert, confirm, prompt: a top-level window of its own under X) is part of its window: the
// map window stays open while its page asks something, and gets the focus back when the dialog closes. Leaving
// the dialog for another window still counts as the map window losing the focus.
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
// Dialog titles name the kind of dialog ("JavaScript Prompt - ..."); the map window's own title does not.
const DIALOG = /prompt|alert|confirm/i;

let display;
let app;
let map;
let standin;
let gameWindow;


async function startStandin() {
  for (let attempt = 1; ; attempt += 1) {
    const child = spawn(standinBin, ['--size', '1280x720', '--position', '200,150'], {
      env: { ...process.env, DISPLAY: display.name },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    try {
      const id = await waitFor(() => /window (0x[0-9a-f]+)/i.exec(out)?.[1], 'the stand-in game window', 5000);
      return { child, id: String(parseInt(id, 16)) };
    } catch (error) {
      child.kill('SIGTERM');
      if (attempt === 3) throw error;
    }
  }
}

const activeWindow = async () => (await app.xdotool('getactivewindow')).stdout.trim();
const mapWindows = () => app.windows(MAP_TITLE);
const mapShown = async () => (await mapWindows()).length > 0;
const lastGameState = () => map.evaluate(() => window.__lastGame ?? null);
const windowName = async (id) => (await app.xdotool('getwindowname', id)).stdout.trim();

// The visible dialog window, found as the active window whose title names a dialog.
async function activeDialog() {
  const id = await activeWindow();
  if (!id || id === gameWindow) return null;
  return DIALOG.test(await windowName(id).catch(() => '')) ? id : null;
}

async function pressKey(name) {
  await app.xdotool('keydown', name);
  await sleep(60);
  await app.xdotool('keyup', name);
}

async function openMap() {
  await app.xdotool('windowactivate', '--sync', gameWindow);
  await waitFor(async () => (await lastGameState())?.focused === true, 'the game to be reported focused');
  await pressKey('m');
  await waitFor(mapShown, 'the map window to show');
  await waitFor(async () => (await map.evaluate(() => document.querySelector('.map-page')?.dataset.state)) === 'open', 'the page to open');
  const [mapId] = await mapWindows();
  await waitFor(async () => (await activeWindow()) === mapId, 'the map window to take the focus');
  return mapId;
}

// Opens a dialog of `kind` in the map page from a timer, so that the evaluation returns before the dialog blocks
// the page (the page's policy allows no eval: the dialog is called by name).
async function startInPage(kind, text) {
  await map.evaluate((k, t) => {
    window.__dialogAnswer = undefined;
    window.__blurs = 0;
    if (!window.__countsBlurs) {
      window.__countsBlurs = true;
      window.addEventListener('blur', () => { window.__blurs += 1; });
    }
    setTimeout(() => {
      const answer = window[k](t);
      window.__dialogAnswer = k === 'alert' ? 'done' : answer;
    }, 0);
  }, kind, text);
}

async function closeMap() {
  if (!(await mapShown())) return;
  await pressKey('Escape');
  await waitFor(async () => !(await mapShown()), 'the map window to hide');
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
    await app.removeHome();
  }
  standin?.child.kill('SIGTERM');
  if (display) await display.stop();
});

test('a prompt from the map page keeps the map open, answers what was typed, and hands the focus back', async () => {
  const mapId = await openMap();
  await startInPage('prompt', 'Name this waypoint');
  const dialog = await waitFor(activeDialog, 'the prompt to take the focus');
  await sleep(700);  // longer than the toolkit waits before it calls the focus gone
  assert.equal(await mapShown(), true, 'the map stays open while its prompt has the focus');

  await app.xdotool('type', '--delay', '40', 'ok 1');
  await app.xdotool('key', 'Return');
  await waitFor(async () => !(await app.windows(await windowName(dialog).catch(() => 'gone'))).includes(dialog), 'the prompt to close');
  await waitFor(async () => (await activeWindow()) === mapId, 'the focus to come back to the map window');
  assert.equal(await map.evaluate(() => window.__dialogAnswer), 'ok 1');
  await sleep(500);
  assert.equal(await map.evaluate(() => window.__blurs), 0, 'the page saw no blur');
  assert.equal(await mapShown(), true, 'the map is still open after the prompt');
  assert.equal(await map.evaluate(() => document.querySelector('.map-page')?.dataset.state), 'open');
  await closeMap();
});

test('an alert answered with Return keeps the map open', async () => {
  const mapId = await openMap();
  await startInPage('alert', 'Waypoint saved');
  await waitFor(activeDialog, 'the alert to take the focus');
  await sleep(700);
  assert.equal(await mapShown(), true);
  await app.xdotool('key', 'Return');
  await waitFor(async () => (await activeWindow()) === mapId, 'the focus to come back to the map window');
  assert.equal(await map.evaluate(() => window.__dialogAnswer), 'done');
  assert.equal(await mapShown(), true);
  await closeMap();
});

test('leaving the dialog for the game still closes the map, and the page sees the blur', async () => {
  await openMap();
  await startInPage('confirm', 'Remove this waypoint?');
  const dialog = await waitFor(activeDialog, 'the confirmation to take the focus');
  await app.xdotool('windowactivate', gameWindow);
  await waitFor(async () => !(await mapShown()), 'the map window to hide', 5000);
  // The question is still open; answering it later is harmless and brings nothing back.
  await app.xdotool('windowactivate', '--sync', dialog).catch(() => {});
  await app.xdotool('key', 'Return');
  await waitFor(async () => (await map.evaluate(() => window.__dialogAnswer)) === true, 'the confirmation to be answered');
  assert.ok((await map.evaluate(() => window.__blurs)) >= 1, 'the page saw the blur');
  await waitFor(async () => (await map.evaluate(() => document.querySelector('.map-page')?.dataset.state)) === 'closed', 'the page to close its map');
  await sleep(500);
  assert.equal(await mapShown(), false);
});
