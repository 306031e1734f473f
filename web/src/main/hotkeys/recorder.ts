// Records a new binding for one control from the next input the user gives, with conflict and risk checks.
// Framework-free: the rows component feeds it native inputs and redraws from `state`.

import { CONTROL_IDS, copyBindings, type ControlId, type ControlKind, type HotkeyBindings } from './bindings';
import { bindingsEqual, isModifierInput, isReservedInput, type HotkeyBinding } from './key-names';
import { classifyBindingRisk, type RiskWarning } from './risk';

export type RecorderState =
  | { status: 'idle' }
  | { status: 'listening'; controlId: ControlId }
  | {
      status: 'conflict';
      controlId: ControlId;
      captured: HotkeyBinding;
      conflictingControlId: ControlId;
      modifierIgnored?: string;
    }
  | { status: 'risky'; controlId: ControlId; captured: HotkeyBinding; warning: RiskWarning; modifierIgnored?: string };

export type RecorderResult =
  | { kind: 'listening' | 'ignored' | 'cancelled' | 'cleared' | 'pending' | 'conflict' | 'risky' }
  | { kind: 'applied'; binding: HotkeyBinding; replaced: ControlId | null; modifierIgnored?: string };

export interface RecorderInput {
  device: HotkeyBinding['device'];
  code: string;
  action: 'pressed' | 'released';
}

export type ClearResult = { ok: true } | { ok: false; reason: 'not-clearable' | 'busy' };

const IGNORED: RecorderResult = { kind: 'ignored' };

export class HotkeyRecorder {
  private bindingsMap: HotkeyBindings;
  private recorderState: RecorderState = { status: 'idle' };
  private pendingModifier: HotkeyBinding | null = null;

  constructor(
    bindings: HotkeyBindings,
    private readonly controlKinds: Readonly<Record<ControlId, ControlKind>>,
  ) {
    this.bindingsMap = copyBindings(bindings);
  }

  get state(): RecorderState {
    return this.recorderState;
  }

  get bindings(): HotkeyBindings {
    return copyBindings(this.bindingsMap);
  }

  arm(controlId: ControlId): RecorderResult {
    this.pendingModifier = null;
    this.recorderState = { status: 'listening', controlId };
    return { kind: 'listening' };
  }

  handleInput(input: RecorderInput): RecorderResult {
    const state = this.recorderState;
    if (state.status !== 'listening') return IGNORED;
    const binding: HotkeyBinding = { device: input.device, code: input.code };

    if (input.action === 'released') {
      // A modifier pressed and released alone is what the user wants to bind.
      if (this.pendingModifier && bindingsEqual(this.pendingModifier, binding)) {
        this.pendingModifier = null;
        return this.resolveCapture(state.controlId, binding, undefined);
      }
      return IGNORED;
    }
    if (isReservedInput(binding)) {
      this.pendingModifier = null;
      if (binding.code === 'Esc') {
        this.recorderState = { status: 'idle' };
        return { kind: 'cancelled' };
      }
      this.bindingsMap[state.controlId] = null;
      this.recorderState = { status: 'idle' };
      return { kind: 'cleared' };
    }
    if (isModifierInput(binding)) {
      this.pendingModifier = binding;
      return { kind: 'pending' };
    }
    if (this.pendingModifier) {
      // Combinations are not recorded: the held modifier is dropped and the key is captured alone.
      const modifier = this.pendingModifier.code;
      this.pendingModifier = null;
      return this.resolveCapture(state.controlId, binding, modifier);
    }
    return this.resolveCapture(state.controlId, binding, undefined);
  }

  cancel(): RecorderResult {
    if (this.recorderState.status === 'idle') return IGNORED;
    this.pendingModifier = null;
    this.recorderState = { status: 'idle' };
    return { kind: 'cancelled' };
  }

  moveHere(): RecorderResult {
    const state = this.recorderState;
    if (state.status !== 'conflict') return IGNORED;
    this.bindingsMap[state.conflictingControlId] = null;
    this.bindingsMap[state.controlId] = state.captured;
    this.recorderState = { status: 'idle' };
    return this.applied(state.captured, state.conflictingControlId, state.modifierIgnored);
  }

  recordAgain(): RecorderResult {
    const state = this.recorderState;
    if (state.status !== 'conflict' && state.status !== 'risky') return IGNORED;
    this.pendingModifier = null;
    this.recorderState = { status: 'listening', controlId: state.controlId };
    return { kind: 'listening' };
  }

  useAnyway(): RecorderResult {
    const state = this.recorderState;
    if (state.status !== 'risky') return IGNORED;
    this.bindingsMap[state.controlId] = state.captured;
    this.recorderState = { status: 'idle' };
    return this.applied(state.captured, null, state.modifierIgnored);
  }

  clearBinding(controlId: ControlId): ClearResult {
    if (this.recorderState.status !== 'idle') return { ok: false, reason: 'busy' };
    if (this.controlKinds[controlId] === 'map') return { ok: false, reason: 'not-clearable' };
    this.bindingsMap[controlId] = null;
    return { ok: true };
  }

  private resolveCapture(controlId: ControlId, captured: HotkeyBinding, modifierIgnored: string | undefined): RecorderResult {
    const conflicting = CONTROL_IDS.find((id) => id !== controlId && bindingsEqual(this.bindingsMap[id], captured));
    if (conflicting) {
      this.recorderState = { status: 'conflict', controlId, captured, conflictingControlId: conflicting, ...optional(modifierIgnored) };
      return { kind: 'conflict' };
    }
    const warning = classifyBindingRisk(captured, this.controlKinds[controlId]);
    if (warning) {
      this.recorderState = { status: 'risky', controlId, captured, warning, ...optional(modifierIgnored) };
      return { kind: 'risky' };
    }
    this.bindingsMap[controlId] = captured;
    this.recorderState = { status: 'idle' };
    return this.applied(captured, null, modifierIgnored);
  }

  private applied(binding: HotkeyBinding, replaced: ControlId | null, modifierIgnored: string | undefined): RecorderResult {
    return { kind: 'applied', binding, replaced, ...optional(modifierIgnored) };
  }
}

const optional = (modifierIgnored: string | undefined) => (modifierIgnored === undefined ? {} : { modifierIgnored });
