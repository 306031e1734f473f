// A page's own dialog (alert, confirm, prompt: a top-level window of its own under X) is part of its window: the
// map window stays open while its page asks something, and gets the focus back when the dialog closes. Leaving
// the dialog for another window still counts as the map window losing the focus.
//
// Environment: COMPANION_BIN (the program), STANDIN_BIN (the stand-in game; default beside the program's build).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from '../harness/wait.mjs';
import { startMapOverGame } from '../harness/map-over-game.mjs';

// Dialog titles name the kind of dialog ("JavaScript Prompt - ..."); the map window's own title does not.
const DIALOG = /prompt|alert|confirm/i;

let session;
let app;
let map;
let gameWindow;

const activeWindow = () => session.activeWindow();
const mapWindows = () => session.mapWindows();
const mapShown = () => session.mapShown();
const pressKey = (name) => session.pressKey(name);
const windowName = async (id) => (await app.xdotool('getwindowname', id)).stdout.trim();

// The visible dialog window, found as the active window whose title names a dialog.
async function activeDialog() {
  const id = await activeWindow();
  if (!id || id === gameWindow) return null;
  return DIALOG.test(await windowName(id).catch(() => '')) ? id : null;
}

async function openMap() {
  await session.focusGame();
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
  session = await startMapOverGame();
  ({ app, map, gameWindow } = session);
});

after(() => session?.stop());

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

test('while the map page asks something, the other pages go on running', async () => {
  // A dialog holds its own page's script until it is answered; the main page (voice, push-to-talk) and the
  // display must not wait with it, so the map's page never shares its script thread with theirs.
  const others = [await app.page('main'), await app.page('voice-overlay')];
  for (const page of others) {
    await page.evaluate(() => {
      clearInterval(window.__beat);
      window.__longestPause = 0;
      let last = Date.now();
      window.__beat = setInterval(() => {
        const now = Date.now();
        window.__longestPause = Math.max(window.__longestPause, now - last);
        last = now;
      }, 100);
    });
  }
  const mapId = await openMap();
  await startInPage('prompt', 'Name this waypoint');
  await waitFor(activeDialog, 'the prompt to take the focus');
  await sleep(2000);
  await app.xdotool('key', 'Return');
  await waitFor(async () => (await activeWindow()) === mapId, 'the focus to come back to the map window');
  await sleep(300);
  for (const page of others) {
    const pause = await page.evaluate(() => {
      clearInterval(window.__beat);
      return window.__longestPause;
    });
    assert.ok(pause < 1000, `a page stood still for ${pause} ms while the map's prompt was open`);
  }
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
