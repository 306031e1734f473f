// Tab and Shift+Tab inside the map page. The map window closes when its page loses the focus, and the web engine
// hands the focus out of the page, to the window around it, when Tab passes the page's last control or Shift+Tab
// its first: the page would lose the focus although its window keeps it. So the page moves the focus itself and
// goes round: inside an open dialog, else through the whole page.

/** Something that can take the focus in the order of its `tabIndex`. */
export interface TabStop {
  tabIndex: number;
}

/**
 * The keyboard's order of the stops given in document order: those with a positive tab index first, by that index,
 * then the others; ties keep document order. Stops with a negative index are no stops.
 */
export function inTabOrder<T extends TabStop>(stops: readonly T[]): T[] {
  const rank = (s: T) => (s.tabIndex > 0 ? s.tabIndex : Number.MAX_SAFE_INTEGER);
  return stops.filter((s) => s.tabIndex >= 0).sort((a, b) => rank(a) - rank(b));
}

/**
 * The index among `count` stops that Tab (Shift+Tab when `backwards`) moves to from the stop `current`, going round
 * at both ends; from no stop (`current` -1) Tab goes to the first and Shift+Tab to the last. -1 when there is none.
 */
export function nextStop(count: number, current: number, backwards: boolean): number {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

const FOCUSABLE =
  'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]:not([contenteditable="false"])';

const SELECTS_ON_TAB = new Set(['text', 'search', 'email', 'password', 'tel', 'url']);

function isShown(element: HTMLElement): boolean {
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility === 'visible';
}

/** The elements inside `scope` that Tab stops at, in the keyboard's order. */
export function tabStops(scope: Element): HTMLElement[] {
  const candidates = [...scope.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (e) => e instanceof HTMLElement && !e.matches(':disabled') && e.closest('[inert]') === null && isShown(e),
  );
  return inTabOrder(candidates);
}

/**
 * Takes Tab and Shift+Tab over in the document: the focus goes round the stops of `scope()` and never leaves the
 * page. A text field reached by Tab has its text selected, as the browser's own Tab does. Returns the function that
 * ends it.
 */
export function keepTabInPage(doc: Document, scope: () => Element): () => void {
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    const stops = tabStops(scope());
    const next = nextStop(stops.length, stops.indexOf(doc.activeElement as HTMLElement), e.shiftKey);
    if (next < 0) return;
    const target = stops[next];
    target.focus();
    if (target instanceof HTMLInputElement && SELECTS_ON_TAB.has(target.type)) target.select();
  };
  doc.addEventListener('keydown', onKeyDown, true);
  return () => doc.removeEventListener('keydown', onKeyDown, true);
}
