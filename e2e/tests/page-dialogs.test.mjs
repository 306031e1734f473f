// Questions a page asks: the map page asks its own (the waypoint name, the cap, the deletion) inside the page, so
// the map window keeps the focus and no other page waits for the answer; a script dialog (alert, confirm, prompt)
// of any page, the website's included, is answered at once as dismissed and opens no window.
//
// Environment: COMPANION_BIN (the program), STANDIN_BIN (the stand-in game; default beside the program's build).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from '../harness/wait.mjs';
import { startMapOverGame } from '../harness/map-over-game.mjs';
import { startSite } from '../harness/site.mjs';

const WAYPOINTS_KEY = 'morrin-halvane:map-waypoints:v1';
// A window of a script dialog: the toolkit's titles name the dialog's kind and the page's address.
const DIALOG_WINDOW = '.*(Javascript|JavaScript|companion://|http://).*';

let session;
let site;
let app;
let map;
let gameWindow;

const activeWindow = () => session.activeWindow();
const mapWindows = () => session.mapWindows();
const mapShown = () => session.mapShown();
const pressKey = (name) => session.pressKey(name);
const mapState = () => map.evaluate(() => document.querySelector('.map-page')?.dataset.state);
// Answers what `promise` answers, or `late` after `ms`: a page held by a dialog cannot hold the test.
const within = (promise, ms, late = 'no answer') =>
  Promise.race([promise, sleep(ms, late, { ref: false })]);
const shownDialog = () => within(map.evaluate(() => {
  const d = document.querySelector('dialog.page-dialog[open]');
  return d ? { kind: d.dataset.kind, message: d.querySelector('.page-dialog-message').textContent } : null;
}), 2000, null);
const storedWaypoints = () => map.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '[]').map((w) => w.name), WAYPOINTS_KEY);

async function openMap() {
  await session.focusGame();
  await pressKey('m');
  await waitFor(mapShown, 'the map window to show');
  await waitFor(async () => (await mapState()) === 'open', 'the page to open');
  await map.waitForSelector('.leaflet-container');
  const [mapId] = await mapWindows();
  await waitFor(async () => (await activeWindow()) === mapId, 'the map window to take the focus');
  await map.evaluate(() => {
    window.__blurs = 0;
    if (!window.__countsBlurs) {
      window.__countsBlurs = true;
      window.addEventListener('blur', () => { window.__blurs += 1; });
    }
  });
  return mapId;
}

async function closeMap() {
  if (!(await mapShown())) return;
  await pressKey('Escape');
  await waitFor(async () => !(await mapShown()), 'the map window to hide');
}

// Right-clicks the map with the pointer (as the player does to add a waypoint), `dx`, `dy` from its middle.
async function rightClickMap(mapId, dx = 30, dy = 30) {
  const { stdout } = await app.xdotool('getwindowgeometry', '--shell', mapId);
  const size = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  await app.xdotool('mousemove', '--window', mapId, String(Math.round(size.WIDTH / 2) + dx), String(Math.round(size.HEIGHT / 2) + dy));
  await app.xdotool('click', '3');
}

async function askWaypointName(mapId, dx, dy) {
  await rightClickMap(mapId, dx, dy);
  return waitFor(shownDialog, 'the waypoint name to be asked');
}

// Starts, in `page`, calls to the program one after another (a window operation and a broadcast, as the heads-up
// display and the website's lease renewals make) until stopCalls; each answered call is counted. A question shown in
// a nested event loop would hold every page's calls until it is answered: the count would stand still.
async function startCalls(page) {
  await page.evaluate(() => {
    const c = window.__COMPANION__;
    window.__calls = { count: 0, stop: false };
    (async () => {
      while (!window.__calls.stop) {
        for (const call of [() => c.window.currentMonitor(), () => c.emit('e2e://beat', Date.now())]) {
          await call().catch(() => {});
          window.__calls.count += 1;
        }
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
  });
}

const callCount = (page) => within(page.evaluate(() => window.__calls.count), 1000, -1);
const stopCalls = (page) => page.evaluate(() => { window.__calls.stop = true; });

// Waits until `page` has had `more` calls answered since now.
async function moreCallsAnswered(page, more, what) {
  const from = await callCount(page);
  const label = await page.evaluate(() => window.__COMPANION__.window.label);
  await waitFor(async () => (await callCount(page)) >= from + more, `${more} more calls of "${label}" answered ${what}`, 30000);
}

before(async () => {
  site = await startSite();
  session = await startMapOverGame();
  ({ app, map, gameWindow } = session);
});

after(async () => {
  await session?.stop();
  await site?.close();
});

test('while the map page asks for a waypoint name, the other pages\' calls go on being answered', async () => {
  const mapId = await openMap();
  const before = (await storedWaypoints()).length;
  // The calls start first: a page held by a question could not be told to start them.
  const others = [await app.page('voice-overlay'), await app.page('main')];
  for (const page of others) await startCalls(page);
  await rightClickMap(mapId);
  const asked = await waitFor(shownDialog, 'the question in the page');
  assert.deepEqual(asked, { kind: 'prompt', message: 'Name this waypoint:' });
  for (const page of others) await moreCallsAnswered(page, 20, 'while the map page asks');
  assert.deepEqual(await shownDialog(), asked, 'the question was still open');
  await app.xdotool('key', 'Escape');  // dismissed: nothing added, the map stays open
  for (const page of others) await stopCalls(page);
  await waitFor(async () => (await shownDialog()) === null, 'the question to close');
  assert.equal((await storedWaypoints()).length, before);
  assert.equal(await mapShown(), true);
  await closeMap();
});

test('the website\'s alert, confirmation and prompt are answered at once as dismissed, and the other pages\' calls go on', async (t) => {
  let main = await app.page('main');
  const address = site.url('/dialogs');
  await main.evaluate((url) => { location.href = url; }, address);
  const web = await app.pageByUrl(address);
  await web.waitForFunction(() => document.readyState === 'complete');
  const overlay = await app.page('voice-overlay');
  await startCalls(overlay);
  // Asked from a timer, so that a dialog that holds the page cannot hold this test's evaluation.
  await web.evaluate(() => {
    window.__answers = null;
    setTimeout(() => {
      const start = performance.now();
      const answered = [window.alert('Hello from the website'), window.confirm('Stay?'), window.prompt('Your name?', 'x')];
      window.__answers = { answered, ms: performance.now() - start };
    }, 0);
  });
  // Nobody answers a dialog here: a shown one would hold the website (and, in a nested loop, every page) for good.
  const answers = await waitFor(() => within(web.evaluate(() => window.__answers), 1000, null), 'the website\'s dialogs answered', 30000);
  t.diagnostic(`the website's three dialogs were answered in ${Math.round(answers.ms)} ms`);
  assert.deepEqual(answers.answered, [null, false, null]);
  await moreCallsAnswered(overlay, 20, 'after the website asked');
  await stopCalls(overlay);
  assert.deepEqual(await app.windows(DIALOG_WINDOW), [], 'no dialog window, and no title with a page address');
  assert.match(app.stderr(), new RegExp(`\\[dialogs\\] alert from main \\(${site.origin.replace(/[.]/g, '\\.')}[^)]*\\) not shown, answered as dismissed: "Hello from the website"`));

  await web.goto('companion://localhost/');
  main = await app.page('main');
  assert.equal(await main.evaluate(() => window.__COMPANION__.window.label), 'main');
});

test('the waypoint name is asked in the page: the map keeps the focus, and what is typed names the waypoint', async () => {
  const mapId = await openMap();
  assert.deepEqual(await askWaypointName(mapId), { kind: 'prompt', message: 'Name this waypoint:' });
  await sleep(700);  // longer than the toolkit waits before it calls the focus gone
  assert.equal(await activeWindow(), mapId, 'the map window keeps the focus');
  assert.equal(await mapShown(), true, 'the map stays open while it asks');

  await app.xdotool('type', '--delay', '40', 'ok 1');
  await app.xdotool('key', 'Return');
  await waitFor(async () => (await shownDialog()) === null, 'the question to close');
  await waitFor(async () => (await storedWaypoints()).includes('ok 1'), 'the waypoint to be added');
  await sleep(500);
  assert.equal(await map.evaluate(() => window.__blurs), 0, 'the page saw no blur');
  assert.equal(await mapShown(), true, 'the map is still open after the question');
  assert.equal(await mapState(), 'open');
  assert.deepEqual(await app.windows(DIALOG_WINDOW), [], 'no dialog window');
  await closeMap();
});

test('Tab and Shift+Tab go round the waypoint question: the map, the question and the typed name stay', async () => {
  const mapId = await openMap();
  const before = await storedWaypoints();
  // Away from the waypoint that an earlier test may have put in the middle (a right click on it asks to delete it).
  assert.deepEqual(await askWaypointName(mapId, -90, 60), { kind: 'prompt', message: 'Name this waypoint:' });
  await app.xdotool('key', 'ctrl+a');
  await app.xdotool('type', '--delay', '40', 'Ford');
  const focused = () => within(map.evaluate(() => document.activeElement?.className ?? null), 2000, null);
  await waitFor(async () => (await focused()) === 'page-dialog-input', 'the name field to have the keys');
  // Real key presses through the X server: field, Cancel, OK, and round again; then back round the other way.
  const steps = [
    ['Tab', 'page-dialog-cancel'],
    ['Tab', 'page-dialog-ok'],
    ['Tab', 'page-dialog-input'],
    ['Tab', 'page-dialog-cancel'],
    ['shift+Tab', 'page-dialog-input'],
    ['shift+Tab', 'page-dialog-ok'],
  ];
  for (const [i, [keys, expected]] of steps.entries()) {
    await app.xdotool('key', keys);
    await waitFor(async () => (await focused()) === expected, `press ${i + 1} (${keys}) to reach ${expected}`, 20000)
      .catch(async (error) => {
        throw new Error(`${error.message}; the focus is on ${await focused()}, the map is ${(await mapShown()) ? 'shown' : 'hidden'}`);
      });
  }
  await sleep(700);  // longer than the toolkit waits before it calls the focus gone
  assert.equal(await mapShown(), true, 'the map window stays open');
  assert.equal(await mapState(), 'open');
  assert.equal(await activeWindow(), mapId, 'the map window keeps the focus');
  assert.equal(await map.evaluate(() => window.__blurs), 0, 'the page saw no blur');
  assert.deepEqual(await shownDialog(), { kind: 'prompt', message: 'Name this waypoint:' }, 'the question is still asked');
  assert.equal(await map.$eval('.page-dialog-input', (i) => i.value), 'Ford', 'the typed name is kept');

  // Return on OK names the waypoint with what was typed.
  await app.xdotool('key', 'Return');
  await waitFor(async () => (await shownDialog()) === null, 'the question to close');
  await waitFor(async () => (await storedWaypoints()).length === before.length + 1, 'the waypoint to be added');
  assert.equal((await storedWaypoints()).at(-1), 'Ford');
  assert.equal(await mapShown(), true);
  await closeMap();
});

test('leaving the question for the game closes the map, and the question goes with it', async () => {
  const mapId = await openMap();
  const before = await storedWaypoints();
  await askWaypointName(mapId);
  await app.xdotool('windowactivate', gameWindow);
  await waitFor(async () => !(await mapShown()), 'the map window to hide', 20000);
  await waitFor(async () => (await mapState()) === 'closed', 'the page to close its map');
  assert.ok((await map.evaluate(() => window.__blurs)) >= 1, 'the page saw the blur');
  assert.equal(await map.evaluate(() => document.querySelector('dialog.page-dialog')), null, 'the question is gone');
  assert.deepEqual(await storedWaypoints(), before);

  // Opened again, the map asks afresh.
  await openMap();
  assert.equal(await shownDialog(), null);
  await closeMap();
});

// The web engine asks a page's "leave this page?" question with this text: a page's own confirm() with the same
// text is a confirmation like any other.
const LEAVE_PAGE_TEXT = 'Are you sure you want to leave this page? Changes that you made may not be saved.';

test('a script dialog of a program page is answered at once as dismissed, opens no window, and leaves one line', async (t) => {
  // Nobody answers a dialog here: one that was shown would hold the page (and this evaluation) for good.
  const answers = await within(map.evaluate((leave) => {
    const start = performance.now();
    const answered = [window.alert('Waypoint saved'), window.confirm('Remove this waypoint?'), window.prompt('Name?', 'x'),
      window.confirm(leave)];
    return { answered, ms: performance.now() - start };
  }, LEAVE_PAGE_TEXT), 30000, { answered: 'no answer within 30 s' });
  assert.deepEqual(answers.answered, [null, false, null, false]);
  t.diagnostic(`the four dialogs were answered in ${Math.round(answers.ms)} ms`);
  await app.waitForStderr(/\[dialogs\] confirm from map-window \(companion:\/\/localhost\/?\) not shown, answered as dismissed: "Are you sure you want to leave this page\? Changes that you made \.\.\. \(81 bytes\)"/);
  assert.match(app.stderr(), /\[dialogs\] alert from map-window \(companion:\/\/localhost\/?\) not shown, answered as dismissed: "Waypoint saved"/);
  assert.match(app.stderr(), /\[dialogs\] prompt from map-window \(companion:\/\/localhost\/?\) not shown, answered as dismissed: "Name\?"/);
  assert.deepEqual(await app.windows(DIALOG_WINDOW), []);
});
