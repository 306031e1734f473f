// The live map feed in the real program: with the offline companion signed in and the game stand-in focused, the
// website double's snapshot and positions stream reach the other windows as "overlay://map-state" and
// "overlay://live-state".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import {
  openLikeBrowser,
  port3000Free,
  programMissing,
  standinProgram,
  startGameStandin,
  startOfflineCompanionWithDouble,
  waitFor,
} from '../website-double/companion-session.mjs';
import { SELF_ID } from '../website-double/server.mjs';

const skip =
  programMissing ||
  (existsSync(standinProgram) ? false : `no game stand-in at ${standinProgram}`) ||
  ((await port3000Free()) ? false : 'loopback port 3000 is taken');

let app;
let site;
let stopGame;
let session;

before(async () => {
  if (skip) return;
  session = await startOfflineCompanionWithDouble();
  ({ app, site } = session);
});

after(async () => {
  stopGame?.();
  await session?.stop();
});

test('the snapshot and the positions stream reach the map window and the overlay', { skip }, async () => {
  const main = await app.page('main');
  await waitFor(() => main.$('.pairing button:not([disabled])'), 'the idle sign-in button');
  await main.click('.pairing button');
  const address = await waitFor(async () => (await app.opened()).find((a) => a.includes('/api/auth/companion/start')), 'the browser being asked');
  await openLikeBrowser(address);
  // The page starts in Thai: "SIGNED IN".
  await waitFor(() => main.evaluate(() => document.querySelector('.pairing button')?.textContent === 'เข้าสู่ระบบแล้ว'), 'signed in');

  const listeners = {};
  for (const label of ['map-window', 'voice-overlay']) {
    listeners[label] = await app.page(label);
    await listeners[label].evaluate(() => {
      window.__feed = { map: [], live: [] };
      return Promise.all([
        window.__COMPANION__.listen('overlay://map-state', (e) => window.__feed.map.push(e.payload)),
        window.__COMPANION__.listen('overlay://live-state', (e) => window.__feed.live.push(e.payload)),
      ]);
    });
  }

  stopGame = await startGameStandin(session.display);
  await waitFor(() => main.$('.game-badge.live'), 'the game badge turning live');
  await waitFor(() => site.counters.snapshot >= 1, 'a snapshot request');
  for (const label of Object.keys(listeners)) {
    const live = await waitFor(() => listeners[label].evaluate(() => window.__feed.live.at(-1) ?? null), `live state in ${label}`);
    assert.equal(live.selfStatus.state, 'fresh');
    assert.equal(typeof live.mapPosition.receivedAtMs, 'number');
  }

  await waitFor(() => site.streamCount() >= 1, 'the positions stream');
  const pushed = site.pushPositions({
    t: Date.now(),
    you: SELF_ID,
    players: [{ steamId: SELF_ID, x: 100, y: 12.5, bearing: 45, observedAt: new Date().toISOString() }],
  });
  for (const label of Object.keys(listeners)) {
    const map = await waitFor(
      () => listeners[label].evaluate(() => window.__feed.map.find((m) => m.mapPosition?.position?.mapPercentX === 100) ?? null),
      `the streamed position in ${label}`,
    );
    assert.deepEqual(
      { y: map.mapPosition.position.mapPercentY, edge: map.mapPosition.position.atMapEdge, heading: map.mapPosition.position.headingDegrees, seq: map.snapshot.meta.sequence },
      { y: 12.5, edge: true, heading: 45, seq: pushed.t },
    );
  }
});
