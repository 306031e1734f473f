// Installing as a player would: `cmake --install` into a prefix puts the program, its credential helper (in
// libexec), its hicolor icons, a desktop entry (accepted by desktop-file-validate) and the copyright file in the
// standard places; the installed program starts, its windows carry the class the desktop entry names (StartupWMClass,
// so task bars link them to it), its start-at-login entry names the installed file, and it saves and loads the token
// through the installed helper; the Debian package of the installation is built, its contents
// listed in the test log, lintian finds no error in it, and it installs and removes cleanly in a scratch dpkg database.
// The manual page of the command line renders with man and names every option the program takes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { access, constants, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { Display } from '../harness/display.mjs';
import { Companion, program } from '../harness/companion.mjs';
import { SessionBus, SecretServiceStandin } from '../harness/session-bus.mjs';

const run = promisify(execFile);
const IDENTIFIER = 'zov.erivediziziva.vired';
const PROGRAM = 'morrin-halvane-companion';
const HELPER = 'morrin-halvane-companion-credential-helper';
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];
const WINDOW_TITLES = ['Morrin Halvane Voice', 'Morrin Halvane Voice Overlay', 'Morrin Halvane Map',
  'Morrin Halvane Overlay Layout Editor'];
const COPYRIGHT = `share/doc/${PROGRAM}/copyright`;
const CHANGELOG = `share/doc/${PROGRAM}/changelog.Debian.gz`;
const MANUAL = `share/man/man1/${PROGRAM}.1.gz`;
const PACKAGING = new URL('../../packaging/', import.meta.url).pathname;

// The build folder of the program under test: the nearest folder above it with a CMake cache.
function buildFolder(file) {
  for (let dir = dirname(file); dir !== dirname(dir); dir = dirname(dir)) {
    if (existsSync(join(dir, 'CMakeCache.txt'))) return dir;
  }
  return null;
}
const build = basename(program) === PROGRAM ? buildFolder(program) : null;
const skip = !build && 'installing needs the real program in a CMake build folder';

let scratch;
let prefix;
let display;

// The key=value lines of a desktop entry's main group.
function entryValues(text) {
  const values = {};
  for (const line of text.split('\n')) {
    const at = line.indexOf('=');
    if (at > 0 && !line.startsWith('#')) values[line.slice(0, at)] = line.slice(at + 1);
  }
  return values;
}

async function pngSize(file) {
  const bytes = await readFile(file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

before(async () => {
  if (skip) return;
  scratch = await mkdtemp(join(tmpdir(), 'companion-install-'));
  prefix = join(scratch, 'prefix with space');
  await run('cmake', ['--install', build, '--prefix', prefix]);
  display = await Display.start();
});

after(async () => {
  if (display) await display.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('the program, the hicolor icons and a valid desktop entry are installed under the prefix', { skip }, async () => {
  const installed = join(prefix, 'bin', PROGRAM);
  await access(installed, constants.X_OK);
  await access(join(prefix, 'libexec', PROGRAM, HELPER), constants.X_OK);
  for (const size of ICON_SIZES) {
    const icon = join(prefix, 'share/icons/hicolor', `${size}x${size}`, 'apps', `${IDENTIFIER}.png`);
    assert.deepEqual(await pngSize(icon), [size, size], icon);
  }
  const entry = join(prefix, 'share/applications', `${IDENTIFIER}.desktop`);
  const validated = await run('desktop-file-validate', [entry]);
  assert.equal(validated.stdout + validated.stderr, '', 'desktop-file-validate has nothing to say');
  const values = entryValues(await readFile(entry, 'utf8'));
  assert.equal(values.Type, 'Application');
  assert.equal(values.Name, 'Morrin Halvane Voice');
  assert.equal(values.Icon, IDENTIFIER);
  assert.equal(values.Exec, `"${installed}"`, 'Exec names the installed program, quoted');
  assert.match(values.Categories, /^Network;Chat;$/);
  assert.equal(values.StartupWMClass, 'Morrin Halvane Voice');
  const copyright = await readFile(join(prefix, COPYRIGHT), 'utf8');
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/);
  assert.match(copyright, /^License: OFL-1\.1\n SIL OPEN FONT LICENSE|^ SIL OPEN FONT LICENSE Version 1\.1/m, 'the fonts\' licence');
  await access(join(prefix, CHANGELOG), constants.R_OK);
  await access(join(prefix, MANUAL), constants.R_OK);
});

test('the manual page renders and names the options', async () => {
  const { stdout, stderr } = await run('man', [`./${PROGRAM}.1`], { cwd: PACKAGING, env: { ...process.env, MANWIDTH: '80' } });
  assert.equal(stderr, '', 'man and groff have nothing to say');
  assert.match(stdout, /^NAME\n\s+morrin-halvane-companion\s+-\s+/m);
  for (const option of ['--autostart', '--debug']) assert.match(stdout, new RegExp(`^\\s+${option}\\n`, 'm'), option);
});

// The class part of a window's WM_CLASS (xprop prints: WM_CLASS(STRING) = "instance", "class"); null for a
// window without one (such as the window manager's frame around a window, which bears its title too).
async function windowClass(id) {
  const { stdout } = await run('xprop', ['-display', display.name, '-id', id, 'WM_CLASS']);
  if (/WM_CLASS:\s+not found/.test(stdout)) return null;
  return /WM_CLASS\(STRING\) = "[^"]*", "([^"]*)"/.exec(stdout)?.[1] ?? stdout.trim();
}

test('the installed program starts, and its start-at-login entry names the installed file', { skip }, async () => {
  const installed = join(prefix, 'bin', PROGRAM);
  // The layout editor always shows an embedded page ("main" shows the website when one answers on its address).
  const bus = await SessionBus.start();
  const secrets = await SecretServiceStandin.start(bus, ['--keep']);
  const app = await Companion.start({ display, bin: installed, waitForWindows: ['layout-editor'],
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address } }).catch(async (error) => {
    await secrets.stop();
    await bus.stop();
    throw error;
  });
  try {
    const editor = await app.page('layout-editor');
    await editor.evaluate(() => window.__COMPANION__.invoke('autostart_set', { enabled: true }));
    const entry = await readFile(join(app.home, '.config/autostart', `${IDENTIFIER}.desktop`), 'utf8');
    assert.equal(entryValues(entry).Exec, `"${installed}" --autostart`);
    // Task bars match windows to the installed entry by its StartupWMClass.
    const installedEntry = entryValues(await readFile(join(prefix, 'share/applications', `${IDENTIFIER}.desktop`), 'utf8'));
    for (const title of WINDOW_TITLES) {
      const classes = [];
      for (const id of await app.windows(title, { visible: false })) classes.push(await windowClass(id));
      const named = classes.filter((name) => name !== null);
      assert.ok(named.length > 0, `a window titled "${title}" with a class`);
      assert.deepEqual(named, named.map(() => installedEntry.StartupWMClass), title);
    }
    assert.doesNotMatch(app.stderr(), /qt\.webenginecontext/, 'the web engine keeps its start-up report to itself');
    // The token goes to the Secret Service through the installed helper.
    const saved = await editor.evaluate(() => window.__COMPANION__.invoke('save_companion_credential',
      { token: 'installed', expiresAtMs: 5 }).then(() => 'saved', String));
    assert.equal(saved, 'saved');
    assert.ok(secrets.calls().includes('item created'), secrets.calls().join(', '));
    assert.deepEqual(await editor.evaluate(() => window.__COMPANION__.invoke('load_companion_credential')),
      { token: 'installed', expiresAtMs: 5 });
  } finally {
    await app.stop().catch(() => {});
    await app.removeHome();
    await secrets.stop();
    await bus.stop();
  }
});

test('the Debian package is built by CPack, lists its contents, installs and removes cleanly', { skip }, async () => {
  const output = join(scratch, 'package');
  await run('cpack', ['--config', join(build, 'CPackConfig.cmake'), '-B', output], { maxBuffer: 16 << 20 });
  const packages = (await readdir(output)).filter((name) => name.endsWith('.deb'));
  assert.equal(packages.length, 1, JSON.stringify(packages));
  const deb = join(output, packages[0]);

  const { stdout: listing } = await run('dpkg-deb', ['--contents', deb]);
  console.log(`${packages[0]}:\n${listing}`);
  const files = listing.split('\n').filter(Boolean).map((line) => line.split(/\s+/).slice(5).join(' '));
  assert.ok(files.includes(`./usr/bin/${PROGRAM}`), 'the program');
  assert.ok(files.includes(`./usr/libexec/${PROGRAM}/${HELPER}`), 'the credential helper');
  assert.ok(files.includes(`./usr/share/applications/${IDENTIFIER}.desktop`), 'the desktop entry');
  assert.ok(files.includes(`./usr/${COPYRIGHT}`), 'the copyright file');
  assert.ok(files.includes(`./usr/${CHANGELOG}`), 'the Debian changelog');
  assert.ok(files.includes(`./usr/${MANUAL}`), 'the manual page');
  for (const size of ICON_SIZES) {
    const icon = `./usr/share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png`;
    assert.ok(files.includes(icon), `the ${size} px icon`);
  }
  const { stdout: fields } = await run('dpkg-deb', ['--field', deb, 'Package', 'Depends']);
  assert.match(fields, /^Package: morrin-halvane-companion$/m);
  assert.match(fields, /libqt6webenginecore6-bin/, 'the web engine helper process is a dependency');

  // lintian prints one line per finding; "E:" lines are errors. It exits non-zero when it finds an error.
  const linted = await run('lintian', ['--tag-display-limit', '0', deb]).catch((error) => error);
  const findings = `${linted.stdout ?? ''}`.split('\n').filter(Boolean);
  console.log(`lintian:\n${findings.join('\n')}`);
  assert.deepEqual(findings.filter((line) => line.startsWith('E:')), [], 'lintian finds no error');
  assert.equal(linted.code ?? 0, 0, `lintian: ${linted.stderr ?? ''}`);

  // A scratch dpkg database and root: the package goes in and comes out again without touching the system.
  const admin = join(scratch, 'dpkg');
  const root = join(scratch, 'root');
  for (const dir of ['info', 'updates', 'triggers']) await mkdir(join(admin, dir), { recursive: true });
  await writeFile(join(admin, 'status'), '');
  await mkdir(root);
  const dpkg = (...args) => run('dpkg', [`--admindir=${admin}`, `--instdir=${root}`, '--force-not-root',
    '--force-depends', ...args]);
  await dpkg('--install', deb);
  const entry = entryValues(await readFile(join(root, 'usr/share/applications', `${IDENTIFIER}.desktop`), 'utf8'));
  assert.equal(entry.Exec, `"/usr/bin/${PROGRAM}"`);
  await access(join(root, 'usr/bin', PROGRAM), constants.X_OK);
  await access(join(root, 'usr/libexec', PROGRAM, HELPER), constants.X_OK);
  await dpkg('--purge', 'morrin-halvane-companion');
  const { stdout: left } = await run('find', [root, '-mindepth', '1']);
  assert.equal(left, '', 'removing leaves nothing behind');
});
