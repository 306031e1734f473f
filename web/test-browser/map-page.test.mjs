// The map window's page in a real browser under the program's policy: opening on the map key, the map view's
// tiles, search, waypoints, guidance and filter panel.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { CHROMIUM, DIST, launchBrowser, openPage, startServer } from './harness.mjs';

if (!existsSync(`${DIST}/map-overlay.html`)) throw new Error(`no build in ${DIST}: run "npm run build" first`);
if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}`);

const WAYPOINTS_KEY = 'morrin-halvane:map-waypoints:v1';
const FILTER_KEY = 'morrin-halvane:map-poi-filters:v1';
const TILE = /\/maps\/gateway\/\d_\d\.webp$/;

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

function waypoint(i, lat, lng) {
  return { id: `wp-${i}`, name: `Waypoint ${i}`, lat, lng, createdAt: '2026-01-01T00:00:00.000Z' };
}

/** Opens the page, reports the game in front, and presses and releases M. */
async function openMap({ storage = {}, held = [], mapState, viewport = { width: 1000, height: 800 }, prepare } = {}) {
  const opened = await openPage(browser, server.origin, '/map-overlay.html', { label: 'map-window', storage, prepare });
  const { page } = opened;
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.setViewport(viewport);
  await page.waitForSelector('.map-page[data-state="closed"]');
  await page.evaluate(
    (held, mapState) => {
      window.__fakeDeliver('game://state', { running: true, focused: true, rect: { x: 0, y: 0, width: 1920, height: 1080 } });
      if (mapState) window.__fakeDeliver('overlay://map-state', mapState);
      for (const key of held) window.__fakeDeliver('ptt://keyboard', { key, state: 'pressed' });
      window.__fakeDeliver('ptt://keyboard', { key: 'VK_77', state: 'pressed' });
      window.__fakeDeliver('ptt://keyboard', { key: 'VK_77', state: 'released' });
    },
    held,
    mapState ?? null,
  );
  await page.waitForSelector('.map-page[data-state="open"] .leaflet-container');
  await page.waitForSelector('.leaflet-image-layer');
  await page.waitForFunction(() => document.querySelector('.leaflet-image-layer').complete);
  return { ...opened, requests };
}

/** The control that has the focus, by its id or first class; "body" for none. */
const focusedControl = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return !e || e === document.body ? 'body' : e.id || e.classList[0];
  });

const deliver = (page, event, payload) => page.evaluate((e, p) => window.__fakeDeliver(e, p), event, payload);

const commands = (page) =>
  page.evaluate(() => window.__fakeRecord.invokes.map((i) => i.command).filter((c) => !c.startsWith('plugin:window|')));

/** The page's open dialog: {kind, title, message, value (a prompt's text), buttons}, once it shows. */
async function shownDialog(page) {
  await page.waitForSelector('dialog.page-dialog[open]');
  return page.$eval('dialog.page-dialog[open]', (d) => ({
    kind: d.dataset.kind,
    title: d.querySelector('.page-dialog-title').textContent,
    message: d.querySelector('.page-dialog-message').textContent,
    value: d.querySelector('.page-dialog-input')?.value ?? null,
    buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
  }));
}
const dialogGone = (page) => page.waitForFunction(() => !document.querySelector('dialog.page-dialog'));

async function zoomIn(page, steps) {
  // Shift-click on the zoom button: three zoom steps (0.75) at a time. A click while the map still zooms is lost:
  // each click waits until the one before has taken effect (the base image at its new size, no zoom running).
  const imageWidth = () => page.$eval('.leaflet-image-layer', (i) => i.getBoundingClientRect().width);
  for (let i = 0; i < steps; i += 1) {
    const before = await imageWidth();
    await page.keyboard.down('Shift');
    await page.click('.leaflet-control-zoom-in');
    await page.keyboard.up('Shift');
    await page.waitForFunction(
      (width) =>
        !document.querySelector('.leaflet-zoom-anim') &&
        document.querySelector('.leaflet-image-layer').getBoundingClientRect().width > width,
      {},
      before,
    );
  }
}

async function noProblems(problems) {
  assert.deepEqual(await problems(), []);
}

describe('map window page', () => {
  it('renders nothing while closed, and opens with header, footer and no tiles at the start zoom', async () => {
    const { page, problems, requests } = await openMap();
    assert.equal(await page.$eval('.map-header', (h) => h.textContent), 'MAP[ESC] CLOSE');
    assert.equal(await page.$eval('.map-footer', (f) => f.textContent), 'Zoom: mouse wheel · Pan: left-drag · Close: Esc');
    assert.deepEqual(await commands(page), ['open_map_window']);
    assert.ok(requests.some((u) => u.endsWith('/maps/gateway/preview.webp')));
    assert.deepEqual(requests.filter((u) => TILE.test(u)), []);
    // Landmark and cave icons and place names show at the start zoom; food does not.
    const icons = await page.$$eval('.poi-icon', (els) => els.length);
    assert.ok(icons > 20, `expected landmark and cave icons, saw ${icons}`);
    assert.ok((await page.$$eval('.map-label-place', (els) => els.length)) > 5);
    assert.equal(await page.$eval('.map-no-live', (e) => e.textContent), 'No live position data yet. Waiting for players in the field.');

    await zoomIn(page, 6);
    await page.waitForFunction(() => document.querySelectorAll('.leaflet-tile-loaded').length > 0);
    assert.ok(requests.some((u) => TILE.test(u)), 'tiles load once zoomed in to 0 or more');
    await noProblems(problems);
    await page.close();
  });

  it('Esc in the page closes the map and its release hands the focus back', async () => {
    const { page, problems } = await openMap();
    await page.keyboard.down('Escape');
    await page.waitForSelector('.map-page[data-state="closing-handoff"]');
    await page.keyboard.up('Escape');
    await page.waitForSelector('.map-page[data-state="closed"]');
    assert.equal(await page.$('.map-header'), null);
    assert.deepEqual(await commands(page), ['open_map_window', 'hide_map_window', 'restore_game_focus']);
    await noProblems(problems);
    await page.close();
  });

  it('a blur of the window closes the map at once, without handing the focus back', async () => {
    const { page, problems } = await openMap();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.waitForSelector('.map-page[data-state="closed"]');
    assert.deepEqual(await commands(page), ['open_map_window', 'hide_map_window']);
    await noProblems(problems);
    await page.close();
  });

  it('shows the held keys and a faded stale line, and renders names from outside as text', async () => {
    const mapState = {
      snapshot: {
        meta: { source: 'live', generatedAt: '2026-01-01T00:00:00Z', sequence: 12 },
        party: { members: [{ id: 'p1', name: '<img src=x onerror=alert(1)>', color: 'javascript:red', initials: 'AB', x: 50, y: 50, bearing: 30, status: 'live', locationLabel: '' }] },
        self: null,
        map: { snapshotIntervalSeconds: 20, grid: 'D5', zone: 'Basin' },
      },
      waypoints: [],
      selfUnavailableReason: 'stale',
      staleAfterSeconds: 45,
    };
    const { page, problems } = await openMap({ held: ['VK_87', 'VK_16'], mapState });
    assert.equal(await page.$eval('.map-held-keys', (e) => e.textContent), 'The Morrin is not receiving your input. Shift, W still held.');
    assert.deepEqual(await page.$eval('.map-self-status', (e) => [e.textContent, getComputedStyle(e).opacity]), [
      'Your last known position is more than 45s old.',
      '0.55',
    ]);
    assert.equal(await page.$eval('.member-name', (e) => e.textContent), '<img src=x onerror=alert(1)>');
    assert.equal(await page.$('.member-pin img'), null);
    assert.equal(await page.$eval('.member-disc', (e) => e.style.backgroundColor), 'rgb(140, 131, 120)');
    assert.equal(await page.$eval('.map-zone-box', (e) => e.textContent), 'Basin · GRID D5');
    assert.equal(await page.$eval('.map-delay-note', (e) => e.textContent), 'Map delayed by 20 seconds');
    assert.match(await page.$eval('.map-sync', (e) => e.textContent), /^SYNC #12 · \ds AGO$/);
    await noProblems(problems);
    await page.close();
  });

  it('search shows every entry with the word in its name, in any case', async () => {
    const { page, problems } = await openMap();
    await page.click('.filter-open');
    await page.type('.filter-search', 'POND');
    await page.waitForFunction(() => [...document.querySelectorAll('.map-label')].every((e) => /pond/i.test(e.textContent)));
    const labels = await page.$$eval('.map-label', (els) => els.map((e) => e.textContent));
    assert.ok(labels.length >= 5, `expected pond labels, saw ${labels}`);
    assert.equal(await page.$$eval('.poi-icon', (els) => els.length), 0);
    await noProblems(problems);
    await page.close();
  });

  it('adds a waypoint through the prompt and removes it through the confirmation', async () => {
    const { page, problems } = await openMap();
    const browserDialogs = [];
    page.on('dialog', (d) => {
      browserDialogs.push(d.type());
      void d.dismiss();
    });
    const box = await (await page.$('.leaflet-container')).boundingBox();
    await page.mouse.click(box.x + box.width / 2 + 40, box.y + box.height / 2 + 40, { button: 'right' });
    assert.deepEqual(await shownDialog(page), {
      kind: 'prompt', title: 'Morrin Halvane Voice', message: 'Name this waypoint:', value: 'Waypoint 1', buttons: ['Cancel', 'OK'],
    });
    // The default text is selected: typing replaces it, Return accepts.
    await page.keyboard.type('Camp');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.waypoint-marker');
    await dialogGone(page);
    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), WAYPOINTS_KEY));
    assert.deepEqual(stored.map((w) => w.name), ['Camp']);

    // Escape dismisses the question and leaves the map open.
    const marker = await (await page.$('.waypoint-marker')).boundingBox();
    await page.mouse.click(marker.x + 10, marker.y + 10, { button: 'right' });
    assert.deepEqual(await shownDialog(page), {
      kind: 'confirm', title: 'Morrin Halvane Voice', message: 'Delete waypoint “Camp”?', value: null, buttons: ['Cancel', 'OK'],
    });
    await page.keyboard.press('Escape');
    await dialogGone(page);
    assert.equal(await page.$$eval('.waypoint-marker', (els) => els.length), 1);
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.state), 'open');

    await page.mouse.click(marker.x + 10, marker.y + 10, { button: 'right' });
    await shownDialog(page);
    await page.click('dialog.page-dialog .page-dialog-ok');
    await page.waitForFunction(() => !document.querySelector('.waypoint-marker'));
    assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), WAYPOINTS_KEY)), []);
    assert.deepEqual(browserDialogs, [], 'no browser dialog');
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.state), 'open');
    assert.deepEqual(await commands(page), ['open_map_window']);
    await noProblems(problems);
    await page.close();
  });

  it('a cancelled name adds nothing, and the page goes on running while it asks', async () => {
    const { page, problems } = await openMap();
    const box = await (await page.$('.leaflet-container')).boundingBox();
    await page.mouse.click(box.x + 60, box.y + 60, { button: 'right' });
    await shownDialog(page);
    // Unlike a browser dialog, the question does not hold the page's script.
    assert.equal(await page.evaluate(() => new Promise((r) => setTimeout(() => r('ran'), 10))), 'ran');
    await page.click('dialog.page-dialog .page-dialog-cancel');
    await dialogGone(page);
    assert.equal(await page.$('.waypoint-marker'), null);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), WAYPOINTS_KEY) ?? '[]', '[]');
    await noProblems(problems);
    await page.close();
  });

  it('refuses a 51st waypoint with the cap alert', async () => {
    const fifty = Array.from({ length: 50 }, (_, i) => waypoint(i + 1, 3000 + i * 10, 3000));
    const { page, problems } = await openMap({ storage: { [WAYPOINTS_KEY]: JSON.stringify(fifty) } });
    const box = await (await page.$('.leaflet-container')).boundingBox();
    await page.mouse.click(box.x + 60, box.y + 60, { button: 'right' });
    assert.equal((await shownDialog(page)).kind, 'prompt');
    await page.keyboard.type('One more');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('dialog.page-dialog[open]')?.dataset.kind === 'alert');
    assert.deepEqual(await shownDialog(page), {
      kind: 'alert', title: 'Morrin Halvane Voice', message: 'You have 50 waypoints already. Delete one before adding another.',
      value: null, buttons: ['OK'],
    });
    await page.keyboard.press('Enter');
    await dialogGone(page);
    assert.equal(await page.$$eval('.waypoint-marker', (els) => els.length), 50);
    assert.equal(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), WAYPOINTS_KEY)).length, 50);
    await noProblems(problems);
    await page.close();
  });

  it('guides to a waypoint with an edge arrow once it is off screen', async () => {
    const corner = waypoint(1, 300, 300);
    const { page, problems } = await openMap({ storage: { [WAYPOINTS_KEY]: JSON.stringify([corner]) } });
    await page.click('.waypoint-marker');
    await page.waitForSelector('.waypoint-guide');
    // Without an own position there is no distance line.
    assert.equal(await page.$('.waypoint-distance'), null);
    await page.click('.waypoint-guide');
    assert.equal(await page.$('.guidance-arrow'), null);
    await page.click('.leaflet-popup-close-button');
    await zoomIn(page, 3);
    await page.waitForSelector('.guidance-arrow');
    const transform = await page.$eval('.guidance-arrow', (e) => e.style.transform);
    const angle = Number(/rotate\(([-\d.]+)deg\)/.exec(transform)[1]);
    assert.ok(angle > 180 && angle < 270, `the arrow points down and left, got ${angle}`);
    await noProblems(problems);
    await page.close();
  });

  it('the filter panel: tri-state groups, All and None, the heavy-group mark, and the stored filter', async () => {
    const { page, problems } = await openMap({ storage: { [FILTER_KEY]: '["sanctuaries","landmarks_surface","mountains","caves_surface","bogus"]' } });
    await page.click('.filter-open');
    const state = (group) => page.$eval(`.filter-group[data-group="${group}"] > .filter-row input`, (i) => i.dataset.state);
    assert.equal(await state('zones'), 'mixed');
    assert.equal(await state('landmarks'), 'on');
    assert.equal(await state('caves'), 'mixed');
    assert.equal(await state('food'), 'off');
    assert.equal(
      await page.$eval('.filter-group[data-group="food"] .filter-heavy', (e) => e.title),
      '684 markers — may affect performance',
    );
    assert.equal(await page.$('.filter-group[data-group="water"] .filter-heavy'), null);

    await page.click('.filter-group[data-group="zones"] > .filter-row input');
    assert.equal(await state('zones'), 'on');
    const before = await page.$$eval('.poi-icon', (els) => els.length);
    await page.click('.filter-group[data-group="landmarks"] .filter-all-none button:last-child');
    assert.equal(await state('landmarks'), 'off');
    await page.waitForFunction((n) => document.querySelectorAll('.poi-icon').length < n, {}, before);
    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), FILTER_KEY));
    assert.deepEqual(stored, ['sanctuaries', 'migrations', 'patrol_zones', 'caves_surface']);

    await page.click('.filter-group[data-group="caves"] .filter-expand');
    assert.equal(await page.$$eval('.filter-group[data-group="caves"] .filter-category', (els) => els.length), 4);
    await page.click('.filter-close');
    assert.equal(await page.$('.filter-panel'), null);
    await noProblems(problems);
    await page.close();
  });

  it('the map key typed into the search field is text, and Esc there first leaves the field', async () => {
    const { page, problems } = await openMap();
    await page.click('.filter-open');
    await page.click('.filter-search');
    // The observer reports every key, also those typed here.
    const typed = 'Mossback';
    for (const ch of typed) {
      const vk = `VK_${ch.toUpperCase().charCodeAt(0)}`;
      await deliver(page, 'ptt://keyboard', { key: vk, state: 'pressed' });
      await page.keyboard.type(ch);
      await deliver(page, 'ptt://keyboard', { key: vk, state: 'released' });
    }
    assert.equal(await page.$eval('.filter-search', (i) => i.value), typed);
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.state), 'open');

    await page.keyboard.press('Escape');
    await deliver(page, 'ptt://keyboard', { key: 'VK_27', state: 'pressed' });
    await deliver(page, 'ptt://keyboard', { key: 'VK_27', state: 'released' });
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.state), 'open');
    assert.equal(await page.evaluate(() => document.activeElement?.className ?? ''), '');
    assert.deepEqual(await commands(page), ['open_map_window']);

    await page.keyboard.down('Escape');
    await page.waitForSelector('.map-page[data-state="closing-handoff"]');
    await page.keyboard.up('Escape');
    await noProblems(problems);
    await page.close();
  });

  it('keys typed into the waypoint-name dialog do not close the map, also when their native events come after it closed', async () => {
    const { page, problems } = await openMap();
    // The native side answers the page's round trip only after the keys it had sent before.
    await page.evaluate(() => {
      window.__fakeAnswers['plugin:window|current_monitor'] = new Promise((r) => {
        window.__answerRoundTrip = () => r({ size: { width: 1920, height: 1080 }, position: { x: 0, y: 0 }, scaleFactor: 1 });
      });
    });
    const box = await (await page.$('.leaflet-container')).boundingBox();
    await page.mouse.click(box.x + box.width / 2 + 40, box.y + box.height / 2 + 40, { button: 'right' });
    await shownDialog(page);
    // The M of "Camp" and an Escape, seen by the native observer while the prompt is open.
    for (const key of ['VK_77', 'VK_27']) {
      await deliver(page, 'ptt://keyboard', { key, state: 'pressed' });
      await deliver(page, 'ptt://keyboard', { key, state: 'released' });
    }
    await page.keyboard.type('Camp');
    await page.keyboard.press('Enter');
    // The Return that answered it, arriving after it closed.
    await deliver(page, 'ptt://keyboard', { key: 'VK_13', state: 'pressed' });
    await deliver(page, 'ptt://keyboard', { key: 'VK_77', state: 'pressed' });
    await deliver(page, 'ptt://keyboard', { key: 'VK_77', state: 'released' });
    await page.waitForSelector('.waypoint-marker');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.state), 'open');
    assert.deepEqual(await commands(page), ['open_map_window']);

    // Once the round trip is back, the map key is the map key again.
    await page.evaluate(() => window.__answerRoundTrip());
    await new Promise((r) => setTimeout(r, 50));
    await deliver(page, 'ptt://keyboard', { key: 'VK_77', state: 'pressed' });
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.state), 'closing-handoff');
    await noProblems(problems);
    await page.close();
  });

  it('Tab goes round the waypoint question and round the page, stopping only where the keyboard can stop', async () => {
    const { page, problems } = await openMap();
    const focused = () => focusedControl(page);
    const presses = async (keys) => {
      const seen = [];
      for (const key of keys) {
        if (key === 'Shift+Tab') {
          await page.keyboard.down('Shift');
          await page.keyboard.press('Tab');
          await page.keyboard.up('Shift');
        } else {
          await page.keyboard.press(key);
        }
        seen.push(await focused());
      }
      return seen;
    };
    const box = await (await page.$('.leaflet-container')).boundingBox();
    await page.mouse.click(box.x + box.width / 2 - 60, box.y + box.height / 2 + 40, { button: 'right' });
    assert.equal((await shownDialog(page)).kind, 'prompt');
    await page.keyboard.type('Ford');
    assert.deepEqual(await presses(['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']), [
      'page-dialog-cancel', 'page-dialog-ok', 'page-dialog-input', 'page-dialog-cancel', 'page-dialog-input', 'page-dialog-ok',
    ]);
    assert.equal(await page.evaluate(() => document.hasFocus()), true, 'the page keeps the focus');
    assert.equal(await page.$eval('.page-dialog-input', (i) => i.value), 'Ford');
    await page.keyboard.press('Escape');
    await dialogGone(page);

    // Controls of every kind, some of which the keyboard cannot reach.
    await page.evaluate(() => {
      const add = (parent, tag, props = {}, attrs = {}) => {
        const e = document.createElement(tag);
        Object.assign(e, props);
        for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
        e.textContent = tag === 'input' ? '' : props.id ?? tag;
        parent.append(e);
        return e;
      };
      const box = add(document.body, 'div', { id: 'extra' });
      add(box, 'button', { id: 'plain' });
      add(box, 'button', { id: 'disabled', disabled: true });
      add(box, 'input', { id: 'hidden-input', type: 'hidden' });
      add(box, 'button', { id: 'not-shown' }).style.display = 'none';
      add(box, 'button', { id: 'invisible' }).style.visibility = 'hidden';
      add(add(box, 'div', {}, { inert: '' }), 'button', { id: 'inert' });
      add(add(box, 'fieldset', { disabled: true }), 'input', { id: 'in-disabled-set' });
      add(box, 'div', { id: 'minus-one' }, { tabindex: '-1' });
      add(box, 'a', { id: 'no-href' });
      add(box, 'a', { id: 'link' }, { href: '#here' });
      add(box, 'div', { id: 'second' }, { tabindex: '2' });
      add(box, 'div', { id: 'first' }, { tabindex: '1' });
      add(box, 'input', { id: 'text', value: 'abc' });
      document.activeElement?.blur();
    });
    const round = ['first', 'second', 'map-canvas', 'leaflet-control-zoom-in', 'leaflet-control-zoom-out', 'filter-open', 'plain', 'link', 'text'];
    assert.deepEqual(await presses(round.map(() => 'Tab')), round, 'positive tab indexes first, then document order');
    assert.deepEqual(
      await page.$eval('#text', (i) => [i.selectionStart, i.selectionEnd]),
      [0, 3],
      "a text field reached by Tab has its text selected",
    );
    assert.deepEqual(await presses(['Tab', 'Shift+Tab', 'Shift+Tab']), ['first', 'text', 'link'], 'round at both ends');
    assert.equal(await page.evaluate(() => document.hasFocus()), true, 'the page keeps the focus');
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.state), 'open');
    assert.deepEqual(await commands(page), ['open_map_window']);
    await noProblems(problems);
    await page.close();
  });

  it('Return on "POI LAYERS" opens the filters with the focus in them, and closing them gives it back', async () => {
    const { page, problems } = await openMap();
    const focused = () => focusedControl(page);
    const press = async (key, shift = false) => {
      if (shift) await page.keyboard.down('Shift');
      await page.keyboard.press(key);
      if (shift) await page.keyboard.up('Shift');
      return focused();
    };
    await page.evaluate(() => document.activeElement?.blur());
    const toButton = [];
    for (let i = 0; i < 4; i += 1) toButton.push(await press('Tab'));
    assert.deepEqual(toButton, ['map-canvas', 'leaflet-control-zoom-in', 'leaflet-control-zoom-out', 'filter-open']);

    assert.equal(await press('Enter'), 'filter-close', 'the focus moves into the opened panel');
    await page.waitForSelector('.filter-panel');
    assert.deepEqual([await press('Tab'), await press('Tab')], ['filter-search', 'filter-expand'], 'Tab goes on from there');
    assert.deepEqual([await press('Tab', true), await press('Tab', true), await press('Tab', true)], ['filter-search', 'filter-close', 'leaflet-control-zoom-out']);

    assert.equal(await press('Tab'), 'filter-close');
    assert.equal(await press('Enter'), 'filter-open', 'closed from its own button, the focus goes back to "POI LAYERS"');
    assert.equal(await page.$('.filter-panel'), null);
    assert.equal(await press('Tab', true), 'leaflet-control-zoom-out');
    assert.equal(await page.evaluate(() => document.hasFocus()), true, 'the page keeps the focus');
    assert.equal(await page.$eval('.map-page', (e) => e.dataset.state), 'open');
    await noProblems(problems);
    await page.close();
  });

  it('fits the whole map once the window has its square size, also when that comes after the view was made', async () => {
    const { page, problems } = await openMap({ viewport: { width: 800, height: 600 } });
    await page.setViewport({ width: 1026, height: 1026 });
    // The whole map fills the container along its limiting side: once the map has followed its new size.
    const measure = () => {
      const image = document.querySelector('.leaflet-image-layer').getBoundingClientRect();
      const container = document.querySelector('.leaflet-container').getBoundingClientRect();
      return Math.max(image.width / container.width, image.height / container.height);
    };
    await page
      .waitForFunction(() => {
        const image = document.querySelector('.leaflet-image-layer').getBoundingClientRect();
        const container = document.querySelector('.leaflet-container').getBoundingClientRect();
        const fill = Math.max(image.width / container.width, image.height / container.height);
        return fill > 0.98 && fill < 1.02 && !document.querySelector('.leaflet-zoom-anim');
      }, { timeout: 10_000 })
      .catch(() => {});
    const fill = await page.evaluate(measure);
    assert.ok(fill > 0.98 && fill < 1.02, `the map fills ${fill} of the window`);
    await noProblems(problems);
    await page.close();
  });

  it('counts no seconds while its window is hidden, and shows the right age at once when shown after a long pause', async () => {
    // The page's clock, its once-a-second timers and its visibility are the test's: the clock stands still until
    // the test moves it, a second's tick comes only when the test runs the timers that are set, and hidden is what
    // the window system would report. So nothing here depends on how fast the machine is.
    const prepare = (p) =>
      p.evaluateOnNewDocument(() => {
        const start = performance.now();
        let offset = 0;
        let hidden = false;
        performance.now = () => start + offset;
        const ticks = new Map();
        let nextTick = 1;
        const realSetInterval = window.setInterval.bind(window);
        const realClearInterval = window.clearInterval.bind(window);
        window.setInterval = (fn, ms, ...args) => {
          if (ms !== 1000 || typeof fn !== 'function') return realSetInterval(fn, ms, ...args);
          const id = -nextTick++;
          ticks.set(id, () => fn(...args));
          return id;
        };
        window.clearInterval = (id) => (ticks.delete(id) ? undefined : realClearInterval(id));
        Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
        window.__advanceClock = (ms) => {
          offset += ms;
        };
        // Runs every second's tick that is set now; answers how many there were.
        window.__tick = () => {
          const now = [...ticks.values()];
          for (const run of now) run();
          return now.length;
        };
        window.__setHidden = (value) => {
          hidden = value;
          document.dispatchEvent(new Event('visibilitychange'));
        };
      });
    const { page, problems } = await openMap({ prepare });
    const syncReads = (pattern) =>
      page.waitForFunction((source) => new RegExp(source).test(document.querySelector('.map-sync')?.textContent), {}, pattern.source);
    const sync = () => page.$eval('.map-sync', (e) => e.textContent);
    assert.match(await sync(), /^SYNC #\d+ · 0s AGO$/);
    await page.evaluate(() => window.__advanceClock(3_000));
    assert.equal(await page.evaluate(() => window.__tick()), 1, 'one tick a second while shown');
    await syncReads(/· 3s AGO$/);
    await page.evaluate(() => {
      window.__setHidden(true);
      window.__advanceClock(10 * 60_000);
    });
    assert.equal(await page.evaluate(() => window.__tick()), 0, 'no tick is set while hidden');
    assert.match(await sync(), /· 3s AGO$/);
    await page.evaluate(() => window.__setHidden(false));
    // No tick has run since: the count caught up as the page was shown.
    await syncReads(/· 603s AGO$/);
    assert.equal(await page.evaluate(() => window.__tick()), 1, 'ticking again once shown');
    await noProblems(problems);
    await page.close();
  });

  it('reads a huge stored waypoint list only up to its bound, and says so', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => waypoint(i + 1, 1000 + (i % 40) * 150, 1000 + Math.floor(i / 40) * 200));
    const warnings = [];
    const { page, problems } = await openMap({
      storage: { [WAYPOINTS_KEY]: JSON.stringify(many) },
      prepare: (p) => p.on('console', (m) => m.type() === 'warning' && warnings.push(m.text())),
    });
    await page.waitForSelector('.waypoint-marker');
    assert.equal(await page.$$eval('.waypoint-marker', (els) => els.length), 200);
    assert.ok(warnings.some((w) => /1000 entries.*first 200/.test(w)), warnings.join('\n'));
    await noProblems(problems);
    await page.close();
  });

  it("buttons of the filter panel and the waypoint popup use the page's font", async () => {
    const { page, problems } = await openMap({ storage: { [WAYPOINTS_KEY]: JSON.stringify([waypoint(1, 3900, 3900)]) } });
    await page.click('.filter-open');
    const marker = await (await page.$('.waypoint-marker')).boundingBox();
    await page.mouse.click(marker.x + 10, marker.y + 10);
    await page.waitForSelector('.waypoint-guide');
    const fonts = await page.evaluate(() =>
      ['.map-page', '.filter-close', '.filter-all-none button', '.filter-expand', '.waypoint-guide'].map(
        (sel) => getComputedStyle(document.querySelector(sel)).fontFamily,
      ),
    );
    assert.deepEqual(fonts.slice(1), Array(4).fill(fonts[0]));
    await noProblems(problems);
    await page.close();
  });
});
