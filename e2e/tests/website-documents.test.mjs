// The website in "main" and the documents it leaves behind: a call is judged by the document that sent it, also
// while "main" is leaving the website for its own page; and no page gets a window back from window.open().
//
// Environment: COMPANION_BIN (the program).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';
import { startSite } from '../harness/site.mjs';
import { waitFor } from '../harness/wait.mjs';

const LOCAL = 'companion://localhost/';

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
  if (site) await site.close();
  if (display) await display.stop();
});

// "main" showing the document at `url` (the page interface in place and the document loaded).
async function mainAt(url) {
  const main = await app.pageByUrl(url);
  await main.waitForFunction(() => window.__COMPANION__ && document.readyState === 'complete', { timeout: 20000 });
  return main;
}

const autostart = (page) => page.evaluate(() => window.__COMPANION__.invoke('autostart_get'));

test('calls the website sends while "main" leaves it for its own page are judged as the website\'s, 200 times', async (t) => {
  let main = await app.page('main');
  const overlay = await app.page('voice-overlay');
  await main.evaluate((url) => window.__COMPANION__.invoke('grant_web_app_origin', { url }), site.origin);
  assert.equal(await autostart(main), false);
  // Another page hears what the website's leaving documents emit: the calls do reach the program.
  await overlay.evaluate(async () => {
    window.__leaving = [];
    await window.__COMPANION__.listen('e2e://leaving', (e) => window.__leaving.push(e.payload));
  });

  const rounds = 200;
  for (let round = 1; round <= rounds; round += 1) {
    const address = site.url(`/race/${round}`);
    await main.evaluate((url) => { location.href = url; }, address);
    const web = await mainAt(address);
    // On the way out, the website asks for what only the program's own pages may do, and emits what it may.
    await web.evaluate((n) => {
      const c = window.__COMPANION__;
      const ask = (phase) => {
        c.emit('e2e://leaving', `${phase} ${n}`).catch(() => {});
        c.invoke('autostart_set', { enabled: true }).catch(() => {});
        c.invoke('grant_web_app_origin', { url: 'https://raced.example.invalid' }).catch(() => {});
      };
      addEventListener('pagehide', () => ask('pagehide'));
      addEventListener('unload', () => ask('unload'));
      addEventListener('beforeunload', () => ask('beforeunload'));
    }, round);
    // Left by the website itself, or sent there from outside (as the program's own navigations are).
    if (round % 2) await web.evaluate((url) => { location.href = url; }, LOCAL);
    else await web.goto(LOCAL, { waitUntil: 'domcontentloaded' }).catch(() => {});
    main = await mainAt(LOCAL);
    await sleep(20);
    assert.equal(await autostart(main), false, `round ${round}: a leaving website's call turned start at login on`);
  }
  // The grant still names the website: it may emit from "main", and a raced grant would have taken that away.
  await main.evaluate((url) => { location.href = url; }, site.url('/after'));
  const web = await mainAt(site.url('/after'));
  assert.equal(await web.evaluate(() => window.__COMPANION__.emit('e2e://leaving', 'after').then(() => 'sent', (e) => e)), 'sent');
  const heard = await overlay.evaluate(() => window.__leaving.slice());
  const phases = {};
  for (const payload of heard.slice(0, -1)) {
    const phase = payload.split(' ')[0];
    phases[phase] = (phases[phase] ?? 0) + 1;
  }
  t.diagnostic(`emits from leaving documents that reached the program in ${rounds} rounds: ${JSON.stringify(phases)}`);
  assert.ok(phases.pagehide > 0 && phases.unload > 0, 'calls sent from pagehide and unload reach the program');
  assert.equal(heard.at(-1), 'after');
});

test('window.open() answers null with and without a user gesture, in the page and in its frames', async () => {
  const opened = async (page) => {
    await page.evaluate(() => {
      window.__opened = [];
      document.querySelector('#open')?.remove();
      const button = document.createElement('button');
      button.id = 'open';
      button.textContent = 'open';
      button.style.cssText = 'position:fixed;left:0;top:0;width:80px;height:40px;z-index:99999';
      const frame = document.createElement('iframe');
      document.body.append(frame);
      button.addEventListener('click', () => {
        window.__opened.push(['gesture', window.open('https://example.invalid/gesture')]);
        window.__opened.push(['frame', frame.contentWindow.open('https://example.invalid/frame')]);
        window.__opened.push(['blank', window.open()]);
      });
      document.body.append(button);
      window.__opened.push(['script', window.open('https://example.invalid/script')]);
    });
    await page.bringToFront();
    await page.click('#open');
    await waitFor(() => page.evaluate(() => window.__opened.length === 4), 'the clicks to be handled');
    return page.evaluate(() => window.__opened.map(([how, value]) => [how, value === null ? null : typeof value]));
  };
  const expected = [['script', null], ['gesture', null], ['frame', null], ['blank', null]];

  const main = await app.page('main');
  assert.deepEqual(await opened(main), expected, 'the program\'s own page');
  await main.evaluate((url) => { location.href = url; }, site.url('/popups'));
  const web = await mainAt(site.url('/popups'));
  assert.deepEqual(await opened(web), expected, 'the website');
  // What a user asked to open still goes to the system browser; nothing opens inside the program.
  await waitFor(async () => (await app.opened()).includes('https://example.invalid/gesture'), 'the system browser to be asked');
  assert.equal((await app.browser.pages()).length, 4, 'no window opened inside the program');
  await web.goto(LOCAL);
});

test('a website that asks "leave this page?" on its way out is left at once, and nothing waits for it', async (t) => {
  let main = await app.page('main');
  const address = site.url('/unsaved');
  await main.evaluate((url) => { location.href = url; }, address);
  const web = await mainAt(address);
  await web.evaluate(() => {
    addEventListener('beforeunload', (event) => {
      event.preventDefault();
      event.returnValue = 'unsaved changes';
    });
    const button = document.createElement('button');
    button.id = 'touch';
    button.textContent = 'touch';
    button.style.cssText = 'position:fixed;left:0;top:0;width:80px;height:40px';
    document.body.append(button);
  });
  await web.bringToFront();
  await web.click('#touch');  // the question is asked only of a page the user has touched
  const start = Date.now();
  await Promise.race([web.goto(LOCAL).catch(() => {}), sleep(5000)]);
  // Nobody answers a question here: a question that held the navigation would keep "main" on the website for good.
  main = await mainAt(LOCAL);
  t.diagnostic(`"main" left the website in ${Date.now() - start} ms`);
  assert.equal(await main.evaluate(() => window.__COMPANION__.window.label), 'main');
  // The web engine's own question, not a page's confirm(): answered as leave, and said so.
  const origin = site.origin.replace(/[.]/g, '\\.');
  await app.waitForStderr(new RegExp(`\\[dialogs\\] leave-page question from main \\(${origin}[^)]*\\) not shown, answered as leave`));
});

// Two ways a document is reloaded: by its own script, and from outside the page (as the web engine's own Reload does).
// (F5 and Ctrl+R in "main" load its own page instead, whose start looks for the website again: main-reload.test.mjs.)
test('with the website gone, a reload of "main" lands on the offline companion, not on the engine\'s error page', async () => {
  const reloads = [
    ['the website\'s own location.reload()', (web) => web.evaluate(() => location.reload())],
    ['a reload from outside the page', (web) => web.reload()],
  ];
  for (const [how, reload] of reloads) {
    const gone = await startSite();
    const address = gone.url('/soon-gone');
    const main = await app.page('main');
    await main.evaluate((url) => { location.href = url; }, address);
    const web = await mainAt(address);
    await gone.close();
    await Promise.race([reload(web).catch(() => {}), sleep(5000)]);
    await waitFor(() => web.url().startsWith(LOCAL), `"main" back on its own page after ${how}`, 15000)
      .catch(() => assert.fail(`after ${how}, "main" shows ${web.url()}`));
    const banner = await web.waitForSelector('[role="status"]', { timeout: 15000 });
    assert.equal(await banner.evaluate((b) => b.textContent), 'Could not reach the website - showing the offline companion.', how);
    await web.waitForSelector('main .channels', { timeout: 15000 });
    assert.equal(await web.evaluate(() => location.href), `${LOCAL}index.html`, `${how}: the address holds no mark a later reload would keep`);
  }
});
