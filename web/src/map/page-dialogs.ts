// The browser dialogs of the map view (waypoint name, cap, deletion). A dialog takes the focus from the page for
// a moment; the blur it leaves behind must not read as the user leaving the map window.

let open = 0;
let lastEnded = -Infinity;
const endListeners = new Set<() => void>();

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

/** Runs one dialog call, noting when it ended. */
export function pageDialog<T>(run: () => T): T {
  open += 1;
  try {
    return run();
  } finally {
    open -= 1;
    lastEnded = now();
    for (const listener of [...endListeners]) listener();
  }
}

/** Whether one of the page's dialogs is open (its script only runs in between when something re-enters it). */
export function dialogOpen(): boolean {
  return open > 0;
}

/**
 * Runs `listener` each time a dialog ends, before anything that was queued while it was open reaches the page.
 * Returns the function that stops it.
 */
export function onDialogEnded(listener: () => void): () => void {
  endListeners.add(listener);
  return () => endListeners.delete(listener);
}

/** Whether a blur may come from one of the page's own dialogs (open, or closed less than half a second ago). */
export function blurMayBeFromDialog(): boolean {
  return open > 0 || now() - lastEnded < 500;
}

/** How long to wait before deciding whether a blur after a dialog was real: the focus comes back within it. */
export const DIALOG_REFOCUS_MS = 150;
