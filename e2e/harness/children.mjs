// Child processes that a test file starts (servers, buses, stand-ins): each is ended with the test file's process at
// the latest, so none outlives a test run.

const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try { child.kill('SIGTERM'); } catch { /* already gone */ }
  }
});

/** Ends `child` with this process unless it exits first; answers the child. */
export function track(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}
