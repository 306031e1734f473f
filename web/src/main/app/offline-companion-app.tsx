// The offline companion: the state shared by the home and settings views, and the wiring of the sign-in, the
// voice client with push-to-talk, and the live map feed with the page-to-page broadcasts.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { emit, invoke, listen } from '../../bridge/native';
import { LIVE_STATE_EVENT, MAP_STATE_EVENT, VOICE_STATE_EVENT, type VoiceStatePayload } from '../../shared/live/payloads';
import { isMapFeedActive } from '../../shared/live/live-state';
import { liveStateOf, type OverlayMapState } from '../../shared/map';
import { createTranslator, loadLanguage, markInterfaceLanguage, saveLanguage, type Language, type TextKey } from '../../shared/runtime';
import { CompanionAuth, exchangeLoginCode, refreshLogin } from '../auth/companion-auth';
import { createSignInFlow, type SignInStatus } from '../auth/sign-in-flow';
import { POSITIONS_STREAM_PATH, SNAPSHOT_PATH, openPositionsStream, pollMapSnapshot } from '../feed/map-feed';
import type { HotkeyBindings } from '../hotkeys/bindings';
import { bindingLabel } from '../hotkeys/key-names';
import { loadVoiceChannelPrefs, saveVoiceChannelPrefs, type VoiceChannelPrefs } from '../settings/channel-prefs';
import { SettingsView } from '../settings/settings-view';
import { settingsText } from '../settings/settings-text';
import { pageRoomFactory } from '../voice/livekit-room';
import type { RoomFactory } from '../voice/room';
import { VoiceController } from '../voice/voice-controller';
import { errorLineForHealth } from '../voice/voice-errors';
import { errorLineText, type ErrorLine } from '../error-line';
import { CompanionHome } from './companion-home';

export interface OfflineCompanionAppProps {
  websiteUrl: string;
  roomFactory?: RoomFactory;
  /** The settings view's hotkey section, given the page's bindings and the hand-over of new ones. */
  renderHotkeys: (props: HotkeySectionProps) => ReactNode;
}

export interface HotkeySectionProps {
  language: Language;
  bindings: HotkeyBindings;
  onBindingsChange: (bindings: HotkeyBindings) => void;
}

const UNBOUND = '—';
const SIGN_OUT_INCOMPLETE: ErrorLine = { key: 'companion.signOutIncomplete' };

/** Listens to a native event for the life of the component; the handler may change between renders. */
function useNativeEvent(event: string, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    listen(event, (payload) => latest.current(payload)).then(
      (u) => (stopped ? u() : (unlisten = u)),
      (reason) => console.error(`[companion] cannot listen to ${event}:`, reason),
    );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [event]);
}

function broadcast(event: string, payload: unknown): void {
  emit(event, payload).catch((reason) => console.error(`[companion] emit ${event} failed:`, reason));
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

export function OfflineCompanionApp({ websiteUrl, roomFactory, renderHotkeys }: OfflineCompanionAppProps) {
  const [view, setView] = useState<'main' | 'config'>('main');
  const [errorLine, setErrorLine] = useState<ErrorLine | null>(null);
  const [language, setLanguage] = useState<Language>(loadLanguage);
  const [prefs, setPrefs] = useState<VoiceChannelPrefs>(() => loadVoiceChannelPrefs());
  const [game, setGame] = useState({ running: false, focused: false });
  const [mapOpen, setMapOpen] = useState(false);
  const [signInStatus, setSignInStatus] = useState<SignInStatus>('checking');

  const t = useMemo(() => createTranslator(language), [language]);
  useLayoutEffect(() => markInterfaceLanguage(language), [language]);
  const st = useMemo(() => settingsText(language), [language]);

  // Put into words at every render, so that it follows the language like every other text.
  const errorText = useMemo(() => (errorLine === null ? null : errorLineText(errorLine, language)), [errorLine, language]);

  // Handlers registered once read the latest state through this.
  const latest = useRef({ prefs, signInStatus });
  latest.current = { prefs, signInStatus };
  const mounted = useRef(false);
  const lastMapState = useRef<OverlayMapState | null>(null);

  const [auth] = useState(
    () =>
      new CompanionAuth({
        loadCredential: () => invoke('load_companion_credential').catch(() => null),
        saveCredential: (c) => invoke('save_companion_credential', { token: c.token, expiresAtMs: c.expiresAtMs }),
        clearCredential: () => invoke('clear_companion_credential'),
        exchangeCode: (code) => exchangeLoginCode(websiteUrl, code),
        refresh: (token) => refreshLogin(websiteUrl, token),
        // A renewal asked for by the map feed or the voice side, or the one at start, can sign out too. The button
        // follows, whether or not the store could clear: the access is gone either way, and signing in again is
        // what the player can do (its save replaces whatever the store kept).
        onSignedOut: ({ credentialCleared }) => {
          if (!credentialCleared) setErrorLine(SIGN_OUT_INCOMPLETE);
          if (latest.current.signInStatus !== 'signed-in') return;
          latest.current.signInStatus = 'idle';
          setSignInStatus('idle');
        },
      }),
  );
  const handleRejection = useMemo(() => () => auth.handleRejection().catch(() => false), [auth]);

  const [voice] = useState(
    () =>
      new VoiceController(
        {
          getAccessToken: () => auth.getAccessToken(),
          handleRejection,
          // The button has followed the auth's sign-out notice already.
          onSessionExpired: () =>
            setErrorLine(auth.credentialMayRemain() ? SIGN_OUT_INCOMPLETE : { key: 'companion.signInFailedRenewal' }),
          setErrorLine,
        },
        { apiBaseUrl: websiteUrl, roomFactory: roomFactory ?? pageRoomFactory() },
      ),
  );
  const voiceState = useSyncExternalStore(voice.subscribe, voice.getSnapshot);

  const [flow] = useState(() =>
    createSignInFlow({
      auth,
      websiteUrl,
      startLogin: (loginUrl) => invoke('start_companion_login', { loginUrl }),
      getStatus: () => latest.current.signInStatus,
      setStatus: (status) => {
        latest.current.signInStatus = status;
        setSignInStatus(status);
      },
      setError: (key: TextKey | null) => setErrorLine(key === null ? null : { key }),
      onSignedIn: () => void voice.autoConnectChannels(latest.current.prefs),
      alive: () => mounted.current,
    }),
  );

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // 1. The voice state, at start and after every change.
  useEffect(() => {
    const payload: VoiceStatePayload = {
      talking: voiceState.talking,
      proximityConnected: voiceState.connected.has('proximity'),
      partyConnected: voiceState.connected.has('party'),
      manuallyMuted: voiceState.manuallyMuted,
      error: errorText,
    };
    broadcast(VOICE_STATE_EVENT, payload);
  }, [voiceState.talking, voiceState.connected, voiceState.manuallyMuted, errorText]);

  // 2. The game and the map window.
  // The watcher reports every 400 ms, changed or not: a report equal to the last one must not even schedule an
  // update, since React renders once more for an equal state that follows a change before it bails out.
  const gameSeen = useRef(game);
  useNativeEvent('game://state', (payload) => {
    const p = isObject(payload) ? payload : {};
    const next = { running: p.running === true, focused: p.focused === true };
    if (gameSeen.current.running === next.running && gameSeen.current.focused === next.focused) return;
    gameSeen.current = next;
    setGame(next);
  });
  useNativeEvent('map://state', (payload) => setMapOpen(isObject(payload) && payload.open === true));

  // 3. The map feed while the map is open or the game has the focus; restarted on every change of its inputs.
  const feedActive = isMapFeedActive(mapOpen, game.running && game.focused);
  useEffect(() => {
    if (!feedActive) return undefined;
    const publish = (state: OverlayMapState) => {
      lastMapState.current = state;
      broadcast(MAP_STATE_EVENT, state);
      broadcast(LIVE_STATE_EVENT, liveStateOf(state));
    };
    const stopPoll = pollMapSnapshot({
      url: websiteUrl + SNAPSHOT_PATH,
      getAccessToken: () => auth.getAccessToken(),
      handleRejection,
      onMapState: publish,
    });
    const stopStream = openPositionsStream({
      url: websiteUrl + POSITIONS_STREAM_PATH,
      requestInit: (): RequestInit => {
        const token = auth.getAccessToken();
        const headers: Record<string, string> = token ? { authorization: `Bearer ${token}` } : {};
        return { cache: 'no-store', headers };
      },
      getBaseState: () => lastMapState.current,
      onState: publish,
      onUnauthorized: handleRejection,
    });
    return () => {
      stopPoll();
      stopStream();
    };
  }, [feedActive, mapOpen, game.running, game.focused, signInStatus, auth, handleRejection, websiteUrl]);

  // 4. The sign-in start.
  useEffect(() => {
    void flow.initialize();
  }, [flow]);

  // 5. The browser sign-in's answers.
  useNativeEvent('login://code', (payload) => void flow.handleCode(isObject(payload) ? payload.code : undefined));
  useNativeEvent('login://failed', (payload) => flow.handleFailed(isObject(payload) ? payload.reason : undefined));

  // 6. Push-to-talk, native errors, focus loss and page hide; leaving the page leaves the rooms.
  useEffect(() => voice.start(), [voice]);

  // The proximity stall text comes and goes with the health (and is put back at a change of language).
  useEffect(() => {
    setErrorLine((line) => errorLineForHealth(voiceState.proximityHealth, line));
  }, [voiceState.proximityHealth, language]);

  const changeLanguage = (next: Language) => {
    try {
      saveLanguage(next);
    } catch (error) {
      console.error('[settings] could not store the language', error);
      return;
    }
    setLanguage(next);
  };
  const changePrefs = (next: VoiceChannelPrefs) => {
    try {
      saveVoiceChannelPrefs(next);
    } catch (error) {
      console.error('[settings] could not store the channel preferences', error);
      return;
    }
    setPrefs(next);
  };

  const label = (binding: HotkeyBindings['proximity']) => (binding ? bindingLabel(binding) : UNBOUND);

  if (view === 'config') {
    return (
      <SettingsView
        t={t}
        st={st}
        language={language}
        onLanguageChange={changeLanguage}
        prefs={prefs}
        onPrefsChange={changePrefs}
        errorLine={errorText}
        onBack={() => setView('main')}
        hotkeys={renderHotkeys({
          language,
          bindings: voiceState.bindings,
          onBindingsChange: (bindings) => voice.takeOverBindings(bindings),
        })}
      />
    );
  }
  return (
    <CompanionHome
      t={t}
      st={st}
      websiteUrl={websiteUrl}
      talking={voiceState.talking}
      connected={voiceState.connected}
      game={game}
      signInStatus={signInStatus}
      keyLabels={{ proximity: label(voiceState.bindings.proximity), party: label(voiceState.bindings.party) }}
      errorLine={errorText}
      onSettings={() => setView('config')}
      onSignIn={() => void flow.startSignIn()}
      onToggleChannel={(channel) => void voice.toggleChannel(channel)}
    />
  );
}
