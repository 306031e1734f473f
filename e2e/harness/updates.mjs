// What the update tests need beside the program: the build of the program that trusts the test signing key and the
// CA file named by CURL_CA_BUNDLE, the loopback HTTPS feed server, minisign signatures made with the test key, and
// ZIP installers whose script records the arguments it was started with.
//
// Everything is found in the build folder of COMPANION_BIN (default /work/main/build), as the native build makes it:
//   <build>/morrin-halvane-companion-testkey          (COMPANION_TESTKEY_BIN overrides)
//   <build>/src/update_manager/update_feed_server      (UPDATE_FEED_SERVER overrides)
//   <build>/src/update_manager/test-keys/test.key      (UPDATE_TEST_KEY_DIR overrides the folder)
//
// Importing this module points the harness at the testkey program, so import Companion from here.
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile, writeFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { crc32 } from 'node:zlib';
import { waitFor } from './wait.mjs';

const buildDir = dirname(process.env.COMPANION_BIN || '/work/main/build/morrin-halvane-companion');
export const paths = {
  program: process.env.COMPANION_TESTKEY_BIN || join(buildDir, 'morrin-halvane-companion-testkey'),
  feedServer: process.env.UPDATE_FEED_SERVER || join(buildDir, 'src/update_manager/update_feed_server'),
  keyDir: process.env.UPDATE_TEST_KEY_DIR || join(buildDir, 'src/update_manager/test-keys'),
};
process.env.COMPANION_BIN = paths.program;
const harness = await import('./companion.mjs');
export const { Companion, freePort } = harness;

const run = promisify(execFile);

// Why the update tests cannot run here, or null when everything they need was built.
export function missingPieces() {
  const missing = [
    [paths.program, 'the testkey program'],
    [paths.feedServer, 'the update feed server'],
    [join(paths.keyDir, 'test.key'), 'the minisign test key'],
  ].filter(([path]) => !existsSync(path)).map(([path, what]) => `${what} (${path})`);
  return missing.length ? `not built: ${missing.join(', ')}` : null;
}


// The loopback HTTPS feed server over the files of `root` (re-read at each request, so a test changes the feed by
// rewriting a file). Its CA certificate lands in `caFile`, for CURL_CA_BUNDLE. `trickle` names a path whose answer
// comes two bytes at a time for half a minute.
export async function startFeedServer(root, { trickle } = {}) {
  const work = await mkdtemp(join(tmpdir(), 'update-feed-'));
  const caFile = join(work, 'ca.pem');
  const portFile = join(work, 'port');
  const child = spawn(paths.feedServer,
    ['--root', root, '--ca-file', caFile, '--port-file', portFile, ...(trickle ? ['--trickle', trickle] : [])],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  let exit = null;
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => { exit = { code, signal }; resolve(); }));
  await waitFor(() => {
    if (exit) throw new Error(`update_feed_server ended: ${JSON.stringify(exit)}\n${stderr}`);
    return existsSync(portFile);
  }, 'the update feed server');
  const port = Number((await readFile(portFile, 'utf8')).trim());
  return {
    caFile,
    url: (path) => `https://127.0.0.1:${port}${path}`,
    async stop() {
      if (!exit) {
        child.kill('SIGTERM');
        await Promise.race([exited, sleep(5000, null, { ref: false })]);
      }
      await rm(work, { recursive: true, force: true });
    },
  };
}

// The signature text a feed carries for `bytes`: Base64 of the .minisig file made with the test key.
export async function sign(bytes) {
  const work = await mkdtemp(join(tmpdir(), 'update-sign-'));
  try {
    const file = join(work, 'installer');
    await writeFile(file, bytes);
    await run('minisign', ['-S', '-s', join(paths.keyDir, 'test.key'), '-m', file, '-x', `${file}.minisig`,
      '-t', 'e2e installer']);
    return (await readFile(`${file}.minisig`)).toString('base64');
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

// A ZIP archive with stored (uncompressed) entries: [{name, content: Buffer|string, mode}].
export function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  const dosTime = 0;
  const dosDate = (2025 - 1980) << 9 | 1 << 5 | 2;
  for (const entry of entries) {
    const name = Buffer.from(entry.name);
    const data = Buffer.isBuffer(entry.content) ? entry.content : Buffer.from(entry.content);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0, 6);
    local.writeUInt16LE(0, 8);
    local.writeUInt16LE(dosTime, 10);
    local.writeUInt16LE(dosDate, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(3 << 8 | 20, 4);  // made on Unix, so the mode below counts
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0, 8);
    central.writeUInt16LE(0, 10);
    central.writeUInt16LE(dosTime, 12);
    central.writeUInt16LE(dosDate, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(((0o100000 | (entry.mode ?? 0o644)) << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, data);
    centrals.push(central, name);
    offset += local.length + name.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// A shell script that writes the arguments it was started with, one per line, to `recordPath` (whole, by rename).
export function recordingInstaller(recordPath) {
  const quoted = `'${recordPath.replaceAll("'", "'\\''")}'`;
  return `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > ${quoted}.part\nmv ${quoted}.part ${quoted}\n`;
}

// Runs the program in `home` until it ends by itself (as it does when it starts a pending installer), with the same
// environment the harness gives it. Answers {code, signal, stderr}; kills it after `timeoutMs`.
export async function runUntilExit({ display, home, args = [], env = {}, timeoutMs = 60000 }) {
  const stand = new Companion({ display, home, args, env });
  stand.port = await freePort();
  const child = spawn(paths.program, args, { env: stand.environment(), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => resolve({ code: null, signal: null, error: String(error) }));
  });
  const outcome = await Promise.race([exited, sleep(timeoutMs, null, { ref: false })]);
  if (!outcome) {
    child.kill('SIGKILL');
    await exited;
    throw new Error(`the program was still running after ${timeoutMs} ms:\n${stderr}`);
  }
  return { ...outcome, stderr };
}
