// The companion's idle cost beside the same four pages in bare web views, by hand:
//
//   node bench/idle-cost.bench.mjs
//
// The yardstick is the fair floor: the four built pages in bare web views (tools/bare_pages) whose three listening
// pages are sent a message the size of one game report every 400 ms, as the companion's are: the least a program
// that delivers every report must spend. The bare views that receive nothing are a second line.
//
// Each subject runs on a private Xvfb with openbox of its own, all subjects of a round at the same time. After a
// settling time, the CPU time of each subject's whole process tree (the program and its web-engine processes) and
// of its X server is read over one window, idle and then with the stand-in game focused. CPU time comes from the
// scheduler's nanosecond counters of every thread (/proc/<pid>/task/<tid>/schedstat); a thread that ends within
// the window takes its share with it (none of the subjects ends threads at rest). Each program runs in a network
// namespace of its own (`unshare --net`, so as root), where the website cannot be reached. Rounds interleave the
// subjects (the start order turns every round); the medians over the rounds and their ratios to the fair floor are
// printed in milliseconds of CPU per second, the program alone and with its X server.
//
// Environment:
//   COMPANION_BIN   the companion (default /work/main/build/morrin-halvane-companion)
//   BEFORE_BIN      a second companion to hold beside it, e.g. one built from an earlier commit (optional)
//   BARE_BIN        the bare four-page program (default <build>/tools/bare_pages/bare-four-pages)
//   DIST            the built pages it shows (default <build>/../dist)
//   BEFORE_DIST     earlier built pages to show in a second bare program beside it (optional)
//   WINDOW_S        seconds per measurement window (60)     ROUNDS     rounds (5)
//   SETTLE_S        seconds between start and window (15)   MODES      "idle,focused"
//   THREADS         print the busiest threads of each subject, per round (any value)
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion, makeHome, program } from '../harness/companion.mjs';
import { Game } from '../harness/desktop.mjs';

const buildDir = dirname(program);
const windowS = Number(process.env.WINDOW_S || 60);
const rounds = Number(process.env.ROUNDS || 5);
const settleS = Number(process.env.SETTLE_S || 15);
const modes = (process.env.MODES || 'idle,focused').split(',').map((m) => m.trim()).filter(Boolean);
const bareBin = process.env.BARE_BIN || join(buildDir, 'tools', 'bare_pages', 'bare-four-pages');
const dist = process.env.DIST || resolve(buildDir, '..', 'dist');

// The browser arguments the companion gives its web engine, so that the bare pages run under the same ones.
function companionBrowserArgs() {
  try {
    const config = JSON.parse(readFileSync(resolve(buildDir, '..', 'config', 'app.json'), 'utf8'));
    return typeof config.browser_args === 'string' ? config.browser_args : '';
  } catch {
    return '';
  }
}

const subjects = [
  { name: 'fair floor', bin: bareBin, bare: true, dist, args: ['--feed'] },
  { name: 'bare four pages', bin: bareBin, bare: true, dist },
];
if (process.env.BEFORE_DIST) subjects.push({ name: 'bare (before pages)', bin: bareBin, bare: true, dist: process.env.BEFORE_DIST });
if (process.env.BEFORE_BIN) subjects.push({ name: 'companion (before)', bin: process.env.BEFORE_BIN });
subjects.push({ name: 'companion', bin: program });
for (const s of subjects) if (!existsSync(s.bin)) throw new Error(`no program at ${s.bin} (${s.name})`);

// Every process's parent and the CPU time of each of its threads so far, in nanoseconds, from the scheduler's
// per-thread counters (exact, where the user and system times of /proc/<pid>/stat count 10 ms ticks).
function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const threads = new Map();
      for (const tid of readdirSync(`/proc/${entry}/task`)) {
        try {
          const ns = Number(readFileSync(`/proc/${entry}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
          threads.set(tid, ns);
        } catch { /* ended meanwhile */ }
      }
      table.set(Number(entry), { ppid: Number(fields[1]), threads });
    } catch { /* gone meanwhile */ }
  }
  return table;
}

// The processes of `root`'s tree.
function treePids(table, root) {
  const pids = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    if (!table.has(pid)) continue;
    pids.push(pid);
    for (const [child, e] of table) if (e.ppid === pid) stack.push(child);
  }
  return pids;
}

// CPU time that `root`'s tree spent between two tables, in nanoseconds, with the threads that spent it.
function treeSpent(before, after, root) {
  let total = 0;
  const threads = [];
  for (const pid of treePids(after, root)) {
    for (const [tid, ns] of after.get(pid).threads) {
      const spent = ns - (before.get(pid)?.threads.get(tid) ?? 0);
      total += spent;
      threads.push({ pid, tid, spent });
    }
  }
  return { total, threads };
}

function threadName(pid, tid) {
  try {
    return readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

async function startSubject(subject, mode) {
  const display = await Display.start();
  const home = await makeHome();
  const env = { ...process.env, DISPLAY: display.name, ...Companion.homeEnvironment(home), PATH: `${join(home, 'bin')}:${process.env.PATH}` };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  if (subject.bare) env.QTWEBENGINE_CHROMIUM_FLAGS = companionBrowserArgs();
  const args = subject.bare ? [subject.dist, ...(subject.args || [])] : [];
  // A network of its own (loopback down): whatever else runs on this machine on the website's port, every main
  // page sees the website unreachable and shows the offline companion. unshare execs the program in place.
  const child = spawn('unshare', ['--net', subject.bin, ...args], { env, stdio: 'ignore' });
  let game = null;
  if (mode === 'focused') {
    game = await Game.start(display, { size: '1280x720', position: '200,150' });
    await sleep(3000);  // the program's windows map first; the game takes the focus after them
    await game.activate();
  }
  const xserver = display.processes[display.processes.length - 1];
  return { subject, display, child, game, xserverPid: xserver.pid };
}

async function stopSubject(run) {
  if (run.game) await run.game.stop();
  if (run.child.exitCode === null && run.child.signalCode === null) {
    const ended = new Promise((done) => run.child.once('exit', done));
    run.child.kill('SIGTERM');
    await Promise.race([ended, sleep(5000)]);
    if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGKILL');
  }
  await run.display.stop();
}

// Ended by hand: the harness ends the displays and programs it started as the process exits.
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

console.log(`idle cost: ${rounds} rounds x ${windowS} s windows, ${settleS} s settling, modes ${modes.join(', ')}`);
for (const s of subjects) console.log(`  ${s.name}: ${s.bin}`);

for (const mode of modes) {
  const samples = new Map(subjects.map((s) => [s.name, { tree: [], xserver: [] }]));
  for (let round = 0; round < rounds; round += 1) {
    const order = subjects.map((_, i) => subjects[(i + round) % subjects.length]);
    const runs = [];
    try {
      for (const subject of order) runs.push(await startSubject(subject, mode));
      await sleep(settleS * 1000);
      const before = processTable();
      const t0 = process.hrtime.bigint();
      await sleep(windowS * 1000);
      const after = processTable();
      const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
      const msPerS = (ns) => ns / 1e6 / seconds;
      const line = [];
      for (const r of runs) {
        const tree = treeSpent(before, after, r.child.pid);
        const xserver = msPerS(treeSpent(before, after, r.xserverPid).total);
        samples.get(r.subject.name).tree.push(msPerS(tree.total));
        samples.get(r.subject.name).xserver.push(xserver);
        line.push(`${r.subject.name} ${msPerS(tree.total).toFixed(2)} (+X ${xserver.toFixed(2)})`);
        if (process.env.THREADS) {
          const busiest = tree.threads.sort((a, b) => b.spent - a.spent).slice(0, 8);
          const names = busiest.map((t) => `${threadName(t.pid, t.tid)}[${t.pid}] ${msPerS(t.spent).toFixed(2)}`);
          console.log(`  [${mode}] ${r.subject.name}: ${names.join(', ')}`);
        }
      }
      console.log(`[${mode}] round ${round + 1}: ${line.join('  |  ')} ms/s`);
    } finally {
      for (const r of runs) await stopSubject(r);
    }
  }
  const floor = samples.get(subjects[0].name);
  const yardstick = median(floor.tree);
  const yardstickWithX = median(floor.tree.map((t, i) => t + floor.xserver[i]));
  console.log(`[${mode}] medians over ${rounds} rounds (CPU ms per s; ratios to ${subjects[0].name}, alone and with its X server):`);
  for (const s of subjects) {
    const { tree, xserver } = samples.get(s.name);
    const m = median(tree);
    const withX = median(tree.map((t, i) => t + xserver[i]));
    // The subjects of one round share the machine's load: the median of each round's own ratio is steadier.
    const roundRatio = median(tree.map((t, i) => (t + xserver[i]) / (floor.tree[i] + floor.xserver[i])));
    console.log(`  ${s.name.padEnd(22)} ${m.toFixed(2).padStart(7)} ms/s  x${(m / yardstick).toFixed(2)}   ` +
      `X server ${median(xserver).toFixed(2)} ms/s   with X ${withX.toFixed(2)} ms/s  x${(withX / yardstickWithX).toFixed(2)}` +
      `   per round with X x${roundRatio.toFixed(2)}`);
  }
}
