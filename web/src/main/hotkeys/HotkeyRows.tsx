// The four binding rows of the settings view with their recorder: "Change" arms recording of the next key or
// mouse button the native observers report, with a countdown, conflict and risk questions and a notice line.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { listen, type Unlisten } from '../../bridge/native';
import type { Language, Translator } from '../../shared/runtime';
import { CONTROL_IDS, CONTROL_KINDS, type ControlId, type HotkeyBindings } from './bindings';
import { hotkeyText, riskText } from './hotkey-text';
import { bindingLabel, bindingsEqual, type HotkeyBinding } from './key-names';
import { HotkeyRecorder, type RecorderResult } from './recorder';
import { keyboardInput, mouseInput, type RoutedInput } from './routing';

/** Inputs this soon after arming belong to the gesture that armed the recorder. */
export const ARMING_GRACE_MS = 120;
export const LISTEN_SECONDS = 8;
export const NOTICE_MS = 2_500;
export const APPLIED_MS = 1_200;

export interface HotkeyRowsProps {
  /** The application's bindings when the settings view opened; the recorder works on its own copy. */
  bindings: HotkeyBindings;
  language: Language;
  /** The catalogue translator of the language. */
  t: Translator;
  /** The settings texts muteToggleInputDescription and mapInputDescription. */
  descriptions: { muteToggle: string; map: string };
  /** The hand-over after a binding was applied or cleared: the application stores and takes them over. */
  onBindingsChange: (bindings: HotkeyBindings) => void;
  /** The clock of the arming grace; tests may pass their own. */
  now?: () => number;
}

export function HotkeyRows({ bindings, language, t, descriptions, onBindingsChange, now = Date.now }: HotkeyRowsProps) {
  const [recorder] = useState(() => new HotkeyRecorder(bindings, CONTROL_KINDS));
  const [, redraw] = useState(0);
  const [notice, setNotice] = useState<string | null>(null);
  const [secondsLeft, setSecondsLeft] = useState(LISTEN_SECONDS);
  const [listenEpoch, setListenEpoch] = useState(0);
  const [applied, setApplied] = useState<{ controlId: ControlId; binding: HotkeyBinding } | null>(null);
  const armedAt = useRef(Number.NEGATIVE_INFINITY);
  const latest = useRef({ onBindingsChange, language, now });
  latest.current = { onBindingsChange, language, now };
  const hotkey = hotkeyText(language);
  const risk = riskText(language);

  const handle = (result: RecorderResult, controlId?: ControlId) => {
    if (result.kind === 'ignored') return;
    if (result.kind === 'listening') setListenEpoch((e) => e + 1);
    if (result.kind === 'applied' && controlId) setApplied({ controlId, binding: result.binding });
    if (result.kind === 'applied' || result.kind === 'cleared') latest.current.onBindingsChange(recorder.bindings);
    redraw((n) => n + 1);
  };
  const handleRef = useRef(handle);
  handleRef.current = handle;

  const arm = (controlId: ControlId, again: boolean) => {
    armedAt.current = latest.current.now();
    setNotice(null);
    handle(again ? recorder.recordAgain() : recorder.arm(controlId));
  };

  // Native inputs, while the view is shown.
  useEffect(() => {
    let stopped = false;
    const unlistens: Unlisten[] = [];
    const feed = (input: RoutedInput | null) => {
      if (!input || latest.current.now() - armedAt.current < ARMING_GRACE_MS) return;
      const state = recorder.state;
      const controlId = state.status === 'idle' ? undefined : state.controlId;
      handleRef.current(recorder.handleInput({ ...input.binding, action: input.action }), controlId);
    };
    for (const [event, read] of [
      ['ptt://keyboard', keyboardInput],
      ['ptt://mouse', mouseInput],
    ] as const) {
      listen(event, (payload) => feed(read(payload))).then(
        (unlisten) => (stopped ? unlisten() : unlistens.push(unlisten)),
        (reason) => console.error(`[hotkeys] cannot listen to ${event}:`, reason),
      );
    }
    const onBlur = () => handleRef.current(recorder.cancel());
    window.addEventListener('blur', onBlur);
    return () => {
      stopped = true;
      for (const unlisten of unlistens.splice(0)) unlisten();
      window.removeEventListener('blur', onBlur);
    };
  }, [recorder]);

  // Every entry into listening starts a fresh countdown and a fresh timeout.
  const listening = recorder.state.status === 'listening';
  useEffect(() => {
    if (!listening) return;
    setSecondsLeft(LISTEN_SECONDS);
    const tick = setInterval(() => setSecondsLeft((s) => Math.max(0, s - 1)), 1_000);
    const timeout = setTimeout(() => {
      const result = recorder.cancel();
      if (result.kind !== 'ignored') setNotice(hotkeyText(latest.current.language)('timeoutMessage'));
      handleRef.current(result);
    }, LISTEN_SECONDS * 1_000);
    return () => {
      clearInterval(tick);
      clearTimeout(timeout);
    };
  }, [listening, listenEpoch, recorder]);

  useEffect(() => {
    if (notice === null) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  useEffect(() => {
    if (!applied) return;
    const timer = setTimeout(() => setApplied(null), APPLIED_MS);
    return () => clearTimeout(timer);
  }, [applied]);

  const title = (id: ControlId) =>
    ({
      proximity: t('companion.proximity'),
      party: t('companion.party'),
      muteToggle: t('player.pttBindingMuteToggle'),
      map: t('player.pttBindingMap'),
    })[id];
  const description = (id: ControlId) =>
    id === 'muteToggle' ? descriptions.muteToggle : id === 'map' ? descriptions.map : t('companion.pttInput');

  const armHandlers = (controlId: ControlId, again: boolean) => ({
    onPointerUp: () => arm(controlId, again),
    onKeyUp: (e: KeyboardEvent) => {
      if (e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar') arm(controlId, again);
    },
  });

  const rowButtons = (id: ControlId) => (
    <>
      <button type="button" className="settings-action" data-action="change" {...armHandlers(id, false)}>
        {hotkey('change')}
      </button>
      {CONTROL_KINDS[id] !== 'map' && (
        <button
          type="button"
          className="settings-action"
          data-action="clear"
          onClick={() => {
            if (recorder.clearBinding(id).ok) {
              setApplied(null);
              latest.current.onBindingsChange(recorder.bindings);
              redraw((n) => n + 1);
            }
          }}
        >
          {hotkey('clear')}
        </button>
      )}
    </>
  );

  const row = (id: ControlId) => {
    const state = recorder.state;
    const mine = state.status !== 'idle' && state.controlId === id ? state : null;
    let kind: string;
    let control: ReactNode;
    if (mine?.status === 'listening') {
      kind = 'listening';
      control = (
        <>
          <span className="hotkey-prompt">{hotkey('listeningPrompt')}</span>
          <progress max={LISTEN_SECONDS} value={secondsLeft} />
          <span className="hotkey-countdown">{`${secondsLeft}s`}</span>
          <span className="settings-hint">{hotkey('listeningHint')}</span>
        </>
      );
    } else if (mine?.status === 'conflict') {
      kind = 'conflict';
      const key = bindingLabel(mine.captured);
      control = (
        <div className="hotkey-question" role="alert">
          <kbd>{key}</kbd>
          <p>{hotkey('conflictMessage', { key, channel: title(mine.conflictingControlId) })}</p>
          <FocusedButton onClick={() => handle(recorder.moveHere(), id)}>{hotkey('moveHere')}</FocusedButton>
          <button type="button" className="settings-action" data-action="record-again" {...armHandlers(id, true)}>
            {hotkey('recordAgain')}
          </button>
          <button type="button" className="settings-action" data-action="cancel" onClick={() => handle(recorder.cancel())}>
            {hotkey('cancel')}
          </button>
        </div>
      );
    } else if (mine?.status === 'risky') {
      kind = 'risky';
      const key = bindingLabel(mine.captured);
      control = (
        <div className="hotkey-question" role="alert">
          <kbd>{key}</kbd>
          <p>{risk(mine.warning.class, { key })}</p>
          <button type="button" className="settings-action" data-action="use-anyway" onClick={() => handle(recorder.useAnyway(), id)}>
            {hotkey('useAnyway', { key })}
          </button>
          <button type="button" className="settings-action" data-action="record-again" {...armHandlers(id, true)}>
            {hotkey('recordAgain')}
          </button>
        </div>
      );
    } else {
      // The applied view lasts only while the row still holds that binding (Backspace or a move may take it away).
      const shown = recorder.bindings[id];
      const justApplied = applied?.controlId === id && bindingsEqual(applied.binding, shown);
      kind = justApplied ? 'applied' : shown ? 'idle' : 'unbound';
      control = (
        <>
          <kbd>{shown ? bindingLabel(shown) : '—'}</kbd>
          {!shown && <span className="settings-hint">{hotkey('unboundLabel')}</span>}
          {rowButtons(id)}
        </>
      );
    }
    const urgent = kind === 'listening' || kind === 'conflict' || kind === 'risky';
    return (
      <div key={id} className="hotkey-row" data-control={id} data-kind={kind} aria-live={urgent ? 'assertive' : undefined}>
        <div className="hotkey-label">
          <strong>{title(id)}</strong>
          <span className="settings-hint">{description(id)}</span>
        </div>
        <div className="hotkey-control">{control}</div>
      </div>
    );
  };

  return (
    <>
      {notice !== null && (
        <p className="settings-hint hotkey-notice" role="status">
          {notice}
        </p>
      )}
      {CONTROL_IDS.map(row)}
    </>
  );
}

function FocusedButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <button ref={ref} type="button" className="settings-action" data-action="move-here" onClick={onClick}>
      {children}
    </button>
  );
}
