// The shell page of "main" in the real program: the offline companion when the website is down, and the hand-off
// to the website (the test double on loopback port 3000) with the stored bindings, which may then listen and emit
// but not invoke.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Companion, Display, endSessionBuses, port3000Free, programMissing, waitFor } from '../website-double/companion-session.mjs';
import { startWebsiteDouble } from '../website-double/server.mjs';

const skip = programMissing || ((await port3000Free()) ? false : 'loopback port 3000 is taken');
const BINDINGS = '{"proximity":{"device":"keyboard","code":"V"},"party":{"device":"mouse","code":"Mouse4"},"muteToggle":null,"map":{"device":"keyboard","code":"M"}}';

let display;
let app;
let site;

before(async () => {
  if (skip) return;
  display = await Display.start();
  app = await Companion.start({ display });
});

after(async () => {
  await site?.close();
  if (app) {
    await app.stop().catch(() => {});
    endSessionBuses(app.home);
    await app.removeHome();
  }
  await display?.stop();
});

const bannerText = (page) => page.evaluate(() => document.querySelector('[role="status"]')?.textContent ?? null);

test('with the website down, main shows the unreachable banner and the offline companion', { skip }, async () => {
  const main = await app.page('main');
  await waitFor(() => main.$('main .channels'), 'the offline companion');
  assert.equal(await bannerText(main), 'Could not reach the website - showing the offline companion.');
  assert.equal(await main.evaluate(() => document.querySelectorAll('[role="status"]').length), 1);
  assert.match(await main.evaluate(() => document.querySelector('footer').textContent), /Web API: http:\/\/localhost:3000/);
});

test('with the website up, main opens it with the bindings, and the website may listen and emit only', { skip }, async () => {
  const main = await app.page('main');
  await main.evaluate((b) => localStorage.setItem('morrin-halvane:voice-hotkeys:v1', b), BINDINGS);
  site = await startWebsiteDouble();
  await main.reload().catch(() => {});

  const web = await app.pageByUrl(/^http:\/\/localhost:3000\//, 30000);
  assert.equal(web.url(), `http://localhost:3000/#companion-bindings=${encodeURIComponent(BINDINGS)}`);
  await waitFor(() => web.evaluate(() => window.websiteDouble?.ready), 'the website page');
  const state = await web.evaluate(() => ({ text: window.websiteDouble.bindingsText, listening: window.websiteDouble.listening, error: window.websiteDouble.listenError ?? null }));
  assert.deepEqual(state, { text: BINDINGS, listening: true, error: null });
  assert.equal(site.counters.probe >= 1, true);

  // Emit reaches every page, the website's own listener included; the overlay page hears it too.
  const overlay = await app.page('voice-overlay');
  await overlay.evaluate(() => {
    window.__heardPing = [];
    return window.__COMPANION__.listen('website-double://ping', (e) => window.__heardPing.push(e.payload));
  });
  await web.evaluate(() => window.websiteDouble.emit('website-double://ping', { from: 'website' }));
  await waitFor(() => overlay.evaluate(() => window.__heardPing.length === 1), 'the overlay hearing the website');
  await waitFor(() => web.evaluate(() => window.websiteDouble.heard.some((h) => h.event === 'website-double://ping')), 'the website hearing itself');

  // An event from an embedded page reaches the website.
  await overlay.evaluate(() => window.__COMPANION__.emit('website-double://ping', { from: 'overlay' }));
  await waitFor(
    () => web.evaluate(() => window.websiteDouble.heard.some((h) => h.payload && h.payload.from === 'overlay')),
    'the website hearing the overlay',
  );

  // Commands are not the website's to call.
  for (const command of ['autostart_get', 'load_companion_credential', 'grant_web_app_origin']) {
    const answer = await web.evaluate(
      (c) => window.__COMPANION__.invoke(c, {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })),
      command,
    );
    assert.equal(answer.ok, false, `${command} must be refused: ${JSON.stringify(answer)}`);
  }
});

// The program brings "main" back with this mark when the website did not load in it (no connection, no name, a
// broken answer). A website that answers the probe and still fails to load must not send the window round in
// circles: on the mark the page asks the website nothing, and a later reload starts afresh.
test('brought back because the website did not load, main shows the offline companion without probing; a reload opens the website', { skip }, async () => {
  site ??= await startWebsiteDouble();
  let main = await app.page('main');
  const probes = site.counters.probe;
  await main.goto('companion://localhost/index.html#website-unreachable').catch(() => {});
  main = await app.pageByUrl('companion://localhost/index.html');
  await waitFor(() => main.$('main .channels'), 'the offline companion');
  assert.equal(await bannerText(main), 'Could not reach the website - showing the offline companion.');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(site.counters.probe, probes, 'the website was asked');
  assert.equal(main.url(), 'companion://localhost/index.html', 'the mark is taken off the address');

  await main.reload().catch(() => {});
  await app.pageByUrl(/^http:\/\/localhost:3000\//, 30000);
  assert.ok(site.counters.probe > probes, 'the reload probed the website');
});
