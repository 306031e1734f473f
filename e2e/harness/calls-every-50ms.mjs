// How long another page's calls wait while a test loads the bridge.
import { waitFor } from './wait.mjs';

// `page` calls `command` every 50 ms until the function answered here is called; that answers how long each call
// waited for its answer (ms).
export async function callEvery50Ms(page, command = 'autostart_get') {
  await page.evaluate((command) => {
    window.__calling = true;
    window.__waits = [];
    window.__callsDone = (async () => {
      while (window.__calling) {
        const started = performance.now();
        await window.__COMPANION__.invoke(command);
        window.__waits.push(performance.now() - started);
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
  }, command);
  await waitFor(() => page.evaluate(() => window.__waits.length >= 3), 'the calls of the other page');
  return () => page.evaluate(async () => {
    window.__calling = false;
    await window.__callsDone;
    return window.__waits;
  });
}
