// The real program under X: the layout editor opened and cancelled before any game was seen, with no layout
// stored, leaves the heads-up display placing each game size's own default, here on an 800 x 600 game.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { Game, geometry, waitUntil } from '../harness/desktop.mjs';

const OVERLAY_TITLE = 'Morrin Halvane Voice Overlay';
const EDITOR_TITLE = 'Morrin Halvane Overlay Layout Editor';
const LAYOUT_KEY = 'morrin-halvane:overlay-layout:v1';

let display;
let app;
let game;

before(async () => {
  display = await Display.start({ screen: '1920x1080' });
  app = await Companion.start({ display });
});

after(async () => {
  await game?.stop();
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (display) await display.stop();
});

test('Cancel in the editor with nothing stored leaves the display with the 800 x 600 default on an 800 x 600 game', async () => {
  const main = await app.page('main');
  await main.evaluate(() => window.__COMPANION__.invoke('open_layout_editor_window'));
  const editor = await app.page('layout-editor');
  await waitUntil(
    () => editor.evaluate(() => document.querySelector('.editor-status')?.textContent.startsWith('Arranging against a default screen size')),
    'the editor on its default canvas, no game seen',
  );
  assert.equal(await editor.evaluate((k) => localStorage.getItem(k), LAYOUT_KEY), null);
  await editor.evaluate(() => [...document.querySelectorAll('.editor-btn')].find((b) => b.textContent === 'Cancel').click());
  await waitUntil(async () => (await app.windows(EDITOR_TITLE)).length === 0, 'the editor window closed');

  game = await Game.start(display, { size: '800x600', position: '200,150' });
  await game.activate();
  await main.evaluate(() => window.__COMPANION__.emit('overlay://connection-state', { valid: true, leaseDurationMs: 30000 }));
  await waitUntil(async () => {
    const [id] = await app.windows(OVERLAY_TITLE);
    if (!id) return false;
    const [o, g] = [await geometry(display, id), await game.geometry()];
    return o.viewable && o.x === g.x && o.y === g.y && o.width === g.width && o.height === g.height;
  }, 'the overlay over the game', { timeoutMs: 15000 });
  const overlay = await app.page('voice-overlay');
  await waitUntil(() => overlay.evaluate(() => window.innerWidth === 800 && window.innerHeight === 600), 'the display laid out at 800 x 600');
  const rects = await overlay.evaluate(() =>
    Object.fromEntries(
      ['chip', 'vitals', 'prime', 'minimap'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return [id, [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100)];
      }),
    ),
  );
  // The display's own default for this size: one column 24 px in, native sizes, 8 px apart.
  assert.deepEqual(rects, {
    chip: [24, 24, 240, 26],
    vitals: [24, 58, 240, 115],
    prime: [24, 181, 240, 45],
    minimap: [24, 234, 122, 143],
  });
  assert.equal(await overlay.evaluate((k) => localStorage.getItem(k), LAYOUT_KEY), null);
});
