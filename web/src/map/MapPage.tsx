// The map window's page: the map key's machine drives it; while the map is open it shows the header, the status
// lines, the map view and the footer. It always speaks English.

import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { currentWindow } from '../bridge/native';
import { heldKeysLine, selfUnavailableLine } from './map-key-machine';
import { defaultSnapshot, type MapPageController } from './map-page-controller';
import { MapView } from './MapView';
import { dialogOpen, topDialog } from './page-dialogs';
import { keepTabInPage } from './tab-cycle';

export function MapPage({ controller, startedAt }: { controller: MapPageController; startedAt: Date }) {
  const view = useSyncExternalStore(
    (run) => controller.subscribe(run),
    () => controller.view(),
  );
  const fallbackSnapshot = useMemo(() => defaultSnapshot(startedAt), [startedAt]);

  useEffect(() => {
    // Escape in the page: caught first, kept from the map view, and fed to the machine.
    // Escape in one of the page's text fields first leaves the field; only a later Escape closes the map.
    // An open dialog takes Escape as its dismissal, and the release that follows belongs to it too.
    let escapeLeftText = false;
    let escapeAnsweredDialog = false;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const down = e.type === 'keydown';
      if (dialogOpen()) {
        if (down) escapeAnsweredDialog = true;
        return;
      }
      e.stopImmediatePropagation();
      e.preventDefault();
      if (!down && escapeAnsweredDialog) {
        escapeAnsweredDialog = false;
        return;
      }
      const field = document.activeElement;
      if (down && field instanceof HTMLElement && field !== document.body && controller.textHasKeyboardNow()) {
        field.blur();
        escapeLeftText = true;
        controller.escapeLeftText();
        return;
      }
      if (!down && escapeLeftText) {
        escapeLeftText = false;
        return;
      }
      controller.pageEscape(down);
    };
    const onBlur = () => controller.windowBlurred();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [controller]);

  // Tab goes round the open dialog, else round the page: the engine would otherwise hand the focus out of the
  // page past its last control, and the page's blur closes the map.
  useEffect(() => keepTabInPage(document, () => topDialog() ?? document.body), []);

  const state = view.machine.state;
  const shown = state !== 'closed';
  const mapState = view.mapState;
  const reason = mapState?.selfUnavailableReason ?? null;
  return (
    <div className="map-page" data-window={currentWindow.label() ?? ''} data-state={state}>
      {shown && (
        <>
          <header className="map-header">
            <span className="map-title">MAP</span>
            <span className="map-close-hint">[ESC] CLOSE</span>
          </header>
          {view.heldAtOpen.length > 0 && <div className="map-status map-held-keys">{heldKeysLine(view.heldAtOpen)}</div>}
          {reason !== null && (
            <div className={reason === 'stale' ? 'map-status map-self-status map-self-stale' : 'map-status map-self-status'}>
              {selfUnavailableLine(reason, mapState?.staleAfterSeconds ?? null)}
            </div>
          )}
          <main className="map-main">
            <MapView key={view.opening} hasBasemap initialSnapshot={mapState?.snapshot ?? fallbackSnapshot} language="en" />
          </main>
          <footer className="map-footer">Zoom: mouse wheel · Pan: left-drag · Close: Esc</footer>
        </>
      )}
    </div>
  );
}
