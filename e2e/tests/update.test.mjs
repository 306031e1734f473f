// Self-update of the real program against a loopback HTTPS feed that only this test trusts, reached through
// "update-settings.json": update_check and update_download from the page in "main", the installer started at the
// next start (which then ends with code 0), and a pending update that the feed no longer offers.
// Runs the testkey build of the program (see ../harness/updates.mjs), which trusts the test signing key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion, makeZip, missingPieces, recordingInstaller, runUntilExit, sign, startFeedServer } from
  '../harness/updates.mjs';

const IDENTIFIER = 'zov.erivediziziva.vired';
const PLATFORM = 'linux-x86_64-zip';  // this build's platform key in the feed
const TRICKLE = '/trickle/latest.json';  // answered two bytes at a time, for half a minute
const TIME_LIMIT_MS = 6000;  // each update command's, in this test build: far above a loopback update's time
const skip = missingPieces() ?? false;

let display;
let feed;
let work;        // the feed's files and the installer's record
let home;        // the program's private home, kept across its starts
let app;
let installer;   // the ZIP the feed offers

const configDir = () => join(home, '.config', IDENTIFIER);
const recordFile = () => join(work, 'installer-arguments.txt');

async function writeFeed(version) {
  const feedDocument = {
    version: `v${version}`,
    notes: 'Test release',
    pub_date: '2025-01-02T03:04:05.120+07:00',
    platforms: { [PLATFORM]: { url: feed.url('/companion-update.zip'), signature: await sign(installer) } },
  };
  await writeFile(join(work, 'feed', 'latest.json'), JSON.stringify(feedDocument));
}

async function startApp(args = []) {
  app = await Companion.start({ display, home, args, waitForWindows: ['main'],
    env: { CURL_CA_BUNDLE: feed.caFile, COMPANION_UPDATE_TIME_LIMIT_MS: String(TIME_LIMIT_MS) } });
  const main = await app.page('main');
  assert.equal(await main.evaluate(() => location.origin), 'companion://localhost',
    '"main" shows the embedded page (nothing may answer on the website address)');
  return main;
}

async function stopApp() {
  if (!app) return;
  const exit = await app.stop();
  app = null;
  assert.deepEqual(exit, { code: 0, signal: null });
}

async function invoke(page, command) {
  return page.evaluate(async (command) => {
    try {
      const value = await window.__COMPANION__.invoke(command);
      return { ok: true, value, text: JSON.stringify(value) };  // the text shows the members' order
    } catch (error) {
      return { ok: false, error };
    }
  }, command);
}

// update_download from the page, with every update event the page receives on the way.
async function download(main) {
  await main.evaluate(async () => {
    window.__updateEvents = [];
    for (const name of ['update://download-progress', 'update://ready']) {
      await window.__COMPANION__.listen(name, (e) => window.__updateEvents.push({ event: e.event, payload: e.payload }));
    }
  });
  const answer = await invoke(main, 'update_download');
  const end = Date.now() + 10000;
  let events = [];
  while (Date.now() < end) {
    events = await main.evaluate(() => window.__updateEvents);
    if (events.some((e) => e.event === 'update://ready') || !answer.ok) break;
    await sleep(50);
  }
  return { answer, events };
}

async function pendingFiles() {
  try {
    return (await readdir(join(configDir(), 'update-pending'))).sort();
  } catch {
    return null;
  }
}

before(async () => {
  if (skip) return;
  work = await mkdtemp(join(tmpdir(), 'update-e2e-'));
  await mkdir(join(work, 'feed'));
  // An archive whose installer is not its first entry, large enough to arrive in several chunks.
  installer = makeZip([
    { name: 'readme.txt', content: randomBytes(96 * 1024) },
    { name: 'companion-setup.exe', content: recordingInstaller(recordFile()), mode: 0o755 },
  ]);
  await writeFile(join(work, 'feed', 'companion-update.zip'), installer);
  feed = await startFeedServer(join(work, 'feed'), { trickle: TRICKLE });
  await writeFeed('0.1.7');

  display = await Display.start();
  home = await mkdtemp(join(tmpdir(), 'companion-e2e-update-'));
  for (const dir of ['.config', '.local/share', '.local/state', '.cache', 'runtime', 'bin']) {
    await mkdir(join(home, dir), { recursive: true, mode: 0o700 });
  }
  await mkdir(configDir(), { recursive: true });
  await writeFile(join(configDir(), 'update-settings.json'),
    JSON.stringify({ endpoint_override: `  ${feed.url('/latest.json')}  ` }));
});

after(async () => {
  if (app) await app.stop().catch(() => {});
  if (feed) await feed.stop();
  if (display) await display.stop();
  if (home) await rm(home, { recursive: true, force: true });
  if (work) await rm(work, { recursive: true, force: true });
});

test('update_check answers the offer of the overriding feed', { skip }, async () => {
  const main = await startApp();
  const answer = await invoke(main, 'update_check');
  assert.deepEqual(answer, {
    ok: true,
    value: {
      currentVersion: '0.1.6',
      available: { version: '0.1.7', notes: 'Test release', date: '2025-01-02T03:04:05.12+07:00' },
    },
    text: '{"currentVersion":"0.1.6","available":{"version":"0.1.7","notes":"Test release",' +
      '"date":"2025-01-02T03:04:05.12+07:00"}}',
  });
});

test('update_download reports chunks that add up to the installer, then "update://ready"', { skip }, async () => {
  const main = await app.page('main');
  const { answer, events } = await download(main);
  assert.deepEqual(answer, { ok: true, value: null, text: 'null' });

  const progress = events.filter((e) => e.event === 'update://download-progress');
  assert.ok(progress.length >= 2, `several chunks, got ${progress.length}`);
  for (const { payload } of progress) {
    assert.deepEqual(Object.keys(payload), ['downloadedBytes', 'totalBytes']);
    assert.equal(payload.totalBytes, installer.length);
  }
  assert.equal(progress.reduce((sum, e) => sum + e.payload.downloadedBytes, 0), installer.length);
  assert.deepEqual(events.at(-1), { event: 'update://ready', payload: '0.1.7' });
  assert.equal(events.filter((e) => e.event === 'update://ready').length, 1);

  assert.equal(await readFile(join(configDir(), 'update-pending.json'), 'utf8'),
    '{"version":"0.1.7","installer_file_name":"0.1.7.zip"}');
  assert.deepEqual(await pendingFiles(), ['0.1.7.zip']);
  assert.ok(installer.equals(await readFile(join(configDir(), 'update-pending', '0.1.7.zip'))));
  await stopApp();
});

test('the next start runs the installer with its arguments and ends with code 0', { skip }, async () => {
  const outcome = await runUntilExit({ display, home, args: ['--autostart', '--debug'],
    env: { CURL_CA_BUNDLE: feed.caFile } });
  assert.equal(outcome.code, 0, outcome.stderr);
  assert.doesNotMatch(outcome.stderr, /\[update\]/);

  const end = Date.now() + 10000;
  while (!existsSync(recordFile()) && Date.now() < end) await sleep(50);
  assert.deepEqual((await readFile(recordFile(), 'utf8')).split('\n').filter(Boolean),
    ['/P', '/UPDATE', '/R', '/ARGS', '--autostart', '--debug']);
  assert.equal(existsSync(join(configDir(), 'update-pending.json')), false, 'the marker is used once');
  assert.equal(existsSync(join(home, '.local/state', IDENTIFIER, 'logs', 'debug.log')), false,
    'the program ended before it opened the debug log');
});

test('a pending update that the feed no longer offers is not installed, and the program starts', { skip },
  async () => {
    const main = await startApp();
    const { answer } = await download(main);
    assert.deepEqual(answer, { ok: true, value: null, text: 'null' });
    assert.ok(existsSync(join(configDir(), 'update-pending.json')));
    await stopApp();

    await writeFeed('0.1.8');
    await rm(recordFile(), { force: true });
    const again = await startApp();
    await app.waitForStderr(/\[update\] pending install not applied: UPDATE_STALE_PENDING_VERSION\n/);
    assert.equal(await again.evaluate(() => typeof window.__COMPANION__.invoke), 'function');
    assert.equal(existsSync(join(configDir(), 'update-pending.json')), false);
    assert.deepEqual(await pendingFiles(), []);
    await sleep(500);
    assert.equal(existsSync(recordFile()), false, 'no installer was started');
    assert.equal(app.exit, null, 'the program is still running');
  });

test('a feed that trickles ends update_check at its time limit with its error text; the program goes on', { skip },
  async () => {
    const main = app ? await app.page('main') : await startApp();
    const settings = join(configDir(), 'update-settings.json');
    const kept = await readFile(settings, 'utf8');
    await writeFile(settings, JSON.stringify({ endpoint_override: feed.url(TRICKLE) }));
    try {
      const answer = await invoke(main, 'update_check');
      assert.deepEqual(answer,
        { ok: false, error: `UPDATE_CHECK_FAILED: update_check did not finish within ${TIME_LIMIT_MS / 1000} s` });
    } finally {
      await writeFile(settings, kept);
    }
    assert.equal((await invoke(main, 'update_check')).ok, true, 'the next check answers again');
  });
