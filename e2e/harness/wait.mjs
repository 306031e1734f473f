// The one way tests wait: poll `check` until it answers something truthy, and answer that value. A check that
// throws is tried again; when the time is up the error names the wait and the last answer or error. The default
// limit is room for a machine busy with other work: a check that holds ends the wait at once.
import { setTimeout as sleep } from 'node:timers/promises';

export async function waitFor(check, what, timeoutMs = 30000, intervalMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out waiting for ${what} (last: ${detail})`);
    }
    await sleep(intervalMs);
  }
}

// `promise`, or a failure naming `what` after `ms`: a frozen page must fail the test, not hang it.
export function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}
