// What the pages do with reports that change nothing: the watcher reports the game every 400 ms, changed or not,
// and a page at rest must not render again for each of them. React's commits are counted through its developer-
// tools hook, which the production build calls on every commit when the hook is present.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, startServer } from './harness.mjs';
import { website } from './website.mjs';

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

function countCommits() {
  let commits = 0;
  Object.defineProperty(window, '__commits', { get: () => commits });
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(renderer) {
      this.renderers.set(this.renderers.size + 1, renderer);
      return this.renderers.size;
    },
    onScheduleFiberRoot() {},
    onCommitFiberRoot() {
      commits += 1;
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
}

describe('the offline companion at rest', () => {
  it('does not render again for game reports equal to the last one', async () => {
    const { page } = await openPage(browser, server.origin, '/', {
      answers: { update_check: { currentVersion: '0.1.6', available: null }, autostart_get: true },
      prepare: async (p) => {
        await website(p, 'down');
        await p.evaluateOnNewDocument(countCommits);
      },
    });
    await page.waitForSelector('main .channels');
    const report = { running: true, focused: false, rect: { x: 200, y: 150, width: 1280, height: 720 } };
    await page.evaluate((r) => window.__fakeDeliver('game://state', r), report);
    await page.waitForSelector('.game-badge');
    // Let everything the start and the first report set going settle: no commit for a whole second, however long
    // the start takes on a busy machine.
    let settled = await page.evaluate(() => window.__commits);
    for (let before = -1; settled !== before; ) {
      before = settled;
      await new Promise((r) => setTimeout(r, 1000));
      settled = await page.evaluate(() => window.__commits);
    }
    assert.ok(settled > 0, 'the hook sees commits');

    const commits = await page.evaluate(async (r) => {
      const start = window.__commits;
      for (let i = 0; i < 20; i += 1) {
        // A fresh object each time, as each delivery brings.
        window.__fakeDeliver('game://state', JSON.parse(JSON.stringify(r)));
        await new Promise((done) => setTimeout(done, 20));
      }
      return window.__commits - start;
    }, report);
    assert.equal(commits, 0);

    // A report that changes something still renders.
    await page.evaluate((r) => window.__fakeDeliver('game://state', { ...r, focused: true }), report);
    await page.waitForSelector('.game-badge.live');
    await page.close();
  });
});
