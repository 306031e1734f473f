// Which voice operations a native input asks for. Pure: the voice controller carries the steps out in order.

import type { VoiceChannel } from '../../shared/live/payloads';
import type { HotkeyBindings } from './bindings';
import { bindingsEqual, mouseBinding, parsePttKey, type HotkeyBinding } from './key-names';

export type InputAction = 'pressed' | 'released';

export interface RoutedInput {
  binding: HotkeyBinding;
  action: InputAction;
}

export type VoiceStep = { op: 'press'; channel: VoiceChannel } | { op: 'release'; channel: VoiceChannel };

export type Route =
  | { kind: 'drop' }
  | { kind: 'toggle-mute' }
  /** `held` is the new held set; the error line is cleared before `steps` run. */
  | { kind: 'voice'; held: ReadonlySet<VoiceChannel>; steps: VoiceStep[] };

const VOICE_CHANNELS: readonly VoiceChannel[] = ['proximity', 'party'];

/** A "ptt://keyboard" payload as an input; null when the key name is unreadable. */
export function keyboardInput(payload: unknown): RoutedInput | null {
  const { key, state } = (payload ?? {}) as { key?: unknown; state?: unknown };
  const binding = parsePttKey(key);
  if (!binding || (state !== 'pressed' && state !== 'released')) return null;
  return { binding, action: state };
}

/** A "ptt://mouse" payload as an input; null when the payload is not one. */
export function mouseInput(payload: unknown): RoutedInput | null {
  const { button, state } = (payload ?? {}) as { button?: unknown; state?: unknown };
  if (typeof button !== 'string' || button === '' || (state !== 'pressed' && state !== 'released')) return null;
  return { binding: mouseBinding(button), action: state };
}

/**
 * The party channel wins while both inputs are held; releasing one input hands the microphone to the other
 * input that is still held. While manually muted no press opens a microphone.
 */
export function routeInput(
  input: RoutedInput,
  bindings: HotkeyBindings,
  held: ReadonlySet<VoiceChannel>,
  manuallyMuted: boolean,
): Route {
  if (input.action === 'pressed' && bindingsEqual(input.binding, bindings.muteToggle)) return { kind: 'toggle-mute' };
  const channel = VOICE_CHANNELS.find((c) => bindingsEqual(input.binding, bindings[c]));
  if (!channel) return { kind: 'drop' };
  if (input.action === 'released' && !held.has(channel)) return { kind: 'drop' };

  const next = new Set(held);
  if (input.action === 'pressed') {
    next.add(channel);
    if (manuallyMuted) return { kind: 'voice', held: next, steps: [] };
    return { kind: 'voice', held: next, steps: [{ op: 'press', channel: next.has('party') ? 'party' : channel }] };
  }
  next.delete(channel);
  const steps: VoiceStep[] = [{ op: 'release', channel }];
  if (!manuallyMuted) {
    if (next.has('party')) steps.push({ op: 'press', channel: 'party' });
    else if (next.has('proximity')) steps.push({ op: 'press', channel: 'proximity' });
  }
  return { kind: 'voice', held: next, steps };
}

/** The binding that a "ptt://heartbeat" id names: "VK_..." is a key, anything else a mouse button. */
export function heartbeatBinding(payload: unknown): HotkeyBinding | null {
  const id = (payload as { id?: unknown } | null)?.id;
  if (typeof id !== 'string' || id === '') return null;
  return id.startsWith('VK_') ? parsePttKey(id) : mouseBinding(id);
}
