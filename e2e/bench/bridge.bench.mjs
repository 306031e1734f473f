// Measures the page bridge of the real program, by hand:  node bench/bridge.bench.mjs [rounds]
//   - command round trip: a page invokes a command and awaits its answer;
//   - native emit to page: a page emit relayed by the native side back to a listener of the same page (the path of
//     every native emit from the event loop to a page), and, with the stand-in program, a native listener's own
//     emit (from its worker thread) reaching the page.
//   - in batches of 100 (the page's clock counts tenths of a millisecond, too coarse for one call): a command one at a
//     time, 100 commands in flight at once, and an emit heard by another page (one page emits, another that hears
//     it emits back; half that round trip); the median over the batches of the time per call.
// Prints the median and the 99th percentile of each, in milliseconds.
import { Display } from '../harness/display.mjs';
import { Companion, program } from '../harness/companion.mjs';

const rounds = Number(process.argv[2] || 1000);

function summary(name, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`${name.padEnd(52)} n=${sorted.length}  median ${at(0.5).toFixed(3)} ms  p99 ${at(0.99).toFixed(3)} ms`);
}

const display = await Display.start();
const app = await Companion.start({ display });
try {
  const main = await app.page('main');
  const command = process.env.BENCH_COMMAND || 'autostart_get';
  const invoke = await main.evaluate(async (rounds, command) => {
    const c = window.__COMPANION__;
    for (let i = 0; i < 50; i++) await c.invoke(command);
    const samples = [];
    for (let i = 0; i < rounds; i++) {
      const start = performance.now();
      await c.invoke(command);
      samples.push(performance.now() - start);
    }
    return samples;
  }, rounds, command);
  summary(`command round trip (${command})`, invoke);

  const relay = await main.evaluate(async (rounds) => {
    const c = window.__COMPANION__;
    let resolveNext = null;
    await c.listen('bench://echo', () => resolveNext && resolveNext());
    const samples = [];
    for (let i = 0; i < rounds + 50; i++) {
      const start = performance.now();
      const heard = new Promise((resolve) => { resolveNext = resolve; });
      c.emit('bench://echo', i);
      await heard;
      if (i >= 50) samples.push(performance.now() - start);
    }
    return samples;
  }, rounds);
  summary('page emit -> native -> page', relay);

  if (/companion-shell-demo$/.test(program)) {
    const native = await main.evaluate(async (rounds) => {
      const c = window.__COMPANION__;
      let resolveNext = null;
      await c.listen('demo://pong', () => resolveNext && resolveNext());
      const samples = [];
      for (let i = 0; i < rounds + 50; i++) {
        const start = performance.now();
        const heard = new Promise((resolve) => { resolveNext = resolve; });
        c.emit('demo://ping', i);
        await heard;
        if (i >= 50) samples.push(performance.now() - start);
      }
      return samples;
    }, rounds);
    summary('page emit -> native listener -> native emit -> page', native);
  }

  const editor = await app.page('layout-editor');
  const overlay = await app.page('voice-overlay');
  await overlay.evaluate(() => window.__COMPANION__.listen('bench://ping',
    (e) => window.__COMPANION__.emit('bench://pong', e.payload)));
  const batches = await editor.evaluate(async (count) => {
    const c = window.__COMPANION__;
    const out = { one: [], inFlight: [], otherPage: [] };
    let resolveNext = null;
    await c.listen('bench://pong', () => resolveNext && resolveNext());
    for (let b = 0; b < count + 5; b++) {
      let start = performance.now();
      for (let i = 0; i < 100; i++) await c.invoke('plugin:window|current_monitor');
      const one = (performance.now() - start) / 100;
      start = performance.now();
      await Promise.all(Array.from({ length: 100 }, () => c.invoke('plugin:window|current_monitor')));
      const inFlight = (performance.now() - start) / 100;
      start = performance.now();
      for (let i = 0; i < 100; i++) {
        const heard = new Promise((resolve) => { resolveNext = resolve; });
        c.emit('bench://ping', i);
        await heard;
      }
      const otherPage = (performance.now() - start) / 200;
      if (b < 5) continue;  // warming up
      out.one.push(one);
      out.inFlight.push(inFlight);
      out.otherPage.push(otherPage);
    }
    return out;
  }, Math.max(5, Math.round(rounds / 100)));
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  for (const [name, values] of [['command, one at a time (per call, batches of 100)', batches.one],
    ['command, 100 in flight (per call)', batches.inFlight], ['emit heard by another page (per emit)', batches.otherPage]]) {
    console.log(`${name.padEnd(52)} n=${values.length}  median ${median(values).toFixed(4)} ms`);
  }
} finally {
  await app.stop().catch(() => {});
  await app.removeHome();
  await display.stop();
}
