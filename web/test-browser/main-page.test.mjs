// The page of "main" in a real browser under the program's policy: the shell page's hand-off and fallback, and the
// offline companion's home and settings views (screenshots of both in both languages go to $SCREENSHOT_DIR when set).

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, startServer } from './harness.mjs';
import { isWebsiteProbeNoise, website } from './website.mjs';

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

const shots = process.env.SCREENSHOT_DIR;
async function screenshot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

async function realProblems(problems) {
  return (await problems()).filter((line) => !isWebsiteProbeNoise(line));
}

const UPDATE = { update_check: { currentVersion: '0.1.6', available: null }, autostart_get: true };

describe('the shell page', () => {
  it('navigates to the website with the stored bindings once the origin is granted', async () => {
    const seen = [];
    const bindings = '{"proximity":{"device":"keyboard","code":"V"},"party":null}';
    const { page } = await openPage(browser, server.origin, '/', {
      storage: { 'morrin-halvane:voice-hotkeys:v1': bindings },
      prepare: (p) => website(p, 'up', seen),
    });
    await page.waitForFunction(() => location.href.startsWith('http://localhost:3000'));
    assert.equal(await page.evaluate(() => location.href), `http://localhost:3000/#companion-bindings=${encodeURIComponent(bindings)}`);
    assert.equal(seen[0], 'GET http://localhost:3000/');
    await page.close();
  });

  for (const [name, mode, answers, text, grants] of [
    ['down', 'down', {}, 'Could not reach the website - showing the offline companion.', 0],
    ['up but refused', 'up', { grant_web_app_origin: { error: 'WEB_ORIGIN_ALREADY_GRANTED' } },
      'The website could not be granted access to your push-to-talk key - showing the offline companion.', 1],
  ]) {
    it(`shows the banner and the offline companion when the website is ${name}`, async () => {
      const { page, problems } = await openPage(browser, server.origin, '/', {
        answers: { ...answers, ...UPDATE },
        prepare: (p) => website(p, mode),
      });
      await page.waitForSelector('main h1');
      const banner = await page.$eval('[role="status"]', (b) => ({
        text: b.textContent,
        next: b.nextElementSibling?.id,
        background: getComputedStyle(b).backgroundColor,
        padding: getComputedStyle(b).padding,
      }));
      assert.deepEqual(banner, { text, next: 'root', background: 'rgb(23, 18, 15)', padding: '8px 12px' });
      assert.equal(await page.$$eval('[role="status"]', (b) => b.length), 1);
      const commands = await page.evaluate(() => window.__fakeRecord.invokes.map((c) => c.command));
      assert.equal(commands.filter((c) => c === 'grant_web_app_origin').length, grants);
      assert.deepEqual(await realProblems(problems), []);
      await page.close();
    });
  }
});

describe('the offline companion', () => {
  for (const language of ['th', 'en']) {
    it(`renders the home and settings views in ${language}`, async () => {
      const { page, problems } = await openPage(browser, server.origin, '/', {
        answers: UPDATE,
        storage: { 'morrin-halvane:locale:v1': language, 'morrin-halvane:voice-hotkeys:v1': '{"proximity":"V","party":"Mouse4"}' },
        prepare: (p) => website(p, 'down'),
      });
      await page.setViewport({ width: 900, height: 900 });
      await page.waitForSelector('main .channels');
      await page.evaluate(() => window.__fakeDeliver('game://state', { running: true, focused: true }));
      await page.waitForSelector('.game-badge.live');
      const home = await page.evaluate(() => ({
        h1: document.querySelector('h1')?.textContent,
        cards: [...document.querySelectorAll('article.channel kbd')].map((k) => k.textContent),
        pairingColumns: getComputedStyle(document.querySelector('.pairing')).gridTemplateColumns.split(' ').length,
        h1Font: getComputedStyle(document.querySelector('h1')).fontFamily,
      }));
      assert.equal(home.h1, language === 'en' ? 'Voice companion' : 'Companion เสียง');
      assert.deepEqual(home.cards, ['V', 'Mouse 4']);
      assert.equal(home.pairingColumns, 3);
      assert.match(home.h1Font, /Georgia/);
      await screenshot(page, `main-home-${language}`);

      await page.click('.settings-link');
      await page.waitForSelector('main.settings');
      await page.waitForFunction(() => document.querySelector('main.settings')?.textContent?.includes('0.1.6'));
      await screenshot(page, `main-settings-${language}`);
      const gap = await page.$eval('main.settings', (m) => getComputedStyle(m).rowGap);
      assert.equal(gap, '4px');
      assert.deepEqual(await realProblems(problems), []);
      await page.close();
    });
  }
});
