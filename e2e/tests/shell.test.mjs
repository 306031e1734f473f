// The real program under X: windows, embedded pages, the security policy, shared and lasting local storage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display } from '../harness/display.mjs';
import { Companion, program } from '../harness/companion.mjs';
import { waitFor } from '../harness/wait.mjs';

let display;
let app;

before(async () => {
  display = await Display.start();
  app = await Companion.start({ display });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (display) await display.stop();
});

test('"main" shows the embedded shell page, titled, and only "main" is visible at start', async () => {
  const main = await app.page('main');
  assert.equal(await main.evaluate(() => location.origin), 'companion://localhost');
  assert.match(main.url(), /^companion:\/\/localhost\/(index\.html)?$/);
  assert.equal((await app.windows('Morrin Halvane Voice')).length, 1);
  for (const title of ['Morrin Halvane Voice Overlay', 'Morrin Halvane Map', 'Morrin Halvane Overlay Layout Editor']) {
    assert.equal((await app.windows(title)).length, 0, `${title} is hidden`);
    assert.equal((await app.windows(title, { visible: false })).length >= 1, true, `${title} exists`);
  }
  const size = await main.evaluate(() => [window.innerWidth, window.innerHeight]);
  assert.deepEqual(size, [1180, 820]);
});

test('without "--debug" the web engine\'s start-up report stays off standard error', async () => {
  await app.page('main');
  assert.doesNotMatch(app.stderr(), /qt\.webenginecontext/);
});

test('each window shows its own page from the one embedded origin', async () => {
  const pages = { 'voice-overlay': '/overlay.html', 'map-window': '/map-overlay.html', 'layout-editor': '/overlay-layout-editor.html' };
  for (const [label, path] of Object.entries(pages)) {
    const page = await app.page(label);
    assert.equal(await page.evaluate(() => location.origin), 'companion://localhost', label);
    assert.equal(new URL(page.url()).pathname, path, label);
  }
});

test('the security policy is in force: an inline script without a recorded hash does not run', async () => {
  const main = await app.page('main');
  const outcome = await main.evaluate(async () => {
    const meta = document.head.querySelector('meta[http-equiv="Content-Security-Policy"]');
    const first = document.head.querySelector('script, style, link');
    const ahead = Boolean(meta && (!first || (meta.compareDocumentPosition(first) & Node.DOCUMENT_POSITION_FOLLOWING)));
    const policy = ahead ? meta.content : null;
    const violation = new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
      setTimeout(() => resolve(null), 20000);  // the report comes at once; the limit only ends a wait for none
    });
    window.__inlineRan = false;
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
    return { policy, violated: await violation, ran: window.__inlineRan };
  });
  assert.ok(outcome.policy, 'the policy stands in <head> ahead of every script and style');
  assert.match(outcome.policy, /script-src 'self'/);
  assert.equal(outcome.ran, false);
  assert.match(outcome.violated, /^script-src/);
});

test('local storage written in one window is read in another, and after a restart', async () => {
  const value = `value-${Date.now()}`;
  await (await app.page('main')).evaluate((v) => localStorage.setItem('morrin-halvane:e2e:v1', v), value);
  const seen = await (await app.page('map-window')).evaluate(() => localStorage.getItem('morrin-halvane:e2e:v1'));
  assert.equal(seen, value);

  await app.restart();
  const after = await (await app.page('main')).evaluate(() => localStorage.getItem('morrin-halvane:e2e:v1'));
  assert.equal(after, value);
});

test('SIGTERM ends the program with code 0', async () => {
  const exit = await app.stop();
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
  app.browser = null;
  await app.restart();  // later tests of this file (if any) get a running program
});

// The companion's own overlay rule hides the overlay while no game runs: this one needs the stand-in program.
test('"voice-overlay" shows above the others, outside the taskbar, without the focus, and lets clicks through', { skip: !/companion-shell-demo$/.test(program) && 'the stand-in program only' }, async () => {
  const overlay = await app.page('voice-overlay');
  const main = await app.page('main');
  const [mainId] = await app.windows('Morrin Halvane Voice');
  await app.xdotool('windowactivate', '--sync', mainId);
  await main.evaluate(() => {
    window.__clicks = 0;
    window.addEventListener('mousedown', () => { window.__clicks += 1; });
  });
  await overlay.evaluate(() => {
    window.__clicks = 0;
    window.addEventListener('mousedown', () => { window.__clicks += 1; });
  });
  await overlay.evaluate(async () => {
    const w = window.__COMPANION__.window;
    await w.setPosition(200, 200);
    await w.show();
  });
  const [overlayId] = await waitFor(async () => {
    const shown = await app.windows('Morrin Halvane Voice Overlay');
    return shown.length ? shown : null;
  }, 'the overlay mapped').catch(() => []);
  assert.ok(overlayId, 'the overlay is mapped');
  const { stdout: active } = await app.xdotool('getactivewindow');
  assert.equal(active.trim(), mainId, 'the focus stays where it was');
  const { execFile } = await import('node:child_process');
  const state = await new Promise((resolve, reject) => execFile('xprop', ['-id', overlayId, '_NET_WM_STATE'],
    { env: { ...process.env, DISPLAY: display.name } }, (error, stdout) => (error ? reject(error) : resolve(stdout))));
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  // Raising "main" (as a click on the game would raise the game) leaves the overlay on top.
  await app.xdotool('windowactivate', '--sync', mainId);
  const topmost = async () => {
    const tree = await new Promise((resolve, reject) => execFile('xwininfo', ['-root', '-children'],
      { env: { ...process.env, DISPLAY: display.name } }, (error, stdout) => (error ? reject(error) : resolve(stdout))));
    return tree.split('\n').filter((line) => /^\s+0x[0-9a-f]+ /.test(line) && !/ 1x1\+| 10x10\+| 3x3\+/.test(line))[0];
  };
  const overlayLine = new RegExp(`0x${Number(overlayId).toString(16)} `);
  // Raised by the program once the window manager has raised "main": looked at until it is so (or for 10 s).
  await waitFor(async () => overlayLine.test(await topmost()), 'the overlay back on top').catch(() => {});
  assert.match(await topmost(), overlayLine, 'topmost child of the root');
  await app.xdotool('mousemove', '--sync', '400', '400');
  await app.xdotool('click', '1');
  await waitFor(() => main.evaluate(() => window.__clicks > 0), 'the click in "main"').catch(() => {});
  assert.equal(await overlay.evaluate(() => window.__clicks), 0, 'the overlay ignores the cursor');
  assert.equal(await main.evaluate(() => window.__clicks), 1, 'the click reached the window beneath');
  await overlay.evaluate(() => window.__COMPANION__.window.hide());
});

test('closing "layout-editor" is not held back: the window and its page are gone for good', async () => {
  const editor = await app.page('layout-editor');
  await editor.evaluate(() => window.__COMPANION__.window.show());
  const [id] = await waitFor(async () => {
    const shown = await app.windows('Morrin Halvane Overlay Layout Editor');
    return shown.length ? shown : null;
  }, 'the layout editor shown');
  await app.xdotool('windowactivate', '--sync', id);
  await app.xdotool('key', 'alt+F4');  // to the focused window (it is gone before the key comes up)
  await waitFor(async () => (await app.windows('Morrin Halvane Overlay Layout Editor', { visible: false })).length === 0,
    'the layout editor gone');
  await waitFor(async () => (await app.browser.pages()).length === 3, 'its page gone').catch(() => {});
  const labels = [];
  for (const page of await app.browser.pages()) {
    labels.push(await page.evaluate(() => window.__COMPANION__.window.label).catch(() => null));
  }
  assert.deepEqual(labels.sort(), ['main', 'map-window', 'voice-overlay']);
  assert.equal((await app.windows('Morrin Halvane Voice')).length, 1, 'the program runs on');
});
