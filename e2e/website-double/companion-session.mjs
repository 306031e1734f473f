// The program under test with a private Secret Service, for the tests of the main page: the program runs inside
// its own D-Bus session with an unlocked, empty-password keyring in its private home (never the user's keyring).
// The harness reads the program's path when it is imported, so this module points it at a small wrapper first.
import { existsSync, mkdtempSync, writeFileSync, chmodSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn } from 'node:child_process';

export const realProgram = process.env.COMPANION_BIN || '/work/main/build/morrin-halvane-companion';
export const programMissing = existsSync(realProgram) ? false : `no program at ${realProgram} (build it first)`;
export const standinProgram =
  process.env.STANDIN_BIN || '/work/main/build/src/game_window/vizizoderazozer-standin';

const wrapperDir = mkdtempSync(join(tmpdir(), 'main-e2e-'));
const wrapper = join(wrapperDir, 'companion-with-keyring');
writeFileSync(
  wrapper,
  `#!/bin/sh
# A private session bus and keyring for this run; their ids go to $HOME so that the test can end them. The keyring
# is unlocked with an empty password and never sees the display, so no prompt can appear.
# A restart ends the bus and keyring of the run before (started by this wrapper, listed in the file).
if [ -f "$HOME/dbus.pids" ]; then kill $(cat "$HOME/dbus.pids") 2>/dev/null; fi
: > "$HOME/dbus.pids"
eval "$(dbus-launch --sh-syntax)"
export DBUS_SESSION_BUS_ADDRESS
echo "$DBUS_SESSION_BUS_PID" >> "$HOME/dbus.pids"
printf '\\n' | env -u DISPLAY gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
echo "$!" >> "$HOME/dbus.pids"
i=0
while [ $i -lt 100 ] && ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  sleep 0.05
  i=$((i + 1))
done
exec ${JSON.stringify(realProgram)} "$@"
`,
);
chmodSync(wrapper, 0o755);
process.on('exit', () => rmSync(wrapperDir, { recursive: true, force: true }));
process.env.COMPANION_BIN = wrapper;

const { Companion } = await import('../harness/companion.mjs');
const { Display } = await import('../harness/display.mjs');
export { Companion, Display };

/** Ends the session buses and keyring daemons that the wrapper started for a home. */
export function endSessionBuses(home) {
  let pids = [];
  try {
    pids = readFileSync(join(home, 'dbus.pids'), 'utf8').split('\n').filter(Boolean).map(Number);
  } catch {
    return;
  }
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

/** Waits until `check` answers something truthy, and answers it. */
export async function waitFor(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

/** Whether nothing listens on loopback port 3000, where the website double must run. */
export async function port3000Free() {
  try {
    await fetch('http://127.0.0.1:3000/', { signal: AbortSignal.timeout(1000) });
    return false;
  } catch {
    return true;
  }
}

/** The stand-in game client on the display; answers a function that ends it. */
export async function startGameStandin(display) {
  const child = spawn(standinProgram, ['--size', '800x600', '--position', '100,100'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      if (out.includes('window 0x')) resolve();
    });
    child.on('error', reject);
    setTimeout(() => reject(new Error('the game stand-in showed no window')), 10000);
  });
  return () => child.kill('SIGTERM');
}

/** The "browser" that the program asked to open an address: follows the website's redirect to the callback. */
export async function openLikeBrowser(address) {
  const response = await fetch(address, { redirect: 'follow' });
  return { status: response.status, text: await response.text() };
}
