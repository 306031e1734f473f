// The heads-up display and the layout editor in a real browser, under the program's policy, with the fake page
// interface: events in, layouts placed, the mini-map turned the right way, drags, Save and Cancel.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import sharp from 'sharp';
import { CHROMIUM, DIST, launchBrowser, openPage, startServer } from './harness.mjs';

if (!existsSync(`${DIST}/overlay.html`)) throw new Error(`no build in ${DIST}: run "npm run build" first`);
if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM} (apt-get install chromium, or set CHROMIUM_PATH)`);

const LAYOUT_KEY = 'morrin-halvane:overlay-layout:v1';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function noProblems(problems) {
  assert.deepEqual(await problems(), []);
}

const deliver = (page, event, payload) => page.evaluate((e, p) => window.__fakeDeliver(e, p), event, payload);

function liveState({ x = 50, y = 50, heading = null, status = {} } = {}) {
  const now = Date.now();
  const iso = new Date(now).toISOString();
  return {
    selfStatus: { state: 'fresh', observedAt: iso, ageSeconds: 0, staleAfterSeconds: 600, ...status },
    mapPosition: {
      position: { mapPercentX: x, mapPercentY: y, atMapEdge: false, headingDegrees: heading, observedAt: iso, ageSeconds: 0 },
      unavailableReason: null,
      staleAfterSeconds: 600,
      serverGeneratedAt: iso,
      receivedAtMs: now,
    },
  };
}

describe('overlay.html', () => {
  it('renders the events it is sent and lets every click through', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/overlay.html', {
      label: 'voice-overlay',
      storage: { [LAYOUT_KEY]: 'null' },
    });
    await page.setViewport({ width: 1280, height: 720 });
    await page.waitForSelector('#chip');
    await deliver(page, 'overlay://voice-state', { talking: 'party', proximityConnected: false, partyConnected: true, manuallyMuted: false, error: null });
    await deliver(page, 'overlay://live-state', liveState({ status: { health: 0.82, hunger: 64, prime: { metCount: 4, totalConditions: 10, eligible: false, observedAt: new Date().toISOString() } } }));
    const seen = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        chip: [...$('chip').classList].sort(),
        text: $('chip-txt').textContent,
        speaker: getComputedStyle($('chip-icon-speaker')).color,
        vitals: $('vitals-state').textContent,
        health: $('vital-health').textContent,
        prime: [$('prime-word').textContent, $('prime-row2').textContent],
        label: $('minimap').getAttribute('aria-label'),
        clickThrough: ['chip', 'vitals', 'prime', 'minimap'].map((id) => getComputedStyle($(id)).pointerEvents),
        hit: document.elementFromPoint(30, 30)?.id ?? document.elementFromPoint(30, 30)?.tagName,
      };
    });
    assert.deepEqual(seen, {
      chip: ['chip', 'live', 'panel'],
      text: 'Voice transmitting',
      speaker: 'rgb(255, 106, 61)',
      vitals: 'LIVE',
      health: '82%',
      prime: ['BELOW', 'Needs 5 of 10 to qualify.'],
      label: 'Mini-map: position tracked, fresh',
      clickThrough: ['none', 'none', 'none', 'none'],
      hit: 'overlay-root',
    });
    await noProblems(problems);
    await page.close();
  });

  it('places the stored layout at start, applies "overlay://layout", and falls back on a malformed one', async () => {
    const stored = JSON.stringify({ voice: { x: 0.5, y: 0.5 }, vitals: { visible: false } });
    const { page, problems } = await openPage(browser, server.origin, '/overlay.html', { label: 'voice-overlay', storage: { [LAYOUT_KEY]: stored } });
    await page.setViewport({ width: 1000, height: 500 });
    await page.waitForSelector('#chip');
    const box = () =>
      page.evaluate(() => {
        const r = document.getElementById('chip').getBoundingClientRect();
        return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), vitals: document.getElementById('vitals').hidden };
      });
    // The page was laid out at the browser's first size; a resize re-applies the same layout.
    assert.deepEqual(await box(), { left: 500, top: 250, width: 240, vitals: true });
    await deliver(page, 'overlay://layout', { voice: { x: 0.1, y: 0.2, width: 0.96, height: 0.104, lockAspectRatio: true, visible: true } });
    assert.deepEqual(await box(), { left: 100, top: 100, width: 480, vitals: false });
    await deliver(page, 'overlay://layout', 'not a layout');
    assert.deepEqual(await box(), { left: 24, top: 24, width: 240, vitals: false });
    await noProblems(problems);
    await page.close();
  });

  it('turns the mini-map heading-up: facing east, north is on the left', async () => {
    // A basemap of four coloured quadrants meeting at 20 % across and 80 % down.
    const size = 1000;
    const raw = Buffer.alloc(size * size * 3);
    for (let y = 0; y < size; y += 1) {
      for (let x = 0; x < size; x += 1) {
        const east = x >= 200;
        const south = y >= 800;
        const c = !south ? (east ? [0, 255, 0] : [255, 0, 0]) : east ? [255, 255, 0] : [0, 0, 255];
        raw.set(c, (y * size + x) * 3);
      }
    }
    const png = await sharp(raw, { raw: { width: size, height: size, channels: 3 } }).png().toBuffer();
    const quadrants = await browser.newPage();
    const errors = [];
    quadrants.on('pageerror', (e) => errors.push(e.message));
    quadrants.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    await quadrants.setRequestInterception(true);
    quadrants.on('request', (request) => {
      if (request.url().endsWith('/maps/gateway/preview.webp')) request.respond({ status: 200, contentType: 'image/png', body: png });
      else request.continue();
    });
    await quadrants.goto(`${server.origin}/overlay.html`, { waitUntil: 'load' });
    await quadrants.waitForFunction(() => window.__overlayDebug);
    const drawnCorners = () =>
      quadrants.evaluate(() => {
        const ctx = document.getElementById('minimap-canvas').getContext('2d');
        const name = ([r, g, b]) => (r > 60 && g > 60 ? 'yellow' : r > 60 ? 'red' : g > 60 ? 'green' : b > 60 ? 'blue' : `dark ${r},${g},${b}`);
        const at = (x, y) => name(ctx.getImageData(x, y, 1, 1).data);
        return [at(12, 12), at(108, 12), at(12, 108), at(108, 108)];
      });
    // The mini-map draws in its coming frames, once the basemap has loaded: its corners are read until they show
    // what is expected (or for 10 s), and then compared.
    const corners = async (heading, expected) => {
      await quadrants.evaluate((state) => window.__overlayDebug.setLiveState(state), liveState({ x: 20, y: 80, heading }));
      let seen = await drawnCorners();
      for (const end = Date.now() + 10_000; JSON.stringify(seen) !== JSON.stringify(expected) && Date.now() < end; ) {
        await quadrants.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
        seen = await drawnCorners();
      }
      return seen;
    };
    // Map up: north-west red, north-east green, south-west blue, south-east yellow.
    let expected = ['red', 'green', 'blue', 'yellow'];
    assert.deepEqual(await corners(null, expected), expected);
    // Facing east: the east (green, yellow) is up, the north (red, green) on the left.
    expected = ['green', 'yellow', 'red', 'blue'];
    assert.deepEqual(await corners(90, expected), expected);
    // Facing west: the west (red, blue) is up, the north on the right.
    expected = ['blue', 'red', 'yellow', 'green'];
    assert.deepEqual(await corners(270, expected), expected);
    assert.deepEqual(errors, []);
    await quadrants.close();
  });
});

describe('overlay-layout-editor.html', () => {
  // Pages of one browser share their storage: every test starts from a stored layout of its own.
  async function openEditor(storage = { [LAYOUT_KEY]: 'null' }) {
    const opened = await openPage(browser, server.origin, '/overlay-layout-editor.html', { label: 'layout-editor', storage });
    await opened.page.setViewport({ width: 1280, height: 800 });
    await opened.page.waitForSelector('.editor-component-row');
    // The canvas is fitted again on the resize that the new viewport causes: let that happen first.
    await opened.page.waitForFunction(() => {
      const frame = document.querySelector('.editor-canvas-frame').getBoundingClientRect();
      const viewport = document.querySelector('.editor-canvas-viewport');
      return Math.abs(frame.width - 1920 * Math.min(1, (viewport.clientWidth - 48) / 1920, (viewport.clientHeight - 48) / 1080)) < 0.5;
    });
    await opened.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return opened;
  }
  const fields = (page) => page.$$eval('.editor-field-input', (inputs) => inputs.map((i) => i.value));

  it('shows the preview with its sample data on the default canvas', async () => {
    const { page, problems } = await openEditor({ [LAYOUT_KEY]: JSON.stringify({ prime: { visible: false } }) });
    const seen = await page.evaluate(() => ({
      status: document.querySelector('.editor-status').textContent,
      chip: document.getElementById('chip-txt').textContent,
      vitals: [...document.querySelectorAll('.vital-value')].map((e) => e.textContent),
      prime: [document.getElementById('prime-word').textContent, document.getElementById('prime-count').textContent],
      minimap: document.getElementById('minimap-label').textContent,
      eyes: [...document.querySelectorAll('.editor-eye')].map((e) => e.getAttribute('aria-label')),
      dimmed: getComputedStyle(document.getElementById('prime')).opacity,
      frame: getComputedStyle(document.querySelector('.editor-canvas-frame')).width,
      selected: document.querySelector('.editor-selected-name').textContent,
    }));
    assert.deepEqual(seen, {
      status: 'Arranging against a default screen size — 1920 × 1080px (no game detected).',
      chip: 'Voice transmitting',
      vitals: ['82%', '64%', '91%', '47%', '100%'],
      prime: ['BELOW', '3/10'],
      minimap: 'NO POSITION',
      eyes: ['Hide Voice chip in game', 'Hide Vitals in game', 'Show Prime readout in game', 'Hide Mini-map in game'],
      dimmed: '0.35',
      frame: '1920px',
      selected: 'Nothing selected',
    });
    await noProblems(problems);
    await page.close();
  });

  it('drags a component at a canvas scale below 1, resizes it from a handle, and saves', async () => {
    const { page, problems } = await openEditor();
    const scale = await page.$eval('.editor-canvas-frame', (f) => f.getBoundingClientRect().width / 1920);
    assert.ok(scale < 1, `scale ${scale}`);
    const chip = await page.$eval('#chip', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + 10, y: r.top + 5 };
    });
    await page.mouse.move(chip.x, chip.y);
    await page.mouse.down();
    await page.mouse.move(chip.x + 100 * scale, chip.y + 50 * scale, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await fields(page), ['124', '74', '240', '26']);
    // The se handle of the locked chip: pulled right by 240 canvas px, it doubles.
    const handle = await page.$eval('.editor-handle-se', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    await page.mouse.move(handle.x + 240 * scale, handle.y, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await fields(page), ['124', '74', '480', '52']);
    await page.click('.editor-btn-primary');
    const record = await page.evaluate(() => window.__fakeRecord);
    assert.deepEqual(record.emits.map((e) => e.event), ['overlay://layout']);
    assert.equal(Math.round(record.emits[0].payload.voice.x * 1920), 124);
    assert.deepEqual(Object.keys(record.emits[0].payload), ['voice', 'vitals', 'prime', 'minimap']);
    assert.ok(record.invokes.some((i) => i.command === 'close_layout_editor_window'));
    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), LAYOUT_KEY));
    assert.deepEqual(stored, record.emits[0].payload);
    await noProblems(problems);
    await page.close();
  });

  it('follows the game size, nudges with the keys, and Cancel puts back the opening layout', async () => {
    const { page, problems } = await openEditor();
    await deliver(page, 'game://state', { running: true, focused: true, rect: { x: 0, y: 0, width: 1280, height: 720 } });
    assert.equal(await page.$eval('.editor-status', (e) => e.textContent), 'Arranging against your game window — 1280 × 720px.');
    await deliver(page, 'game://state', { running: false, focused: false });
    assert.equal(await page.$eval('.editor-canvas-frame', (e) => e.style.width), '1280px');
    await page.click('.editor-component-name');
    await page.keyboard.down('Shift');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.up('Shift');
    await page.keyboard.down('Control');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.up('Control');
    // Nothing stored: the untouched layout is the game size's own default, 24 px in.
    assert.deepEqual(await fields(page), ['24', '34', '241', '26']);
    await page.click('.editor-eye');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('.editor-selected-name', (e) => e.textContent), 'Nothing selected');
    await page.click('.editor-topbar-right .editor-btn:not(.editor-btn-primary)');
    const record = await page.evaluate(() => window.__fakeRecord);
    // Nothing was stored at the opening, and nothing is after Cancel: every game size keeps its own default, and
    // the display is sent no layout (null) rather than this canvas's default pinned to every size.
    assert.deepEqual(record.emits.map((e) => [e.event, e.payload]), [['overlay://layout', null]]);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), LAYOUT_KEY), null);
    assert.ok(record.invokes.some((i) => i.command === 'close_layout_editor_window'));
    assert.equal(await page.$eval('#chip', (e) => e.classList.contains('is-hidden-in-game')), false);
    await noProblems(problems);
    await page.close();
  });
});

describe('the components on every game size', () => {
  const IDS = ['chip', 'vitals', 'prime', 'minimap'];
  const boxes = (page) =>
    page.evaluate((ids) => ids.map((id) => document.getElementById(id).getBoundingClientRect().toJSON()), IDS);
  const overlapping = (rects) => {
    const found = [];
    for (let i = 0; i < rects.length; i += 1) {
      for (let j = i + 1; j < rects.length; j += 1) {
        const [a, b] = [rects[i], rects[j]];
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) found.push(`${IDS[i]} and ${IDS[j]}`);
      }
    }
    return found;
  };
  const settleFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  it('with nothing stored, the display overlaps nothing from 1024 x 640 to 3840 x 2160', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/overlay.html', { label: 'voice-overlay' });
    await page.waitForSelector('#chip');
    for (const [width, height] of [[1024, 640], [1280, 720], [1366, 768], [1600, 900], [2560, 1440], [3840, 2160]]) {
      await page.setViewport({ width, height });
      await settleFrames(page);
      assert.deepEqual(overlapping(await boxes(page)), [], `at ${width} x ${height}`);
    }
    await noProblems(problems);
    await page.close();
  });

  it("the editor's preview at the game's size overlaps nothing either, and the display shows a saved layout as the preview did", async () => {
    const editor = await openPage(browser, server.origin, '/overlay-layout-editor.html', { label: 'layout-editor' });
    await editor.page.setViewport({ width: 3600, height: 1600 });
    await editor.page.waitForSelector('.editor-component-row');
    await editor.page.evaluate(() => localStorage.removeItem('morrin-halvane:overlay-layout:v1'));
    await editor.page.reload({ waitUntil: 'load' });
    await editor.page.waitForSelector('.editor-component-row');
    await deliver(editor.page, 'game://state', { running: true, focused: true, rect: { x: 0, y: 0, width: 1280, height: 720 } });
    await settleFrames(editor.page);
    assert.deepEqual(overlapping(await boxes(editor.page)), []);

    // An ultrawide game: the vitals pushed against the right edge, the mini-map to the bottom, then Save.
    await deliver(editor.page, 'game://state', { running: true, focused: true, rect: { x: 0, y: 0, width: 3440, height: 1440 } });
    await editor.page.waitForFunction(() => document.querySelector('.editor-canvas-frame').style.width === '3440px');
    const fieldsOf = async (name) => {
      await editor.page.evaluate((n) => [...document.querySelectorAll('.editor-component-name')].find((b) => b.textContent === n).click(), name);
      return editor.page.$$('.editor-field-input');
    };
    const type = async (input, value) => {
      await input.click({ clickCount: 3 });
      await input.type(value);
      await input.press('Enter');
    };
    await type((await fieldsOf('Vitals'))[0], '5000');
    await type((await fieldsOf('Mini-map'))[1], '5000');
    const preview = await editor.page.evaluate(() => {
      const frame = document.querySelector('.editor-canvas-frame').getBoundingClientRect();
      const scale = frame.width / 3440;
      return ['chip', 'vitals', 'prime', 'minimap'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return [r.left - frame.left, r.top - frame.top, r.width, r.height].map((v) => Math.round(v / scale));
      });
    });
    await editor.page.click('.editor-btn-primary');
    const stored = await editor.page.evaluate(() => localStorage.getItem('morrin-halvane:overlay-layout:v1'));
    await editor.page.close();

    const display = await openPage(browser, server.origin, '/overlay.html', { label: 'voice-overlay', storage: { [LAYOUT_KEY]: stored } });
    await display.page.setViewport({ width: 3440, height: 1440 });
    await settleFrames(display.page);
    const shown = (await boxes(display.page)).map((r) => [r.left, r.top, r.width, r.height].map((v) => Math.round(v)));
    assert.deepEqual(shown, preview);
    assert.equal(shown[1][0], 3440 - 240);
    await noProblems(editor.problems);
    await noProblems(display.problems);
    await display.page.close();
  });
});

describe('a layout saved at one game size, shown at others', () => {
  const IDS = ['chip', 'vitals', 'prime', 'minimap'];
  const SIZES = [[1024, 640], [1280, 720], [1366, 768], [1600, 900], [1920, 1080], [2560, 1080], [2560, 1440], [3840, 2160]];
  const overlapping = (rects) => {
    const found = [];
    for (let i = 0; i < rects.length; i += 1) {
      for (let j = i + 1; j < rects.length; j += 1) {
        const [a, b] = [rects[i], rects[j]];
        if (a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3]) found.push(`${IDS[i]} and ${IDS[j]}`);
      }
    }
    return found;
  };
  const settleFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const gameAt = (page, width, height) => deliver(page, 'game://state', { running: true, focused: true, rect: { x: 0, y: 0, width, height } });
  /** The components' rectangles in pixels of the game: the editor's canvas is scaled to fit its window. */
  const previewRects = (page, width) =>
    page.evaluate(
      (ids, w) => {
        const frame = document.querySelector('.editor-canvas-frame').getBoundingClientRect();
        const scale = frame.width / w;
        return ids.map((id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return [r.left - frame.left, r.top - frame.top, r.width, r.height].map((v) => v / scale);
        });
      },
      IDS,
      width,
    );
  const displayRects = (page) =>
    page.evaluate((ids) => ids.map((id) => (({ left, top, width, height }) => [left, top, width, height])(document.getElementById(id).getBoundingClientRect())), IDS);

  it('with only the chip moved at 1280 x 720, nothing overlaps from 1024 x 640 to 3840 x 2160, in the preview and the display alike', async () => {
    const editor = await openPage(browser, server.origin, '/overlay-layout-editor.html', { label: 'layout-editor' });
    await editor.page.setViewport({ width: 1600, height: 1000 });
    await editor.page.waitForSelector('.editor-component-row');
    // The pages share one storage: start from none stored.
    await editor.page.evaluate((k) => localStorage.removeItem(k), LAYOUT_KEY);
    await editor.page.reload({ waitUntil: 'load' });
    await editor.page.waitForSelector('.editor-component-row');
    await gameAt(editor.page, 1280, 720);
    await editor.page.waitForFunction(() => document.querySelector('.editor-canvas-frame').style.width === '1280px');
    // The chip moved below the mini-map, 8 px apart, as the player would; the rest untouched. Then Save.
    await editor.page.evaluate(() => {
      [...document.querySelectorAll('.editor-component-name')].find((b) => b.textContent === 'Voice chip').click();
      const input = document.querySelector('.editor-field-input[data-field="y"]');
      input.value = '385';
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.deepEqual(await editor.page.$$eval('.editor-field-input', (inputs) => inputs.map((i) => i.value)), ['24', '385', '240', '26']);
    await editor.page.click('.editor-btn-primary');
    const stored = await editor.page.evaluate((k) => localStorage.getItem(k), LAYOUT_KEY);
    assert.ok(stored, 'the layout is stored');

    const preview = new Map();
    for (const [width, height] of SIZES) {
      await gameAt(editor.page, width, height);
      await editor.page.waitForFunction((w) => document.querySelector('.editor-canvas-frame').style.width === `${w}px`, {}, width);
      await settleFrames(editor.page);
      const rects = await previewRects(editor.page, width);
      assert.deepEqual(overlapping(rects), [], `the preview at ${width} x ${height}`);
      preview.set(`${width}x${height}`, rects);
    }

    const display = await openPage(browser, server.origin, '/overlay.html', { label: 'voice-overlay', storage: { [LAYOUT_KEY]: stored } });
    await display.page.waitForSelector('#chip');
    for (const [width, height] of SIZES) {
      await display.page.setViewport({ width, height });
      await settleFrames(display.page);
      const rects = await displayRects(display.page);
      assert.deepEqual(overlapping(rects), [], `the display at ${width} x ${height}`);
      // The column keeps its order: vitals, Prime readout, mini-map, then the chip.
      const [chip, vitals, prime, minimap] = rects.map((r) => r[1]);
      assert.ok(vitals < prime && prime < minimap && minimap < chip, `the order at ${width} x ${height}`);
      const seen = preview.get(`${width}x${height}`);
      rects.forEach((r, i) => r.forEach((v, k) => assert.ok(Math.abs(v - seen[i][k]) < 1, `${IDS[i]} at ${width} x ${height}: display ${r} preview ${seen[i]}`)));
    }
    // At the size it was saved at, the chip is where the player put it.
    await display.page.setViewport({ width: 1280, height: 720 });
    await settleFrames(display.page);
    assert.deepEqual((await displayRects(display.page))[0].map(Math.round), [24, 385, 240, 26]);
    await editor.page.evaluate((k) => localStorage.removeItem(k), LAYOUT_KEY);
    await noProblems(editor.problems);
    await noProblems(display.problems);
    await editor.page.close();
    await display.page.close();
  });
});

describe("the panels' look", () => {
  // The overlay's background is transparent: what is drawn just outside a panel's box is its shadow (or outline).
  async function alphaBelow(page, id, offset) {
    const r = await page.$eval(`#${id}`, (e) => e.getBoundingClientRect().toJSON());
    const shot = await page.screenshot({
      omitBackground: true,
      clip: { x: Math.round(r.left + r.width / 2) - 10, y: Math.round(r.bottom) + offset, width: 20, height: 1 },
    });
    const { data } = await sharp(shot).raw().toBuffer({ resolveWithObject: true });
    let max = 0;
    for (let i = 3; i < data.length; i += 4) max = Math.max(max, data[i]);
    return max;
  }

  it('the chip, the Prime readout and the mini-map cast their soft shadow, and the mini-map has no empty band', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/overlay.html', { label: 'voice-overlay' });
    await page.setViewport({ width: 1280, height: 720 });
    await page.waitForSelector('#chip');
    await page.evaluate(() =>
      window.__overlayDebug.applyLayout(
        {
          voice: { x: 0.3, y: 0.1 },
          prime: { x: 0.3, y: 0.3 },
          minimap: { x: 0.6, y: 0.1 },
        },
        { width: 1280, height: 720 },
      ),
    );
    for (const id of ['chip', 'prime', 'minimap']) assert.ok((await alphaBelow(page, id, 2)) > 10, `${id} casts no shadow`);

    // With a position shown, the label row is gone and the panel ends below the map: its last 21 px are clear.
    const now = Date.now();
    const iso = new Date(now).toISOString();
    await deliver(page, 'overlay://live-state', {
      selfStatus: { state: 'fresh', observedAt: iso, ageSeconds: 0, staleAfterSeconds: 600 },
      mapPosition: {
        position: { mapPercentX: 50, mapPercentY: 50, atMapEdge: false, headingDegrees: null, observedAt: iso, ageSeconds: 0 },
        unavailableReason: null,
        staleAfterSeconds: 600,
        serverGeneratedAt: iso,
        receivedAtMs: now,
      },
    });
    await page.waitForFunction(() => document.getElementById('minimap-label-row').classList.contains('is-hidden'));
    const canvas = await page.$eval('#minimap-canvas', (c) => c.getBoundingClientRect().top - c.parentElement.getBoundingClientRect().top);
    assert.equal(Math.round(canvas), 1);
    assert.ok((await alphaBelow(page, 'minimap', -8)) < 40, 'the band below the map is clear');
    await noProblems(problems);
    await page.close();
  });

  it('the editor outlines a component hidden in the game with its dashed line', async () => {
    const { page, problems } = await openPage(browser, server.origin, '/overlay-layout-editor.html', { label: 'layout-editor' });
    await page.setViewport({ width: 2400, height: 1300 });
    await page.waitForSelector('.editor-eye');
    const edgeRow = async () => {
      const r = await page.$eval('#chip', (e) => e.getBoundingClientRect().toJSON());
      const shot = await page.screenshot({ clip: { x: Math.round(r.left) + 20, y: Math.floor(r.top) - 1, width: 200, height: 1 } });
      const { data } = await sharp(shot).raw().toBuffer({ resolveWithObject: true });
      let lit = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 90) lit += 1;
      return lit;
    };
    await page.click('.editor-eye');
    await page.waitForFunction(() => document.getElementById('chip').classList.contains('is-hidden-in-game'));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok((await edgeRow()) > 20, "the dashed outline shows along the chip's top edge");
    await noProblems(problems);
    await page.close();
  });
});
