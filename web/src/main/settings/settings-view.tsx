// The offline companion's settings view: language, the push-to-talk keys, auto-connect, devices, the overlay
// editor, start with the system and the automatic update.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/native';
import { languageOf, type Language, type Translator } from '../../shared/runtime';
import { supportsAudioOutputSelection } from '../voice/livekit-room';
import { clearPreferredDevice, readPreferredDevice, setPreferredDevice, type DeviceKind } from '../voice/preferred-devices';
import type { VoiceChannelPrefs } from './channel-prefs';
import {
  INITIAL_UPDATE_STATE,
  canChooseOutputDevice,
  deviceOptionText,
  listDevices,
  loadAutostart,
  runUpdateFlow,
  toggleAutostart,
  type DeviceLists,
  type DeviceOption,
  type UpdateViewState,
} from './settings-flows';
import type { SettingsTextKey } from './settings-text';

export interface SettingsViewProps {
  t: Translator;
  st: Translator<SettingsTextKey>;
  language: Language;
  onLanguageChange: (language: Language) => void;
  prefs: VoiceChannelPrefs;
  onPrefsChange: (prefs: VoiceChannelPrefs) => void;
  errorLine: string | null;
  onBack: () => void;
  /** The hotkey section's notice and four rows (the recorder lives inside it, one per visit). */
  hotkeys: ReactNode;
  /** The engine's speaker-selection support (the voice library's answer and an audio context's). */
  outputSupport?: () => Promise<boolean>;
  media?: MediaDevices | null;
}

/** The engine's errors for a capture request that found no device to capture from. */
function isNoCaptureDevice(error: unknown): boolean {
  const name = error instanceof Error || error instanceof DOMException ? error.name : '';
  return name === 'NotFoundError' || name === 'DevicesNotFoundError' || name === 'OverconstrainedError';
}

function defaultMedia(): MediaDevices | null {
  return typeof navigator !== 'undefined' && navigator.mediaDevices ? navigator.mediaDevices : null;
}

function defaultOutputSupport(): Promise<boolean> {
  const Context = typeof window !== 'undefined' ? window.AudioContext : undefined;
  return canChooseOutputDevice({
    libraryOutputSelection: () => supportsAudioOutputSelection(),
    createAudioContext: Context ? () => new Context() : null,
  });
}

function DevicePicker(props: {
  id: string;
  kind: DeviceKind;
  label: string;
  missingText: string;
  systemDefault: string;
  devices: DeviceOption[];
}) {
  const [stored, setStored] = useState<string | null>(() => readPreferredDevice(props.kind));
  const missing = stored !== null && !props.devices.some((d) => d.deviceId === stored);
  return (
    <div className="device-row">
      <label htmlFor={props.id}>{props.label}</label>
      <select
        id={props.id}
        value={stored ?? ''}
        onChange={(e) => {
          const id = e.target.value;
          if (id === '') clearPreferredDevice(props.kind);
          else setPreferredDevice(props.kind, id);
          setStored(id === '' ? null : id);
        }}
      >
        <option value="">{props.systemDefault}</option>
        {props.devices.map((d, i) => (
          <option key={d.deviceId || `device-${i}`} value={d.deviceId}>
            {deviceOptionText(d, i)}
          </option>
        ))}
      </select>
      {missing && (
        <p className="settings-warning" role="alert">
          {props.missingText}
        </p>
      )}
    </div>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { t, st } = props;
  const [autostart, setAutostart] = useState(false);
  const [update, setUpdate] = useState<UpdateViewState>(INITIAL_UPDATE_STATE);
  const [devices, setDevices] = useState<DeviceLists>({ microphones: [], speakers: [], labelsKnown: false });
  const [asking, setAsking] = useState(false);
  const [noMicrophone, setNoMicrophone] = useState(false);
  const [outputSupport, setOutputSupport] = useState<'undecided' | 'yes' | 'no'>('undecided');
  const closedRef = useRef(false);
  const media = props.media === undefined ? defaultMedia() : props.media;

  useEffect(() => {
    let closed = false;
    closedRef.current = false;
    const isClosed = () => closed;
    void loadAutostart(() => invoke('autostart_get'), isClosed, setAutostart);
    void runUpdateFlow(
      { check: () => invoke('update_check'), download: () => invoke('update_download') },
      isClosed,
      setUpdate,
    );
    let removeDeviceListener: (() => void) | null = null;
    if (media) {
      const refresh = () =>
        listDevices(media).then(
          (lists) => {
            if (!closed) setDevices(lists);
          },
          () => undefined,
        );
      void refresh();
      (props.outputSupport ?? defaultOutputSupport)().then(
        (yes) => !closed && setOutputSupport(yes ? 'yes' : 'no'),
        () => !closed && setOutputSupport('no'),
      );
      media.addEventListener?.('devicechange', refresh);
      removeDeviceListener = () => media.removeEventListener?.('devicechange', refresh);
    }
    return () => {
      closed = true;
      closedRef.current = true;
      removeDeviceListener?.();
    };
    // One run per opening of the view.
  }, []);

  const grantDeviceAccess = async () => {
    if (!media) return;
    setAsking(true);
    setNoMicrophone(false);
    try {
      const stream = await media.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      const lists = await listDevices(media);
      if (!closedRef.current) setDevices({ ...lists, labelsKnown: true });
    } catch (error) {
      // The button stays. A refusal was the player's own choice; a missing device would otherwise look like a
      // button that does nothing.
      if (!closedRef.current && isNoCaptureDevice(error)) setNoMicrophone(true);
    } finally {
      if (!closedRef.current) setAsking(false);
    }
  };

  const channelLabel = (channel: 'proximity' | 'party') =>
    st('autoConnectLabel', { channel: t(channel === 'proximity' ? 'companion.proximity' : 'companion.party') });

  const updateLine = (() => {
    const version = update.availableVersion ?? '';
    switch (update.status) {
      case 'checking':
        return <p>{st('updateCheckingLabel')}</p>;
      case 'up-to-date':
        return <p>{st('updateUpToDateLabel')}</p>;
      case 'downloading':
        return <p>{st('updateDownloadingLabel', { version })}</p>;
      case 'ready':
        return <p role="status">{st('updateReadyLabel', { version })}</p>;
      case 'check-failed':
        return <p>{st('updateCheckFailedLabel')}</p>;
      case 'download-failed':
        return <p>{st('updateDownloadFailedLabel', { version })}</p>;
    }
  })();

  return (
    <main className="settings">
      <header className="settings-header">
        <button type="button" className="back-link" onClick={props.onBack}>
          {'← '}
          {st('back')}
        </button>
        <span className="eyebrow">{t('companion.eyebrow')}</span>
      </header>
      <h1>{st('settingsHeading')}</h1>

      <section className="settings-section">
        <h2>{st('localeHeading')}</h2>
        <div className="toggle-row">
          <label htmlFor="settings-language">{t('companion.language')}</label>
          <select
            id="settings-language"
            value={props.language}
            onChange={(e) => props.onLanguageChange(languageOf(e.target.value))}
          >
            <option value="th">{t('language.th')}</option>
            <option value="en">{t('language.en')}</option>
          </select>
        </div>
      </section>

      <section className="settings-section">
        <h2>{st('hotkeysHeading')}</h2>
        {props.hotkeys}
      </section>

      <section className="settings-section">
        <h2>{st('voicePrefsHeading')}</h2>
        {(['proximity', 'party'] as const).map((channel) => (
          <label key={channel} className="toggle-row">
            <span>{channelLabel(channel)}</span>
            <input
              type="checkbox"
              name={`auto-connect-${channel}`}
              checked={props.prefs[channel].autoConnect}
              onChange={(e) =>
                props.onPrefsChange({ ...props.prefs, [channel]: { autoConnect: e.target.checked } })
              }
            />
          </label>
        ))}
      </section>

      <section className="settings-section">
        <h2>{t('player.voiceDevicesHeading')}</h2>
        {devices.labelsKnown ? (
          <>
            <p className="settings-hint">{t('player.voiceDeviceChangeHint')}</p>
            <DevicePicker
              id="settings-input-device"
              kind="audioinput"
              label={t('player.voiceInputDeviceLabel')}
              missingText={t('player.voiceInputDeviceMissing')}
              systemDefault={t('player.voiceSystemDefault')}
              devices={devices.microphones}
            />
            {outputSupport === 'no' && <p className="settings-hint">{t('player.voiceOutputUnsupported')}</p>}
            {outputSupport === 'yes' && (
              <DevicePicker
                id="settings-output-device"
                kind="audiooutput"
                label={t('player.voiceOutputDeviceLabel')}
                missingText={t('player.voiceOutputDeviceMissing')}
                systemDefault={t('player.voiceSystemDefault')}
                devices={devices.speakers}
              />
            )}
          </>
        ) : (
          <>
            <button type="button" className="settings-action" disabled={asking} onClick={() => void grantDeviceAccess()}>
              {t('player.voiceGrantDeviceAccess')}
            </button>
            {noMicrophone && (
              <p className="settings-hint" role="status">
                {st('microphoneNotFoundLabel')}
              </p>
            )}
          </>
        )}
      </section>

      <section className="settings-section">
        <h2>{st('overlayHeading')}</h2>
        <p className="settings-hint">{st('overlayEditorHint')}</p>
        <button
          type="button"
          className="settings-action"
          onClick={() =>
            invoke('open_layout_editor_window').catch((error) =>
              console.error('[settings] open_layout_editor_window failed', error),
            )
          }
        >
          {st('overlayEditorButton')}
        </button>
      </section>

      <section className="settings-section">
        <h2>{st('startupHeading')}</h2>
        <label className="toggle-row">
          <span>{st('startWithWindowsLabel')}</span>
          <input
            type="checkbox"
            name="start-with-system"
            checked={autostart}
            onChange={(e) =>
              void toggleAutostart(
                e.target.checked,
                (enabled) => invoke('autostart_set', { enabled }),
                () => closedRef.current,
                setAutostart,
              )
            }
          />
        </label>
        <p className="settings-hint">{st('startWithWindowsHint')}</p>
      </section>

      <section className="settings-section">
        <h2>{st('updateHeading')}</h2>
        {update.currentVersion !== null && <p>{st('updateCurrentVersionLabel', { version: update.currentVersion })}</p>}
        {updateLine}
      </section>

      {props.errorLine && (
        <p className="error" role="alert">
          {props.errorLine}
        </p>
      )}
    </main>
  );
}
