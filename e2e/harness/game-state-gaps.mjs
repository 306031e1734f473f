// How steadily a page hears the game watcher's "game://state" (one every 400 ms) while the program is under load.
import { waitFor } from './wait.mjs';

/**
 * The page notes when each "game://state" arrives; answers a function that stops listening and gives
 * { longest, count }: the longest gap in ms between two of them since, and how many arrived.
 */
export async function watchGameStateGaps(page) {
  await page.evaluate(() => {
    window.__stateTimes = [];
    return window.__COMPANION__.listen('game://state', () => window.__stateTimes.push(performance.now()))
      .then((stop) => { window.__stopStateTimes = stop; });
  });
  await waitFor(() => page.evaluate(() => window.__stateTimes.length >= 2), 'game://state in the page', 20000);
  return async () => page.evaluate(() => {
    window.__stopStateTimes();
    const times = window.__stateTimes;
    let longest = 0;
    for (let i = 1; i < times.length; i += 1) longest = Math.max(longest, times[i] - times[i - 1]);
    return { longest, count: times.length };
  });
}
