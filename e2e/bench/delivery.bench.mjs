// Measures how long one page emit takes to reach the pages that listen to it, by hand:
//   node bench/delivery.bench.mjs [rounds]
// COMPANION_BIN picks the program; SIZES=a,b,c the payloads' sizes in characters (even); SHAPE=quotes a payload of
// escaped quotes in place of letters.
// "layout-editor" emits a string payload of each size; one, two or three other pages ("voice-overlay",
// "map-window", "main") listen to it. For each case it prints the medians, over the rounds, of: the time until the
// emit was answered, the time until the last listening page heard it, and the longest wait of a call that "main"
// makes every 20 ms meanwhile (how long the event loop was held). A size the program refuses is said so and skipped.
import { Display } from '../harness/display.mjs';
import { Companion } from '../harness/companion.mjs';

const rounds = Number(process.argv[2] || 5);
const MiB = 1024 * 1024;
const sizes = (process.env.SIZES || `${16 * 1024},${MiB},${4 * MiB},${8 * MiB},${15 * MiB}`).split(',').map(Number);
const shape = process.env.SHAPE || 'letters';  // or 'quotes'
const hearers = ['voice-overlay', 'map-window', 'main'];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const display = await Display.start();
const app = await Companion.start({ display });
try {
  const pages = Object.fromEntries(await Promise.all(
    ['layout-editor', ...hearers].map(async (label) => [label, await app.page(label)])));
  for (const label of hearers) {
    await pages[label].evaluate(() => {
      window.__heard = [];
      window.__stopBench = null;
    });
  }
  console.log('payload chars | pages | answered (median ms) | heard by the last page | longest wait of a call meanwhile');
  for (const size of sizes) {
    for (let count = 1; count <= hearers.length; count += 1) {
      const listening = hearers.slice(0, count);
      await Promise.all(listening.map((label) => pages[label].evaluate(async () => {
        window.__heard = [];
        if (!window.__stopBench) {
          window.__stopBench = await window.__COMPANION__.listen('bench://delivery',
            () => window.__heard.push(performance.timeOrigin + performance.now()));
        }
      })));
      const answered = [], heard = [], waits = [];
      for (let round = 0; round < rounds; round += 1) {
        await Promise.all(listening.map((label) => pages[label].evaluate(() => { window.__heard = []; })));
        const caller = pages.main.evaluate(() => {
          window.__benchCalls = true;
          return (async () => {
            let longest = 0;
            while (window.__benchCalls) {
              const started = performance.now();
              await window.__COMPANION__.invoke('autostart_get');
              longest = Math.max(longest, performance.now() - started);
              await new Promise((r) => setTimeout(r, 20));
            }
            return longest;
          })();
        });
        const sent = await pages['layout-editor'].evaluate(async (size, shape) => {
          // Its JSON text has `size` characters: plain letters, or escaped quotes (the dearest to carry).
          const payload = shape === 'quotes' ? '"'.repeat((size - 2) / 2) : 'x'.repeat(size - 2);
          const started = performance.timeOrigin + performance.now();
          const result = await window.__COMPANION__.emit('bench://delivery', payload).then(() => 'ok', (e) => e);
          return { result, started, answered: performance.timeOrigin + performance.now() - started };
        }, size, shape);
        if (sent.result !== 'ok') {
          answered.push(NaN);
          console.log(`${String(size).padStart(13)} | refused: ${sent.result}`);
          await pages.main.evaluate(() => { window.__benchCalls = false; });
          await caller;
          break;
        }
        let last = 0;
        for (const label of listening) {
          for (;;) {
            const times = await pages[label].evaluate(() => window.__heard);
            if (times.length) { last = Math.max(last, times[0]); break; }
            await new Promise((r) => setTimeout(r, 10));
          }
        }
        await new Promise((r) => setTimeout(r, 100));
        await pages.main.evaluate(() => { window.__benchCalls = false; });
        answered.push(sent.answered);
        heard.push(last - sent.started);
        waits.push(await caller);
      }
      if (answered.some(Number.isNaN)) break;
      console.log(`${String(size).padStart(13)} | ${count}     | ${median(answered).toFixed(1).padStart(20)} | `
        + `${median(heard).toFixed(1).padStart(22)} | ${median(waits).toFixed(1)}`);
    }
    await Promise.all(hearers.map((label) => pages[label].evaluate(async () => {
      if (window.__stopBench) await window.__stopBench();
      window.__stopBench = null;
    })));
  }
} finally {
  await app.stop().catch(() => {});
  await app.removeHome();
  await display.stop();
}
