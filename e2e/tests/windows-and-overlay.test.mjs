// Window events, the second launch and start at login, and the voice overlay and map window over the stand-in game:
// placement on the game's client area, the focus and connection-lease rules, the map commands and the focus hand-back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile, realpath, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { Display } from '../harness/display.mjs';
import { Companion, LABELS, program } from '../harness/companion.mjs';
import { Game, activeWindow, geometry, stackingPlaces, waitUntil, windowStates } from '../harness/desktop.mjs';

const IDENTIFIER = 'zov.erivediziziva.vired';
const MAIN = 'Morrin Halvane Voice';
const OVERLAY = 'Morrin Halvane Voice Overlay';
const MAP = 'Morrin Halvane Map';

let display;
let app;
let game;

before(async () => {
  display = await Display.start();
  app = await Companion.start({ display });
  game = await Game.start(display, { size: '800x600', position: '200,150' });
  // Every page keeps what it hears of the game state, the map state and the forced mute.
  for (const label of LABELS) {
    await app.evaluate(label, async () => {
      const c = window.__COMPANION__;
      window.__heard = { game: null, fakeSeen: false, afterFake: 0, map: [], mute: [] };
      await c.listen('game://state', (e) => {
        window.__heard.game = e.payload;
        if (e.payload && e.payload.rect && e.payload.rect.width === 641) window.__heard.fakeSeen = true;
        else if (window.__heard.fakeSeen) window.__heard.afterFake += 1;
      });
      await c.listen('map://state', (e) => window.__heard.map.push(e.payload));
      await c.listen('ptt://force-mute', (e) => window.__heard.mute.push(e.payload));
    });
  }
});

after(async () => {
  if (game) await game.stop();
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (display) await display.stop();
});

// Runs `invoke` in the page of `label` and answers {ok, value} or {ok: false, error}.
function invoke(label, command, args) {
  return app.evaluate(label, async (command, args) => {
    try {
      return { ok: true, value: await window.__COMPANION__.invoke(command, args) };
    } catch (error) {
      return { ok: false, error };
    }
  }, command, args);
}

const heard = (label) => app.evaluate(label, () => window.__heard);

// The website sends the lease; here a page stands in for it (an embedded page's emit reaches native listeners).
const lease = (payload) => app.evaluate('main', (p) => window.__COMPANION__.emit('overlay://connection-state', p), payload);

async function visibleWindow(title) {
  const found = await app.windows(title);
  return found.length === 1 ? Number(found[0]) : null;
}

async function waitShown(title) {
  return waitUntil(() => visibleWindow(title), `${title} shown`);
}

async function waitHidden(title) {
  await waitUntil(async () => (await app.windows(title)).length === 0, `${title} hidden`);
}

async function waitGame({ focused }) {
  await waitUntil(async () => {
    const state = (await heard('main')).game;
    return state && state.running === true && state.focused === focused;
  }, `a game state report with focused ${focused}`);
}

// Waits until the overlay is shown exactly over the game's client area; answers the overlay's window id.
async function waitOverlayOverGame() {
  let last;
  return waitUntil(async () => {
    const overlay = await visibleWindow(OVERLAY);
    if (!overlay) return null;
    const [over, under] = [await geometry(display, overlay), await game.geometry()];
    last = { over, under };
    const same = ['x', 'y', 'width', 'height'].every((key) => over[key] === under[key]);
    return same ? overlay : null;
  }, 'the overlay over the game\'s client area', { timeoutMs: 10000 }).catch(async (error) => {
    // What the program last said of the overlay and of the game tells a hidden overlay from a misplaced one.
    const status = app.stderr().match(/^\[overlay\] .*$/gm)?.at(-1) ?? 'no "[overlay]" line';
    const state = await heard('main').then((h) => h.game, () => 'unknown');
    throw new Error(`${error.message}: ${JSON.stringify(last)}; ${status}; last game state ${JSON.stringify(state)}`);
  });
}

async function focusMain() {
  const id = await waitShown(MAIN);
  await app.xdotool('windowactivate', '--sync', String(id));
  await waitUntil(async () => (await activeWindow(display)) === id, '"main" active');
  return id;
}

test('closing "main" hides it, keeps the program running, and every page hears "ptt://force-mute" with null', async () => {
  const id = await focusMain();
  await app.xdotool('key', '--window', String(id), 'alt+F4');
  await waitHidden(MAIN);
  await waitUntil(async () => (await heard('main')).mute.length === 1, 'the forced mute');
  for (const label of LABELS) assert.deepEqual((await heard(label)).mute, [null], label);
  assert.equal(app.exit, null, 'still running');
  assert.equal((await app.windows(MAIN, { visible: false })).length >= 1, true, '"main" still exists');
});

test('a second launch brings the hidden "main" back with the focus and ends with code 0', async () => {
  await waitHidden(MAIN);
  const windowsBefore = (await app.windows(MAP, { visible: false })).length;
  const second = spawn(program, ['--debug'], { env: app.environment(), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  second.stdout.on('data', (chunk) => { output += chunk; });
  second.stderr.on('data', (chunk) => { output += chunk; });
  const exit = await new Promise((resolve) => second.on('exit', (code, signal) => resolve({ code, signal })));
  assert.deepEqual(exit, { code: 0, signal: null }, output);
  const id = await waitShown(MAIN);
  await waitUntil(async () => (await activeWindow(display)) === id, '"main" active');
  assert.equal((await app.windows(MAP, { visible: false })).length, windowsBefore, 'the second process made no window');
  assert.doesNotMatch(output, /declared window/, 'the second process ran no setup (its "--debug" has no effect)');
  assert.equal(app.exit, null, 'the first instance runs on');
});

test('autostart_set writes and removes the XDG autostart entry, and autostart_get follows it', async () => {
  const entry = join(app.home, '.config', 'autostart', `${IDENTIFIER}.desktop`);
  const exists = () => stat(entry).then(() => true, () => false);
  assert.deepEqual(await invoke('main', 'autostart_get'), { ok: true, value: false });
  assert.equal(await exists(), false);

  assert.deepEqual(await invoke('main', 'autostart_set', { enabled: true }), { ok: true, value: null });
  const text = await readFile(entry, 'utf8');
  const lines = text.split('\n');
  assert.equal(lines[0], '[Desktop Entry]');
  assert.ok(lines.includes('Type=Application'), text);
  assert.ok(lines.includes(`Exec="${await realpath(program)}" --autostart`), text);
  assert.deepEqual(await invoke('main', 'autostart_get'), { ok: true, value: true });
  assert.deepEqual(await invoke('main', 'autostart_set', { enabled: true }), { ok: true, value: null }, 'again: no error');

  assert.deepEqual(await invoke('main', 'autostart_set', { enabled: false }), { ok: true, value: null });
  assert.equal(await exists(), false);
  assert.deepEqual(await invoke('main', 'autostart_get'), { ok: true, value: false });
  const again = await invoke('main', 'autostart_set', { enabled: false });
  assert.equal(again.ok, false);
  assert.match(again.error, / \(os error 2\)$/);
});

test('every page receives "game://state" with its members in their fixed order: running, focused, rect; x, y, width, height', async () => {
  await game.activate();
  await waitGame({ focused: true });
  for (const label of LABELS) {
    const text = await app.evaluate(label, () => JSON.stringify(window.__heard.game));
    assert.match(text, /^\{"running":true,"focused":true,"rect":\{"x":-?\d+,"y":-?\d+,"width":\d+,"height":\d+\}\}$/, label);
  }
});

test('with the game focused and a lease, "voice-overlay" covers exactly the game\'s client area and follows a move and a resize', async () => {
  await game.activate();
  await waitGame({ focused: true });
  await lease({ valid: true, leaseDurationMs: 30000 });
  const overlay = await waitOverlayOverGame();
  await app.waitForStderr(/^\[overlay\] Overlay: visible$/m);
  assert.equal(await activeWindow(display), Number(game.id), 'the game keeps the focus');
  assert.ok((await windowStates(display, overlay)).includes('_NET_WM_STATE_SKIP_TASKBAR'), 'not in the task bar');
  // Click-through and non-activating: the pointer over the overlay is over the game, and a click leaves the focus.
  const over = await geometry(display, overlay);
  await app.xdotool('mousemove', String(over.x + 300), String(over.y + 200));
  const { stdout: pointer } = await app.xdotool('getmouselocation');
  const under = Number(/window:(\d+)/.exec(pointer)[1]);  // the top-level window under the pointer
  const [underPlace, gamePlace] = await stackingPlaces(display, [under, game.id]);
  assert.equal(underPlace, gamePlace, `the game's window is under the pointer, not the overlay: ${pointer}`);
  await app.xdotool('click', '1');
  await waitUntil(async () => (await activeWindow(display)) === Number(game.id), 'the game still active');
  assert.equal(await visibleWindow(OVERLAY), overlay);

  await game.move(420, 260);
  await waitUntil(async () => (await game.geometry()).x !== 200, 'the game moved');
  await waitOverlayOverGame();
  await game.resize(1024, 640);
  await waitUntil(async () => (await game.geometry()).width === 1024, 'the game resized');
  const id = await waitOverlayOverGame();
  const placed = await geometry(display, id);
  assert.deepEqual([placed.width, placed.height], [1024, 640]);
});

test('the overlay hides while the game does not have the focus and shows again when it gets it back', async () => {
  await lease({ valid: true, leaseDurationMs: 30000 });
  await waitOverlayOverGame();
  await focusMain();
  await waitHidden(OVERLAY);
  await app.waitForStderr(/^\[overlay\] Overlay: hidden \(game not focused and map not open\)$/m);
  await game.activate();
  await waitOverlayOverGame();
});

test('the overlay hides when the lease ends, and when a lease runs out unrenewed', async () => {
  await game.activate();
  await lease({ valid: true, leaseDurationMs: 30000 });
  await waitOverlayOverGame();
  await lease({ valid: false });
  await waitHidden(OVERLAY);
  await app.waitForStderr(/^\[overlay\] Overlay: hidden \(no active connection lease\)$/m);

  const granted = Date.now();
  await lease({ valid: true, leaseDurationMs: 2000 });
  await waitOverlayOverGame();
  await waitUntil(async () => (await app.windows(OVERLAY)).length === 0, 'the lease to run out', { timeoutMs: 30000, intervalMs: 50 });
  assert.ok(Date.now() - granted >= 1900, `hidden after ${Date.now() - granted} ms, not before the lease ran out`);

  // A payload other than the exact valid form ends the lease too.
  await lease({ valid: true, leaseDurationMs: 30000 });
  await waitOverlayOverGame();
  await lease({ valid: true, leaseDurationMs: 30001 });
  await waitHidden(OVERLAY);
});

test('open_map_window is refused unless the game has the focus; over the focused game it opens "map-window", and restore_game_focus gives the focus back', async () => {
  await focusMain();
  await waitGame({ focused: false });
  assert.deepEqual(await invoke('map-window', 'open_map_window'), { ok: false, error: 'MAP_OPEN_REFUSED_GAME_NOT_FOCUSED' });
  assert.equal(await visibleWindow(MAP), null);

  await game.activate();
  await waitGame({ focused: true });
  await lease({ valid: true, leaseDurationMs: 30000 });
  const overlay = await waitOverlayOverGame();
  const mapBefore = (await heard('map-window')).map.length;
  assert.deepEqual(await invoke('map-window', 'open_map_window'), { ok: true, value: null });
  const map = await waitShown(MAP);
  await waitUntil(async () => (await activeWindow(display)) === map, 'the map window active');
  await waitUntil(async () => (await heard('map-window')).map.length === mapBefore + 1, '"map://state"');
  assert.deepEqual((await heard('map-window')).map.slice(mapBefore), [{ open: true }]);
  assert.deepEqual((await heard('main')).map.slice(mapBefore), [{ open: true }], 'every page hears it');

  // The map open keeps the overlay up while the game has lost the focus to the map, above the map window.
  await waitGame({ focused: false });
  assert.equal(await visibleWindow(OVERLAY), overlay);
  const [overlayPlace, mapPlace] = await stackingPlaces(display, [overlay, map]);
  assert.ok(overlayPlace < mapPlace, `the overlay above the map: ${overlayPlace} < ${mapPlace}`);

  assert.deepEqual(await invoke('map-window', 'restore_game_focus'), { ok: true, value: null });
  await waitUntil(async () => (await activeWindow(display)) === Number(game.id), 'the game active again');
  // The map window lost the focus: it hides and reports itself closed; the overlay stays over the game.
  await waitHidden(MAP);
  await waitUntil(async () => (await heard('map-window')).map.length === mapBefore + 2, 'the map closed');
  assert.deepEqual((await heard('map-window')).map.slice(mapBefore), [{ open: true }, { open: false }]);
  await waitOverlayOverGame();
  assert.deepEqual(await invoke('map-window', 'restore_game_focus'), { ok: true, value: null }, 'a second hand-back does nothing');
});

test('the game\'s end hides the overlay; a "game://state" sent by a page does not count as the game', async () => {
  await game.activate();
  await lease({ valid: true, leaseDurationMs: 30000 });
  await waitOverlayOverGame();
  await game.stop();
  await waitHidden(OVERLAY);
  await app.waitForStderr(/^\[overlay\] Overlay: hidden \(game not running, game window geometry unavailable, game not focused and map not open\)$/m);

  await lease({ valid: true, leaseDurationMs: 30000 });
  const mark = app.stderr().length;
  await app.evaluate('main', () => window.__COMPANION__.emit('game://state',
    { running: true, focused: true, rect: { x: 10, y: 10, width: 641, height: 480 } }));
  await waitUntil(async () => (await heard('main')).afterFake >= 2, 'two of the watcher\'s reports after the page\'s');
  // Taken as the game, that report would have made every condition hold and the status line say so.
  assert.doesNotMatch(app.stderr().slice(mark), /^\[overlay\] Overlay: visible$/m);
  assert.equal(await visibleWindow(OVERLAY), null);
  assert.deepEqual(await invoke('map-window', 'open_map_window'), { ok: false, error: 'MAP_OPEN_REFUSED_GAME_NOT_FOCUSED' });
});
