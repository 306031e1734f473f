// Entry of "overlay.html", the heads-up display over the game: one controller on #overlay-root, fed by the events
// that the shell relays between pages. The page only renders; it calls no command and emits nothing.

import { arrangedOnOf, LAYOUT_EVENT, readStoredLayout, type Root } from '../shared/layout';
import { LIVE_STATE_EVENT, MAP_STATE_EVENT, VOICE_STATE_EVENT } from '../shared/live/payloads';
import type { CompanionInterface } from '../bridge/native';
import { createOverlay, type OverlayController } from './overlay-controller';

declare global {
  interface Window {
    __overlayDebug?: {
      setPrimeState: OverlayController['setPrimeState'];
      setChipState: OverlayController['setVoiceState'];
      setLiveState: OverlayController['setLiveState'];
      setMapState: OverlayController['setMapState'];
      applyLayout: OverlayController['applyLayout'];
    };
  }
}

const ROOT_ID = 'overlay-root';
const root = document.getElementById(ROOT_ID);
if (!root) throw new Error(`overlay.html: missing #${ROOT_ID}`);

const size = (): Root => ({ width: root.clientWidth, height: root.clientHeight });
const overlay = createOverlay(root);
// The stored value itself is kept and checked afresh against the window's size whenever that changes (the window
// is fitted to the game only after the page has started): a layout saved in the editor on a canvas of the game's
// size lands exactly where it was, and with none stored each size gets its own default, which never overlaps.
const stored = readStoredLayout();
overlay.applyLayout(stored, size(), arrangedOnOf(stored));

// For driving the display by hand from the web view's developer tools.
window.__overlayDebug = {
  setPrimeState: (state, flashIndex) => overlay.setPrimeState(state, flashIndex),
  setChipState: (state) => overlay.setVoiceState(state),
  setLiveState: (state) => overlay.setLiveState(state),
  setMapState: (state) => overlay.setMapState(state),
  applyLayout: (layout, rootSize) => overlay.applyLayout(layout, rootSize),
};

const shell: CompanionInterface | undefined = window.__COMPANION__;
if (shell && typeof shell.listen === 'function') {
  const listen = (event: string, handle: (payload: unknown) => void) => {
    shell.listen(event, (e) => handle(e?.payload)).catch((reason: unknown) => {
      console.warn(`[overlay] listening for ${event} failed`, reason);
    });
  };
  listen(VOICE_STATE_EVENT, (payload) => overlay.setVoiceState(payload));
  listen(LIVE_STATE_EVENT, (payload) => overlay.setLiveState(payload));
  listen(MAP_STATE_EVENT, (payload) => overlay.setMapState(payload));
  // Whoever sent it, a layout is checked member by member (the controller reads it) against the window's size;
  // null (the editor's Cancel with nothing stored) is no layout: each size's own default, as at the start.
  // The editor stores the layout, with the canvas it was arranged on, before it sends it.
  listen(LAYOUT_EVENT, (payload) => overlay.applyLayout(payload, size(), arrangedOnOf(payload)));
}
