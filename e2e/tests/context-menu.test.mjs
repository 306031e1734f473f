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
