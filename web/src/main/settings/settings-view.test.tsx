// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeNative, useNative } from '../../bridge/native';
import { createTranslator } from '../../shared/runtime';
import { defaultVoiceChannelPrefs } from './channel-prefs';
import { SettingsView } from './settings-view';
import { settingsText } from './settings-text';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  useNative(createFakeNative('main'));
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  useNative(null);
});

/** Media devices with no labels known yet, whose microphone request fails as given. */
function mediaFailing(error: Error) {
  return {
    enumerateDevices: async () => [] as MediaDeviceInfo[],
    getUserMedia: async () => Promise.reject(error),
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  } as unknown as MediaDevices;
}

async function grantWith(media: MediaDevices) {
  await act(async () =>
    root.render(
      <SettingsView
        t={createTranslator('en')}
        st={settingsText('en')}
        language="en"
        onLanguageChange={() => undefined}
        prefs={defaultVoiceChannelPrefs()}
        onPrefsChange={() => undefined}
        errorLine={null}
        onBack={() => undefined}
        hotkeys={null}
        media={media}
        outputSupport={async () => false}
      />,
    ),
  );
  const button = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Allow microphone access to choose devices');
  expect(button).toBeDefined();
  await act(async () => button!.click());
  return button!;
}

describe('the microphone row of the settings view', () => {
  it('says so when there is no microphone to capture from', async () => {
    const button = await grantWith(mediaFailing(new DOMException('Requested device not found', 'NotFoundError')));
    expect(container.querySelector('[role="status"]')?.textContent).toBe('No microphone was found. Connect one, then try again.');
    expect(button.disabled).toBe(false);
  });

  it('stays quiet when the player refuses access', async () => {
    await grantWith(mediaFailing(new DOMException('Permission denied', 'NotAllowedError')));
    expect(container.querySelector('[role="status"]')).toBeNull();
  });
});

describe('the startup row of the settings view', () => {
  it('names the login, not Windows, on this Linux runtime, and keeps its hint', async () => {
    await grantWith(mediaFailing(new DOMException('Permission denied', 'NotAllowedError')));
    const row = container.querySelector('input[name="start-with-system"]')?.closest('label');
    expect(row?.textContent).toBe('Start Companion when you log in');
    expect(row?.parentElement?.querySelector('.settings-hint')?.textContent).toBe(
      'Voice and the overlay will already be running when you launch the game. Opens in the background — no window pops up.',
    );
  });
});
