// A private D-Bus session bus for one test file, and a Secret Service stand-in on it whose unlock prompts never
// complete, or one that keeps secrets (and may refuse every delete) (secret-service-standin.py). Both end with the
// test file's process at the latest. The bus starts no service of its own accord: a call to a name that nobody owns
// fails, rather than starting the desktop's keyring daemon in the caller's home.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { track } from './children.mjs';
import { waitFor } from './wait.mjs';


// Starts a child and collects its standard output as lines.
function withLines(child) {
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  return lines;
}

async function end(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

// A session bus as the desktop's, without its folders of services to start on demand.
const BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

export class SessionBus {
  constructor(daemon, address, folder) {
    this.daemon = daemon;
    this.address = address;
    this.folder = folder;
  }

  static async start() {
    const folder = mkdtempSync(join(tmpdir(), 'companion-bus-'));
    const config = join(folder, 'session.conf');
    writeFileSync(config, BUS_CONFIG);
    const daemon = track(spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'],
      { stdio: ['ignore', 'pipe', 'ignore'] }));
    const lines = withLines(daemon);
    const address = await waitFor(() => lines[0], 'the session bus address');
    return new SessionBus(daemon, address, folder);
  }

  // Whether someone owns `name` on this bus now.
  async owned(name) {
    const { stdout } = await promisify(execFile)('dbus-send', ['--print-reply', `--bus=${this.address}`,
      '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`]);
    return /boolean true/.test(stdout);
  }

  async stop() {
    await end(this.daemon);
    rmSync(this.folder, { recursive: true, force: true });
  }
}

export class SecretServiceStandin {
  constructor(child, lines) {
    this.child = child;
    this.lines = lines;
  }

  // `args`: the stand-in's own, such as '--never-complete' or '--keep' (see secret-service-standin.py).
  static async start(bus, args = []) {
    const script = fileURLToPath(new URL('./secret-service-standin.py', import.meta.url));
    const child = track(spawn('/usr/bin/python3', [script, ...args], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    }));
    const lines = withLines(child);
    await waitFor(() => lines.includes('ready') || child.exitCode !== null, 'the Secret Service stand-in');
    if (!lines.includes('ready')) throw new Error('the Secret Service stand-in did not start');
    return new SecretServiceStandin(child, lines);
  }

  // What the stand-in was asked, one line per call ("search items", "unlock", "prompt shown", ...).
  calls() { return [...this.lines]; }

  // From now on its prompts are dismissed at once (a prompt already shown still hangs).
  async releasePrompts() {
    this.child.kill('SIGUSR1');
    await waitFor(() => this.lines.includes('prompts released'), 'the stand-in to release its prompts');
  }

  // Ends it and waits until the bus has seen it go, so that another stand-in can take the name.
  async stop(bus) {
    await end(this.child);
    if (bus) await waitFor(async () => !(await bus.owned('org.freedesktop.secrets')), 'the stand-in to leave the bus');
  }
}
