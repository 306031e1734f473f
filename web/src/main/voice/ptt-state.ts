// The transmit state machine. A reducer over plain data: each action gives the next state and the effects on
// the push-to-talk watchdog. The microphone itself is switched by the voice client, not here.

export interface PttState {
  /** A channel's microphone has been opened by a press. */
  present: boolean;
  /** The input is down. */
  keyHeld: boolean;
  /** present and keyHeld. */
  transmitting: boolean;
}

export type PttAction =
  | { type: 'SET_PRESENT'; present: boolean }
  | { type: 'KEY_DOWN' }
  | { type: 'KEY_UP' }
  | { type: 'FORCE_MUTE' }
  | { type: 'HEARTBEAT' };

export type PttEffect = 'START_WATCHDOG' | 'CLEAR_WATCHDOG';

export interface PttTransition {
  state: PttState;
  effects: PttEffect[];
}

export const INITIAL_PTT_STATE: PttState = { present: false, keyHeld: false, transmitting: false };

/** A held input keeps the microphone open only while heartbeats keep arriving within this period. */
export const PTT_WATCHDOG_MS = 30_000;

function recompute(previous: PttState, present: boolean, keyHeld: boolean): PttTransition {
  const transmitting = present && keyHeld;
  const state = { present, keyHeld, transmitting };
  if (transmitting === previous.transmitting) return { state, effects: [] };
  return { state, effects: [transmitting ? 'START_WATCHDOG' : 'CLEAR_WATCHDOG'] };
}

const unchanged = (state: PttState): PttTransition => ({ state, effects: [] });

export function pttTransition(state: PttState, action: PttAction): PttTransition {
  switch (action.type) {
    case 'SET_PRESENT':
      return action.present === state.present ? unchanged(state) : recompute(state, action.present, state.keyHeld);
    case 'KEY_DOWN':
      return state.keyHeld ? unchanged(state) : recompute(state, state.present, true);
    case 'KEY_UP':
      return state.keyHeld ? recompute(state, state.present, false) : unchanged(state);
    case 'FORCE_MUTE':
      return state.transmitting ? { state: { ...state, transmitting: false }, effects: ['CLEAR_WATCHDOG'] } : unchanged(state);
    case 'HEARTBEAT':
      return state.transmitting ? { state, effects: ['START_WATCHDOG'] } : unchanged(state);
  }
}
