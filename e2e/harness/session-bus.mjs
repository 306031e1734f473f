// A private D-Bus session bus for one test file, and a Secret Service stand-in on it whose unlock prompts never
// complete, or one that keeps secrets but refuses every delete (secret-service-standin.py). Both end with the test
// file's process at the latest.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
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

export class SessionBus {
  constructor(daemon, address) {
    this.daemon = daemon;
    this.address = address;
  }

  static async start() {
    const daemon = track(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
      { stdio: ['ignore', 'pipe', 'ignore'] }));
    const lines = withLines(daemon);
    const address = await waitFor(() => lines[0], 'the session bus address');
    return new SessionBus(daemon, address);
  }

  stop() { return end(this.daemon); }
}

export class SecretServiceStandin {
  constructor(child, lines) {
    this.child = child;
    this.lines = lines;
  }

  // `args`: the stand-in's own, such as '--never-complete' (see secret-service-standin.py).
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

  stop() { return end(this.child); }
}
