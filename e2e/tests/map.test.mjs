// The map window in the real program, over the stand-in game window: the map key (M, given with xdotool) over
// the focused game opens "map-window" squared on the monitor, a second press or Esc closes it, and the focus goes
// back to the game.
//
// Environment: COMPANION_BIN (the program), STANDIN_BIN (the stand-in game; default beside the program's build).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { MAP_TITLE, startMapOverGame } from '../harness/map-over-game.mjs';
import { waitFor } from '../harness/wait.mjs';

let session;
let app;
let map;
let gameWindow;

const activeWindow = () => session.activeWindow();
const mapShown = () => session.mapShown();
const lastGameState = () => session.lastGameState();
const focusGame = () => session.focusGame();
const pressKey = (name) => session.pressKey(name);

async function mapGeometry() {
  const [id] = await app.windows(MAP_TITLE);
  const { stdout } = await app.xdotool('getwindowgeometry', '--shell', id);
  return Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}


before(async () => {
  session = await startMapOverGame();
  ({ app, map, gameWindow } = session);
});

after(() => session?.stop());

const mapState = () => map.evaluate(() => document.querySelector('.map-page')?.dataset.state);

/** How much of the map container the whole map fills along its limiting side (1 when fitted). */
const mapFill = () =>
  map.evaluate(() => {
    const image = document.querySelector('.leaflet-image-layer')?.getBoundingClientRect();
    const box = document.querySelector('.leaflet-container')?.getBoundingClientRect();
    if (!image || !box || box.width === 0) return 0;
    return Math.max(image.width / box.width, image.height / box.height);
  });

// First in this file: it has to be the first opening since the program started.
test('the first opening fits the whole map to the squared window', async () => {
  await focusGame();
  await pressKey('m');
  await waitFor(mapShown, 'the map window to show');
  await waitFor(async () => (await mapState()) === 'open', 'the page to open');
  await waitFor(async () => (await map.evaluate(() => window.innerWidth)) === 1026, 'the page at its square size');
  // The map settles once the window has its size: measured once it has (or after 10 s).
  const fill = await waitFor(async () => {
    const now = await mapFill();
    return now > 0.98 && now < 1.02 ? now : null;
  }, 'the map to fill its window').catch(() => mapFill());
  assert.ok(fill > 0.98 && fill < 1.02, `the whole map fills ${fill} of the window at the first opening`);
  await pressKey('Escape');
  await waitFor(async () => !(await mapShown()), 'the map window to hide');
  await waitFor(async () => (await activeWindow()) === gameWindow, 'the focus to return to the game');
});

test('the map key typed into the search field is text; Esc there leaves the field, the next Esc closes the map', async () => {
  await focusGame();
  await pressKey('m');
  await waitFor(mapShown, 'the map window to show');
  await waitFor(async () => (await mapState()) === 'open', 'the page to open');
  await waitFor(async () => (await activeWindow()) !== gameWindow, 'the map window to take the focus');
  await map.click('.filter-open');
  await map.click('.filter-search');
  await app.xdotool('type', '--delay', '60', 'Mossback');
  await waitFor(async () => (await map.$eval('.filter-search', (i) => i.value)) === 'Mossback', 'the search text typed');
  await sleep(300);
  assert.equal(await mapShown(), true, 'the map stays open while M is typed');
  assert.equal(await mapState(), 'open');

  await pressKey('Escape');
  await sleep(500);
  assert.equal(await mapShown(), true, 'Esc in the field only leaves it');
  assert.equal(await map.evaluate(() => document.activeElement?.classList.contains('filter-search') ?? false), false);
  await pressKey('Escape');
  await waitFor(async () => !(await mapShown()), 'the map window to hide');
  await waitFor(async () => (await activeWindow()) === gameWindow, 'the focus to return to the game');
});

test('F5 and Ctrl+R in the open map reach its page and reload nothing', async () => {
  await focusGame();
  await pressKey('m');
  await waitFor(async () => (await mapState()) === 'open', 'the page to open');
  await waitFor(async () => (await activeWindow()) !== gameWindow, 'the map window to take the focus');
  await map.evaluate(() => {
    window.__e2eDocument = true;
    window.__keys = [];
    addEventListener('keydown', (e) => window.__keys.push(`${e.ctrlKey ? 'ctrl+' : ''}${e.key}`), true);
  });
  for (const key of ['F5', 'ctrl+r']) await app.xdotool('key', '--clearmodifiers', key);
  await waitFor(() => map.evaluate(() => window.__keys.includes('F5') && window.__keys.includes('ctrl+r')), 'the map page hearing both keys');
  assert.equal(await map.evaluate(() => window.__e2eDocument), true, 'the map page was reloaded');
  assert.equal(await mapState(), 'open');
  await pressKey('Escape');
  await waitFor(async () => !(await mapShown()), 'the map window to hide');
  await waitFor(async () => (await activeWindow()) === gameWindow, 'the focus to return to the game');
});

test('naming a waypoint "Camp" in its dialog keeps the map open and saves the waypoint', async () => {
  await focusGame();
  await pressKey('m');
  await waitFor(mapShown, 'the map window to show');
  await waitFor(async () => (await mapState()) === 'open', 'the page to open');
  const [mapId] = await app.windows(MAP_TITLE);
  await waitFor(async () => (await activeWindow()) === mapId, 'the map window to take the focus');
  const g = await mapGeometry();
  await app.xdotool('mousemove', String(g.X + g.WIDTH / 2 + 60), String(g.Y + g.HEIGHT / 2 + 60));
  await app.xdotool('click', '3');
  // The question is asked in the page: the map window keeps the focus, the text field has the keys.
  await waitFor(() => map.evaluate(() => document.activeElement?.classList.contains('page-dialog-input') ?? false),
    'the waypoint-name question to take the keys');
  assert.equal(await activeWindow(), mapId);
  await app.xdotool('key', 'ctrl+a');
  await app.xdotool('type', '--delay', '60', 'Camp');
  await app.xdotool('key', 'Return');
  await waitFor(() => map.evaluate(() => !document.querySelector('dialog.page-dialog')), 'the question to close');
  assert.equal(await activeWindow(), mapId);
  await sleep(800);
  assert.equal(await mapShown(), true, 'the M of "Camp" did not close the map');
  assert.equal(await mapState(), 'open');
  const names = await map.evaluate(() => JSON.parse(localStorage.getItem('morrin-halvane:map-waypoints:v1') ?? '[]').map((w) => w.name));
  assert.ok(names.includes('Camp'), `stored: ${names}`);
  // Once the typed keys are sorted out, M closes the map again.
  await pressKey('m');
  await waitFor(async () => !(await mapShown()), 'the map window to hide');
  await waitFor(async () => (await activeWindow()) === gameWindow, 'the focus to return to the game');
});

test('Tab and Shift+Tab go round the map page\'s controls, the filters included, and never close the map', async () => {
  await focusGame();
  await pressKey('m');
  await waitFor(mapShown, 'the map window to show');
  await waitFor(async () => (await mapState()) === 'open', 'the page to open');
  await map.waitForSelector('.leaflet-container');
  const [mapId] = await app.windows(MAP_TITLE);
  await waitFor(async () => (await activeWindow()) === mapId, 'the map window to take the focus');
  await map.evaluate(() => {
    window.__tabBlurs = 0;
    window.__tabKeys = 0;
    if (!window.__countsTabs) {
      window.__countsTabs = true;
      window.addEventListener('blur', () => { window.__tabBlurs += 1; });
      window.addEventListener('keyup', (e) => { if (e.key === 'Tab') window.__tabKeys += 1; }, true);
    }
  });
  const focused = () => map.evaluate(() => {
    const e = document.activeElement;
    return !e || e === document.body ? 'body' : `${e.tagName.toLowerCase()}.${e.classList[0] ?? ''}`;
  });
  // One real key press through the X server; answers where the focus is once the page has had the key.
  let presses = 0;
  const press = async (keys) => {
    presses += 1;
    await app.xdotool('key', keys);
    await waitFor(async () => (await map.evaluate(() => window.__tabKeys)) >= presses, `Tab press ${presses} to reach the page`);
    return focused();
  };

  const forwards = [];
  for (let i = 0; i < 9; i += 1) forwards.push(await press('Tab'));
  const stops = [...new Set(forwards)];
  assert.ok(stops.includes('button.filter-open'), `Tab reaches the filters' button: ${forwards}`);
  assert.ok(!stops.includes('body'), `the focus is always on a control: ${forwards}`);
  assert.ok(stops.length < forwards.length, `Tab comes round to the first control again: ${forwards}`);
  assert.deepEqual(forwards.slice(stops.length), forwards.slice(0, forwards.length - stops.length), 'the same round each time');

  const backwards = [];
  for (let i = 0; i < stops.length + 1; i += 1) backwards.push(await press('shift+Tab'));
  const last = forwards.at(-1);
  const reversed = [...stops].reverse();
  const from = reversed.indexOf(last);
  const expected = Array.from({ length: backwards.length }, (_, i) => reversed[(from + 1 + i) % stops.length]);
  assert.deepEqual(backwards, expected, 'Shift+Tab goes the same round the other way');

  // The filters open from the keyboard, and Tab reaches their search field.
  for (let i = 0; i <= stops.length && (await focused()) !== 'button.filter-open'; i += 1) await press('Tab');
  assert.equal(await focused(), 'button.filter-open');
  await app.xdotool('key', 'Return');
  await map.waitForSelector('.filter-search');
  let reached = false;
  for (let i = 0; i < 12 && !reached; i += 1) reached = (await press('Tab')) === 'input.filter-search';
  assert.ok(reached, 'Tab reaches the filters\' search field');

  await sleep(700);  // longer than the toolkit waits before it calls the focus gone
  assert.equal(await mapShown(), true, 'the map window stays open');
  assert.equal(await mapState(), 'open');
  assert.equal(await activeWindow(), mapId, 'the map window keeps the focus');
  assert.equal(await map.evaluate(() => window.__tabBlurs), 0, 'the page saw no blur');

  // Another window taking the focus still closes the map.
  await app.xdotool('windowactivate', gameWindow);
  await waitFor(async () => !(await mapShown()), 'the map window to hide', 20000);
  await waitFor(async () => (await mapState()) === 'closed', 'the page to close its map');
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

// Last in this file: the game ends here.
test('a map window shown by its own page is hidden when the game ends', async () => {
  await focusGame();
  assert.equal(await mapShown(), false);
  await map.evaluate(() => window.__COMPANION__.window.show());
  await waitFor(mapShown, 'the map window to show');
  await sleep(1000);  // a few game reports with the game running: the map stays
  assert.equal(await mapShown(), true);
  await session.quitGame();
  await waitFor(async () => !(await mapShown()), 'the map window to hide', 20000);
});
