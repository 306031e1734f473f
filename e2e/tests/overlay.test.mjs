// The real program under X: the heads-up display over the stand-in game while a connection lease holds, and a
// layout saved in the layout editor's window reaching the display at once and after a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { Game, geometry, waitUntil, x } from '../harness/desktop.mjs';

const OVERLAY_TITLE = 'Morrin Halvane Voice Overlay';
const SCREENSHOT = join(tmpdir(), 'companion-e2e-overlay.png');

let display;
let app;
let game;

before(async () => {
  // Room for a 2560 x 1440 game beside its frame.
  display = await Display.start({ screen: '2720x1600' });
  app = await Companion.start({ display });
  game = await Game.start(display, { size: '1024x640', position: '200,150' });
});

after(async () => {
  await game?.stop();
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (display) await display.stop();
});

// What the website would send: a lease, and the voice and live state of the player.
async function feedFromMain() {
  const main = await app.page('main');
  await main.evaluate(async () => {
    const shell = window.__COMPANION__;
    const now = Date.now();
    const iso = new Date(now).toISOString();
    await shell.emit('overlay://connection-state', { valid: true, leaseDurationMs: 30000 });
    await shell.emit('overlay://voice-state', { talking: 'proximity', proximityConnected: true, partyConnected: false, manuallyMuted: false, error: null });
    await shell.emit('overlay://live-state', {
      selfStatus: { state: 'fresh', observedAt: iso, ageSeconds: 0, staleAfterSeconds: 600, health: 0.75, hunger: 0.5, stamina: 1, thirst: 0.25, growth: 0.9 },
      mapPosition: {
        position: { mapPercentX: 50, mapPercentY: 50, atMapEdge: false, headingDegrees: 45, observedAt: iso, ageSeconds: 0 },
        unavailableReason: null,
        staleAfterSeconds: 600,
        serverGeneratedAt: iso,
        receivedAtMs: now,
      },
    });
  });
}

async function overlayShownOverGame() {
  const [id] = await app.windows(OVERLAY_TITLE);
  if (!id) return null;
  const o = await geometry(display, id);
  const g = await game.geometry();
  return o.viewable && o.x === g.x && o.y === g.y && o.width === g.width && o.height === g.height ? { o, g } : null;
}

/** The colour of one screen pixel, as "r,g,b". */
async function pixel(file, px, py) {
  const text = await x(display, 'convert', file, '-format', `%[fx:int(255*p{${px},${py}}.r)],%[fx:int(255*p{${px},${py}}.g)],%[fx:int(255*p{${px},${py}}.b)]`, 'info:');
  return text.trim();
}

test('with a lease and the stand-in game focused, "voice-overlay" shows the heads-up display over the game', async () => {
  await game.activate();
  await feedFromMain();
  const { g } = await waitUntil(overlayShownOverGame, 'the overlay over the game client area', { timeoutMs: 15000 });
  const overlay = await app.page('voice-overlay');
  await waitUntil(() => overlay.evaluate(() => document.getElementById('chip-txt').textContent === 'Voice transmitting'), 'the chip transmitting');
  const seen = await overlay.evaluate(() => ({
    size: [window.innerWidth, window.innerHeight],
    vitals: document.getElementById('vitals-state').textContent,
    health: document.getElementById('vital-health').textContent,
    minimap: document.getElementById('minimap').getAttribute('aria-label'),
    chip: (({ left, top, width, height }) => ({ left, top, width, height }))(document.getElementById('chip').getBoundingClientRect()),
  }));
  // Without a stored layout: the default arrangement of the game's own size, 24 px in.
  const chip = seen.chip;
  delete seen.chip;
  assert.deepEqual([chip.left, chip.top, chip.width, chip.height].map((v) => Math.round(v * 100) / 100), [24, 24, 240, 26]);
  assert.deepEqual(seen, {
    size: [g.width, g.height],
    vitals: 'LIVE',
    health: '75%',
    minimap: 'Mini-map: position tracked, fresh',
  });
  const { stdout: active } = await app.xdotool('getactivewindow');
  assert.equal(Number(active.trim()), Number(game.id), 'the game keeps the focus');

  // On screen: the chip's ember sliver (transmitting) lies over the game's own drawing.
  // The web view presents its frame a moment after the page has laid it out: look again until it is on screen.
  const sliver = [Math.ceil(g.x + chip.left + 2), Math.round(g.y + chip.top + 13)];
  const onScreen = async () => {
    await x(display, 'import', '-window', 'root', SCREENSHOT);
    return (await pixel(SCREENSHOT, ...sliver)) === '255,106,61';
  };
  await waitUntil(onScreen, 'the chip on screen', { timeoutMs: 10000, intervalMs: 250 }).catch(() => false);
  assert.equal(await pixel(SCREENSHOT, ...sliver), '255,106,61', `see ${SCREENSHOT} at ${sliver}`);
});

test('with nothing stored, no two components of the display overlap on a 1280 x 720 or a 2560 x 1440 game', async () => {
  const overlay = await app.page('voice-overlay');
  for (const [width, height] of [[1280, 720], [2560, 1440]]) {
    await game.resize(width, height);
    await game.activate();
    await feedFromMain();
    await waitUntil(async () => {
      const shown = await overlayShownOverGame();
      return shown && shown.g.width === width && shown.g.height === height;
    }, `the overlay over the ${width} x ${height} game`, { timeoutMs: 15000 });
    await waitUntil(
      () => overlay.evaluate((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
      `the display laid out at ${width} x ${height}`,
    );
    const file = join(tmpdir(), `companion-e2e-overlay-${width}x${height}.png`);
    await overlay.screenshot({ path: file, omitBackground: true });
    const boxes = await overlay.evaluate(() =>
      ['chip', 'vitals', 'prime', 'minimap'].map((id) => [id, document.getElementById(id).getBoundingClientRect().toJSON()]),
    );
    const overlapping = [];
    for (let i = 0; i < boxes.length; i += 1) {
      for (let j = i + 1; j < boxes.length; j += 1) {
        const [[na, a], [nb, b]] = [boxes[i], boxes[j]];
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) overlapping.push(`${na} and ${nb}`);
      }
    }
    assert.deepEqual(overlapping, [], `at ${width} x ${height} (see ${file})`);
    for (const [name, r] of boxes) assert.ok(r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height, `${name} inside the game`);
  }
  await game.resize(1024, 640);
  await waitUntil(async () => (await game.geometry()).width === 1024, 'the game back at 1024 x 640');
});

test('a layout saved in the editor window moves the chip in the overlay at once and after a restart', async () => {
  // The display over the game at 1024 x 640 first: the program has seen the game's size (its watcher reports it on
  // its next pass, so a size left by an earlier test can linger), and the display's page has been laid out at it
  // (a window never shown keeps the page at the window's first size).
  await game.activate();
  await feedFromMain();
  await waitUntil(async () => {
    const shown = await overlayShownOverGame();
    return shown && shown.g.width === 1024 && shown.g.height === 640;
  }, 'the overlay over the 1024 x 640 game', { timeoutMs: 15000 });
  await waitUntil(
    async () => (await app.page('voice-overlay')).evaluate(() => window.innerWidth === 1024 && window.innerHeight === 640),
    'the display laid out at 1024 x 640',
  );
  const main = await app.page('main');
  await main.evaluate(() => window.__COMPANION__.invoke('open_layout_editor_window'));
  const editor = await app.page('layout-editor');
  await waitUntil(
    () => editor.evaluate(() => document.querySelector('.editor-status').textContent === 'Arranging against your game window — 1024 × 640px.'),
    'the editor canvas at the game size',
  );
  // The preview shows the chip where the game's display has it.
  const overlayChip = await (await app.page('voice-overlay')).evaluate(() => {
    const { left, top, width, height } = document.getElementById('chip').getBoundingClientRect();
    return [left, top, width, height].map(Math.round);
  });
  await editor.evaluate(() => document.querySelector('.editor-component-name').click());
  assert.deepEqual(await editor.$$eval('.editor-field-input', (inputs) => inputs.map((i) => Number(i.value))), overlayChip);
  await editor.evaluate(() => {
    const set = (field, value) => {
      const input = document.querySelector(`.editor-field-input[data-field="${field}"]`);
      input.value = String(value);
      input.dispatchEvent(new Event('change', { bubbles: true }));
    };
    set('x', 300);
    set('y', 200);
    [...document.querySelectorAll('.editor-btn')].find((b) => b.textContent === 'Save').click();
  });
  const overlay = await app.page('voice-overlay');
  const chipAt = (page) => page.evaluate(() => [document.getElementById('chip').style.left, document.getElementById('chip').style.top]);
  await waitUntil(async () => JSON.stringify(await chipAt(overlay)) === '["300px","200px"]', 'the chip moved in the overlay');
  await waitUntil(async () => (await app.windows('Morrin Halvane Overlay Layout Editor')).length === 0, 'the editor window closed');

  await app.restart();
  await game.activate();
  await feedFromMain();
  await waitUntil(overlayShownOverGame, 'the overlay over the game after the restart', { timeoutMs: 15000 });
  const again = await app.page('voice-overlay');
  await waitUntil(async () => JSON.stringify(await chipAt(again)) === '["300px","200px"]', 'the chip at its saved place after the restart');
});
