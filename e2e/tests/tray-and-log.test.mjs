// The tray icon and its menu in a real system tray, the "Overlay enabled" switch kept across restarts, "Quit",
// and the debug log written with "--debug".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { Tray, activeWindow, waitUntil } from '../harness/desktop.mjs';

const IDENTIFIER = 'zov.erivediziziva.vired';
const STATUS_AT_START = 'Overlay: hidden (no active connection lease, game not running, game window geometry '
  + 'unavailable, game not focused and map not open)';
const STATUS_SWITCHED_OFF = 'Overlay: hidden (overlay disabled in tray, no active connection lease, game not running, '
  + 'game window geometry unavailable, game not focused and map not open)';
const TIMESTAMP = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) UTC /;

let display;
let tray;
let app;

const logPath = () => join(app.home, '.local/state', IDENTIFIER, 'logs', 'debug.log');
const preferencesPath = () => join(app.home, '.config', IDENTIFIER, 'overlay-preferences.json');
const readText = (path) => readFile(path, 'utf8').catch(() => null);

// OCR may read a few characters of a path (the random name of the test's home above all) for others: l, I and 1,
// O and 0, g and q, a letter's case. A path line counts as read right when at most two characters differ.
function distance(a, b) {
  let row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i += 1) {
    const next = [i];
    for (let j = 1; j <= b.length; j += 1) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}
function assertReadAs(read, expected, message) {
  assert.ok(distance(read, expected) <= 2, `${message}: read ${JSON.stringify(read)}, expected ${JSON.stringify(expected)}`);
}

before(async () => {
  display = await Display.start();
  tray = await Tray.start(display);
  app = await Companion.start({ display, args: ['--debug'] });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (tray) await tray.stop();
  if (display) await display.stop();
});

test('the tray icon docks, and either button opens its menu with "Show", the status line, "Overlay enabled", "Quit" and the debug-log line', async () => {
  const icon = await tray.icon('morrin-halvane-companion');
  assert.ok(icon.width > 0 && icon.height > 0, 'the icon has a place in the tray');
  for (const button of [1, 3]) {
    const menu = await tray.openMenu({ button });
    const texts = menu.texts();
    assert.equal(texts.length, 5, `button ${button}: ${JSON.stringify(texts)}`);
    assert.deepEqual(texts.slice(0, 4), ['Show', STATUS_AT_START, 'Overlay enabled', 'Quit'], `button ${button}`);
    assertReadAs(texts[4], `Debug log: ${logPath()}`, `button ${button}`);
    assert.deepEqual(menu.lines.map((line) => line.disabled), [false, true, false, false, true],
      'the status and debug-log lines are disabled');
    assert.equal(await menu.checked('Overlay enabled'), true, 'the switch starts on');
    await tray.closeMenus();
  }
});

test('"--debug" writes the header and timestamped records to the log in $XDG_STATE_HOME, and the records on standard error', async () => {
  const text = await waitUntil(async () => {
    const content = await readText(logPath());
    return content && content.includes('declared window layout-editor: ') ? content : null;
  }, 'the debug log');
  assert.ok(text.endsWith('\n'));
  const [header, ...records] = text.trimEnd().split('\n');
  assert.match(header, TIMESTAMP);
  assert.equal(header.replace(TIMESTAMP, ''), `morrin-halvane-companion debug log: ${logPath()}`);
  const [, year, month, day, hour, minute, second] = TIMESTAMP.exec(header).map(Number);
  const written = Date.UTC(year, month - 1, day, hour, minute, second);
  assert.ok(Math.abs(Date.now() - written) < 10 * 60 * 1000, `the header's time is UTC now: ${header}`);

  const messages = records.map((line) => {
    assert.match(line, TIMESTAMP);
    return line.replace(TIMESTAMP, '');
  });
  assert.deepEqual(messages.slice(0, 4), ['main', 'voice-overlay', 'map-window', 'layout-editor']
    .map((label) => `declared window ${label}: present`));
  for (const line of records) assert.ok(app.stderr().includes(`${line}\n`), `on standard error too: ${line}`);
  assert.ok(!app.stderr().includes('morrin-halvane-companion debug log:'), 'the header goes to the file only');
  assert.match(app.stderr(), /^qt\.webenginecontext:/m, 'with "--debug", the web engine reports its start-up');
});

test('"Show" brings the hidden "main" back and gives it the focus', async () => {
  await (await app.page('main')).evaluate(() => window.__COMPANION__.window.hide());
  await waitUntil(async () => (await app.windows('Morrin Halvane Voice')).length === 0, '"main" hidden');
  const menu = await tray.openMenu();
  await menu.click('Show');
  const [id] = await waitUntil(async () => {
    const shown = await app.windows('Morrin Halvane Voice');
    return shown.length === 1 ? shown : null;
  }, '"main" shown');
  await waitUntil(async () => (await activeWindow(display)) === Number(id), '"main" active');
});

test('"Overlay enabled" switched off through the menu is saved, logged, shown, and still off after a restart', async () => {
  let menu = await tray.openMenu();
  await menu.click('Overlay enabled');
  await waitUntil(async () => (await readText(preferencesPath())) === '{"overlay_enabled":false}',
    'the preference file holding off');
  await waitUntil(async () => (await readText(logPath())).includes(' UTC tray toggle flipped: overlay disabled\n'),
    'the toggle in the debug log');
  await app.waitForStderr(new RegExp(`^\\[overlay\\] ${STATUS_SWITCHED_OFF.replace(/[()]/g, '\\$&')}$`, 'm'));
  menu = await tray.openMenu();
  assert.equal(menu.texts()[1], STATUS_SWITCHED_OFF);
  assert.equal(await menu.checked('Overlay enabled'), false);
  await tray.closeMenus();

  // Without "--debug" this time: no debug-log line in the menu, no records anywhere.
  app.args = [];
  const logBefore = await readText(logPath());
  await app.restart();
  menu = await tray.openMenu();
  assert.deepEqual(menu.texts(), ['Show', STATUS_SWITCHED_OFF, 'Overlay enabled', 'Quit']);
  assert.equal(await menu.checked('Overlay enabled'), false, 'read back as off');

  await menu.click('Overlay enabled');
  await waitUntil(async () => (await readText(preferencesPath())) === '{"overlay_enabled":true}',
    'the preference file holding on');
  menu = await tray.openMenu();
  assert.equal(menu.texts()[1], STATUS_AT_START);
  assert.equal(await menu.checked('Overlay enabled'), true);
  await tray.closeMenus();
  assert.equal(await readText(logPath()), logBefore, 'nothing logged without "--debug"');
  assert.doesNotMatch(app.stderr(), /UTC (declared window|tray toggle|overlay )/);
});

test('a second start with "--debug" appends to the log under a new header; "Quit" ends the program with code 0', async () => {
  app.args = ['--debug'];
  await app.restart();
  const text = await waitUntil(async () => {
    const content = await readText(logPath());
    return content && content.split('morrin-halvane-companion debug log:').length === 3
      && content.trimEnd().endsWith('declared window layout-editor: present') ? content : null;
  }, 'the second header and its records');
  assert.match(text, /tray toggle flipped: overlay disabled\n[^]*morrin-halvane-companion debug log: /,
    'the first run\'s records stay ahead of the second header');

  const menu = await tray.openMenu();
  assert.equal(menu.texts().length, 5);
  await menu.click('Quit');
  const exit = await Promise.race([app.exited, waitUntil(() => false, 'the exit', { timeoutMs: 15000 }).catch(() => null)]);
  assert.ok(exit, 'the program ended after "Quit"');
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
  await waitUntil(async () => (await tray.icons()).length === 0, 'the tray icon gone');
});
