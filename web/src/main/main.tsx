// The local shell page of "main": hands over to the community website, or shows the offline companion.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from '../bridge/native';
import { createTranslator } from '../shared/runtime';
import { OfflineCompanionApp } from './app/offline-companion-app';
import { HotkeySection } from './settings/hotkey-section';
import { settingsText } from './settings/settings-text';
import {
  insertBanner,
  probeWebsite,
  resolveWebBaseUrl,
  startShellPage,
  takeUnreachableMark,
  type FallbackReason,
} from './shell/shell-route';
import './main.css';

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function showOfflineCompanion(reason: FallbackReason): void {
  const root = document.getElementById('root');
  if (!root) return;
  insertBanner(document, root, reason);
  createRoot(root).render(
    <StrictMode>
      <OfflineCompanionApp
        websiteUrl={resolveWebBaseUrl()}
        renderHotkeys={(props) => (
          <HotkeySection {...props} t={createTranslator(props.language)} st={settingsText(props.language)} />
        )}
      />
    </StrictMode>,
  );
}

void startShellPage({
  websiteFailedToLoad: () => takeUnreachableMark(window.location, window.history),
  baseUrl: () => resolveWebBaseUrl(),
  probe: (url) => probeWebsite(url),
  grant: (url) => invoke('grant_web_app_origin', { url }),
  storage: pageStorage,
  navigate: (url) => window.location.replace(url),
  showOfflineCompanion,
});
