// The right-click menu of the windows: nothing that navigates (Back, Forward, Reload, Save page, View page
// source), the editing actions over text that can be edited or copied, and Inspect because these tests run with
// the developer tools on, in the language of the page that was clicked. The menu is read off the screen (the popup
// window's picture, read with OCR in the language expected).
//
// Environment: COMPANION_BIN (the program); SHOTS_DIR (optional: a folder for pictures of the menus).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { startSite } from '../harness/site.mjs';
import { waitFor } from '../harness/wait.mjs';
import { geometry, movePointer, popupMenus, readWindowText, waitDrawn, x } from '../harness/desktop.mjs';

const MAIN_TITLE = 'Morrin Halvane Voice';
const NAVIGATION = /back|forward|reload|save|source|view/i;

let display;
let app;
let site;

before(async () => {
  display = await Display.start();
  site = await startSite();
  app = await Companion.start({ display });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  await site?.close();
  await display?.stop();
});

// Puts a text field into the page, its text selected, so that every editing action can be done there (what
// cannot is drawn greyed out, which OCR does not read). Styled through the CSS object model: the program's pages
// refuse style attributes.
function addField(page) {
  return page.evaluate(() => {
    document.querySelector('#e2e-field')?.remove();
    const field = document.createElement('input');
    field.id = 'e2e-field';
    field.value = 'some text to edit, long enough to fill the field';
    Object.assign(field.style, { position: 'fixed', left: '40px', top: '200px', width: '240px', height: '32px', zIndex: '99999' });
    document.body.append(field);
    field.focus();
    field.select();
  });
}

async function closeMenus() {
  if ((await popupMenus(display)).length === 0) return;
  await app.xdotool('key', 'Escape');
  await waitFor(async () => (await popupMenus(display)).length === 0, 'the menu to close', 20000);
}

// Right-clicks the middle of `selector` in "main" and reads the menu that opens: its lines, top to bottom, read as
// `ocrLanguages`.
async function menuOver(page, selector, shot, ocrLanguages = 'eng') {
  await closeMenus();
  const [windowId] = await app.windows(MAIN_TITLE);
  const box = await page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, selector);
  const place = await geometry(display, windowId);
  await movePointer(display, place.x + box.x, place.y + box.y);
  await app.xdotool('click', '3');
  const [popup] = await waitFor(async () => {
    const open = await popupMenus(display);
    return open.length ? open : null;
  }, `a menu over ${selector}`, 20000);
  await waitDrawn(display, popup.id, `the menu over ${selector} drawn`);
  if (process.env.SHOTS_DIR) {
    await x(display, 'import', '-window', popup.id, join(process.env.SHOTS_DIR, `ctxmenu-${shot}.png`));
    await x(display, 'import', '-window', 'root', join(process.env.SHOTS_DIR, `ctxmenu-${shot}-screen.png`));
  }
  const lines = (await readWindowText(display, popup.id, 4, 2, ocrLanguages)).map((line) => line.text);
  await closeMenus();
  return lines;
}

function assertMenu(lines, expected, where) {
  for (const line of lines) assert.doesNotMatch(line, NAVIGATION, `${where}: a navigating item in ${JSON.stringify(lines)}`);
  assert.deepEqual(lines, expected, where);
}

const EDITING = ['Cut', 'Copy', 'Paste', 'Select all', 'Inspect'];
const EDITING_THAI = ['ตัด', 'คัดลอก', 'วาง', 'เลือกทั้งหมด', 'ตรวจสอบ'];

// The menus of the offline companion: Inspect over its banner, Copy and Inspect over selected text, the editing
// actions over a text field; `labels` are the editing actions' labels, Inspect last.
async function assertLocalMenus(main, labels, ocrLanguages, shot) {
  await waitFor(() => main.$('[role="status"]'), 'the offline companion\'s banner');
  await main.evaluate(() => getSelection().removeAllRanges());
  const inspect = labels.at(-1);
  assertMenu(await menuOver(main, '[role="status"]', `${shot}-elsewhere`, ocrLanguages), [inspect], 'over the banner');

  await main.evaluate(() => getSelection().selectAllChildren(document.querySelector('[role="status"]')));
  assertMenu(await menuOver(main, '[role="status"]', `${shot}-selection`, ocrLanguages), [labels[1], inspect], 'over selected text');

  await addField(main);
  assertMenu(await menuOver(main, '#e2e-field', `${shot}-field`, ocrLanguages), labels, 'over a text field');
  await main.evaluate(() => document.querySelector('#e2e-field')?.remove());
}

test('a right click in the program\'s own page offers no navigation, in the interface language: editing over a text field, Inspect elsewhere', async () => {
  const main = await app.page('main');
  // A new home: the interface language is Thai.
  await assertLocalMenus(main, EDITING_THAI, 'tha', 'local-thai');

  await main.click('.settings-link');
  await main.waitForSelector('#settings-language');
  await main.select('#settings-language', 'en');
  await main.waitForFunction(() => document.documentElement.dataset.interfaceLanguage === 'en');
  await main.click('.back-link');
  await assertLocalMenus(main, EDITING, 'eng', 'local-english');
});

test('a right click in the website offers no navigation: editing over a text field, Inspect elsewhere', async () => {
  const main = await app.page('main');
  const address = site.url('/menu');
  await main.evaluate((url) => { location.href = url; }, address);
  const web = await app.pageByUrl(address);
  await web.waitForFunction(() => document.readyState === 'complete');
  assertMenu(await menuOver(web, 'h1', 'website-elsewhere'), ['Inspect'], 'over the heading');
  await addField(web);
  assertMenu(await menuOver(web, '#e2e-field', 'website-field'), EDITING, 'over a text field');
  await web.goto('companion://localhost/');
});

// The labels wait for the page's language; a window hidden meanwhile gets no menu. The page keeps its script busy
// for 3 s right after the right click, so that the question for its language is answered only after "main" was
// closed (which hides it). When the question came through before the page got busy, the menu is up at once and has
// the keyboard, so the closing key does not reach "main": that attempt tells nothing and is made again.
test('a window hidden before its page answers the menu\'s question gets no menu', async () => {
  const main = await app.page('main');
  const address = site.url('/busy');
  await main.evaluate((url) => { location.href = url; }, address);
  const web = await app.pageByUrl(address);
  await web.waitForFunction(() => document.readyState === 'complete');
  await addField(web);
  await web.evaluate(() => {
    window.__busy = 0;
    addEventListener('contextmenu', () => setTimeout(() => {
      const end = performance.now() + 3000;
      while (performance.now() < end) { /* busy: the menu's question waits */ }
      window.__busy += 1;
    }, 0));
  });
  let hidden = false;
  for (let attempt = 1; attempt <= 5 && !hidden; attempt += 1) {
    await closeMenus();
    await web.evaluate(() => window.__COMPANION__.window.show()).catch(() => {});
    const [windowId] = await waitFor(async () => {
      const shown = await app.windows(MAIN_TITLE);
      return shown.length ? shown : null;
    }, '"main" shown');
    await app.xdotool('windowactivate', '--sync', windowId);
    const box = await web.evaluate(() => {
      const r = document.querySelector('#e2e-field').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const place = await geometry(display, windowId);
    await movePointer(display, place.x + box.x, place.y + box.y);
    const busyBefore = await web.evaluate(() => window.__busy);
    await app.xdotool('click', '3');
    await app.xdotool('key', 'alt+F4');  // closing "main" hides it
    hidden = await waitFor(async () => (await app.windows(MAIN_TITLE)).length === 0, '"main" hidden', 10000)
      .then(() => true, () => false);
    await waitFor(() => web.evaluate((n) => window.__busy > n, busyBefore), 'the page free again', 20000);
  }
  assert.ok(hidden, '"main" was never hidden before its menu opened');
  // The answer has come back by now; a menu opened for it would show within moments.
  const opened = await waitFor(async () => {
    const open = await popupMenus(display);
    return open.length ? open : null;
  }, 'a menu', 3000).catch(() => []);
  assert.deepEqual(opened, [], 'a menu opened for a hidden window');

  await web.goto('companion://localhost/');
  const back = await app.page('main');
  await back.evaluate(() => window.__COMPANION__.window.show());
  await waitFor(async () => (await app.windows(MAIN_TITLE)).length === 1, '"main" shown again');
});
