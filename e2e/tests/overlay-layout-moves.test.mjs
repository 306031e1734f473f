// The real program under X: in the layout editor's window, the arrow keys and a drag with the real mouse move
// exactly the selected component, over the others too, and the display over the game shows the overlap as saved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { Game, geometry, waitUntil, x } from '../harness/desktop.mjs';

const OVERLAY_TITLE = 'Morrin Halvane Voice Overlay';
const EDITOR_TITLE = 'Morrin Halvane Overlay Layout Editor';
const LAYOUT_KEY = 'morrin-halvane:overlay-layout:v1';
const SHOTS = process.env.E2E_SHOTS_DIR || tmpdir();

let display;
let app;
let game;
let editor;

before(async () => {
  display = await Display.start({ screen: '1920x1080' });
  app = await Companion.start({ display });
  game = await Game.start(display, { size: '1280x720', position: '40,40' });
  const main = await app.page('main');
  await main.evaluate(() => window.__COMPANION__.invoke('open_layout_editor_window'));
  editor = await app.page('layout-editor');
  await waitUntil(
    () => editor.evaluate(() => document.querySelector('.editor-status')?.textContent === 'Arranging against your game window — 1280 × 720px.'),
    'the editor canvas at the game size',
    { timeoutMs: 15000 },
  );
});

after(async () => {
  await game?.stop();
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (display) await display.stop();
});

/** Where the preview draws each component, in pixels of the canvas (the game's pixels). */
const placed = () =>
  editor.evaluate(() =>
    Object.fromEntries(
      ['chip', 'vitals', 'prime', 'minimap'].map((id) => {
        const { left, top } = document.getElementById(id).style;
        return [id, [parseFloat(left), parseFloat(top)]];
      }),
    ),
  );

/** Selects the chip by its name, types its place into the fields, and takes the focus out of them. */
async function chipAt(left, top) {
  await editor.evaluate(
    (l, t) => {
      [...document.querySelectorAll('.editor-component-name')].find((b) => b.textContent === 'Voice chip').click();
      for (const [field, value] of [['x', l], ['y', t]]) {
        const input = document.querySelector(`.editor-field-input[data-field="${field}"]`);
        input.value = String(value);
        input.dispatchEvent(new Event('change', { bubbles: true }));
      }
      document.activeElement?.blur();
    },
    left,
    top,
  );
  await waitUntil(async () => {
    const { chip } = await placed();
    return chip[0] === left && chip[1] === top;
  }, `the chip at (${left}, ${top})`);
}

async function editorWindow() {
  const [id] = await waitUntil(async () => {
    const ids = await app.windows(EDITOR_TITLE);
    return ids.length ? ids : null;
  }, 'the editor window');
  return id;
}

const near = (a, b) => Math.abs(a - b) < 0.01;

test('with the chip at (300, 70), 50 presses of Left move it to 250 and 10 of Shift+Left to 150; the vitals stay', async () => {
  await chipAt(300, 70);
  const before = await placed();
  assert.deepEqual(before.vitals, [24, 58], 'the vitals at their place on a 1280 x 720 game');
  await app.xdotool('windowactivate', '--sync', await editorWindow());

  await app.xdotool('key', '--delay', '15', '--repeat', '50', 'Left');
  const afterLeft = await waitUntil(async () => {
    const now = await placed();
    return near(now.chip[0], 250) ? now : null;
  }, 'the chip at left 250', { timeoutMs: 10000 }).catch(async () => assert.fail(`the chip at ${JSON.stringify((await placed()).chip)}`));
  assert.deepEqual(afterLeft, { ...before, chip: [250, 70] });

  await app.xdotool('key', '--delay', '15', '--repeat', '10', 'shift+Left');
  const afterShift = await waitUntil(async () => {
    const now = await placed();
    return near(now.chip[0], 150) ? now : null;
  }, 'the chip at left 150', { timeoutMs: 10000 }).catch(async () => assert.fail(`the chip at ${JSON.stringify((await placed()).chip)}`));
  assert.deepEqual(afterShift, { ...before, chip: [150, 70] });
});

test('a drag of the chip across the vitals with the real mouse follows the pointer and leaves the vitals in place; the display shows it as saved', async () => {
  await chipAt(300, 70);
  const before = await placed();
  const id = await editorWindow();
  await app.xdotool('windowactivate', '--sync', id);
  const win = await geometry(display, id);
  const frame = await editor.evaluate(() => {
    const r = document.querySelector('.editor-canvas-frame').getBoundingClientRect();
    return { left: r.left, top: r.top, scale: r.width / 1280 };
  });
  // The pointer takes the chip 10 px inside its left edge, half-way down, on the screen.
  const grab = { x: 300 + 10, y: 70 + 13 };
  const screen = (p) => [Math.round(win.x + frame.left + p.x * frame.scale), Math.round(win.y + frame.top + p.y * frame.scale)];
  const [sx, sy] = screen(grab);
  await app.xdotool('mousemove', '--sync', String(sx), String(sy));
  await app.xdotool('mousedown', '1');
  // Leftwards in steps across the vitals (24..264): the chip's left edge follows the pointer's distance exactly.
  await mkdir(SHOTS, { recursive: true });
  for (const dx of [-20, -45, -70, -110, -150]) {
    const target = sx + Math.round(dx * frame.scale);
    await app.xdotool('mousemove', '--sync', String(target), String(sy));
    const wantLeft = 300 + (target - sx) / frame.scale;
    const now = await waitUntil(async () => {
      const seen = await placed();
      return near(seen.chip[0], wantLeft) ? seen : null;
    }, `the chip at left ${wantLeft}`, { timeoutMs: 20000 }).catch(async () => {
      await app.xdotool('mouseup', '1');
      assert.fail(`pointer ${dx} canvas px: the chip at ${JSON.stringify((await placed()).chip)}, wanted left ${wantLeft}`);
    });
    assert.deepEqual(now, { ...before, chip: [now.chip[0], 70] }, `pointer ${dx} canvas px: nothing else moved`);
    if (dx === -110) {
      // The web view presents a frame a moment after the page has laid it out: let two frames pass first.
      await editor.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await sleep(250);
      await x(display, 'import', '-window', 'root', join(SHOTS, 'editor-middrag.png'));
    }
  }
  await app.xdotool('mouseup', '1');
  const dropped = await placed();
  assert.ok(dropped.chip[0] < 264 && dropped.chip[0] > 24, `the chip laid over the vitals: ${dropped.chip}`);

  await editor.evaluate(() => [...document.querySelectorAll('.editor-btn')].find((b) => b.textContent === 'Save').click());
  await waitUntil(async () => (await app.windows(EDITOR_TITLE)).length === 0, 'the editor window closed');
  const stored = JSON.parse(await (await app.page('main')).evaluate((k) => localStorage.getItem(k), LAYOUT_KEY));
  assert.ok(near(stored.voice.x * 1280, dropped.chip[0]) && near(stored.voice.y * 720, 70), `stored as made: ${JSON.stringify(stored.voice)}`);

  // Over the game of the size it was saved at, the display shows the overlap as the player made it.
  await game.activate();
  await (await app.page('main')).evaluate(() => window.__COMPANION__.emit('overlay://connection-state', { valid: true, leaseDurationMs: 30000 }));
  await waitUntil(async () => {
    const [overlayId] = await app.windows(OVERLAY_TITLE);
    if (!overlayId) return false;
    const [o, g] = [await geometry(display, overlayId), await game.geometry()];
    return o.viewable && o.width === g.width && o.height === g.height;
  }, 'the overlay over the game', { timeoutMs: 15000 });
  const overlay = await app.page('voice-overlay');
  const shown = await waitUntil(async () => {
    const seen = await overlay.evaluate(() =>
      window.innerWidth === 1280 && window.innerHeight === 720
        ? ['chip', 'vitals'].map((i) => [parseFloat(document.getElementById(i).style.left), parseFloat(document.getElementById(i).style.top)])
        : null,
    );
    return seen && near(seen[0][0], dropped.chip[0]) ? seen : null;
  }, 'the display with the chip where it was saved').catch(async () =>
    assert.fail(`the display shows ${JSON.stringify(await overlay.evaluate(() => ['chip', 'vitals'].map((i) => [document.getElementById(i).style.left, document.getElementById(i).style.top])))}`),
  );
  assert.deepEqual(shown, [[dropped.chip[0], 70], [24, 58]]);
});
