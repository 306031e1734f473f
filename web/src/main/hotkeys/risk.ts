// Inputs that are risky to bind: the recorder asks before applying them.

import type { ControlKind } from './bindings';
import { isKeyboard, type HotkeyBinding } from './key-names';

export type RiskClass = 'mapKeyboard' | 'mapMouse' | 'primaryMouse' | 'movement' | 'bareModifier' | 'system' | 'textKey';

export interface RiskWarning {
  class: RiskClass;
  binding: HotkeyBinding;
}

// First match wins.
const RISK_RULES: ReadonlyArray<[RiskClass, (b: HotkeyBinding, kind: ControlKind) => boolean]> = [
  ['mapKeyboard', (b, kind) => kind === 'map' && b.device === 'keyboard'],
  ['mapMouse', (b, kind) => kind === 'map' && b.device === 'mouse'],
  ['primaryMouse', (b, kind) => kind === 'voice' && b.device === 'mouse' && ['Mouse1', 'Mouse2'].includes(b.code)],
  ['movement', (b, kind) => kind === 'voice' && isKeyboard(b, 'W', 'A', 'S', 'D', 'Space', 'Shift', 'Ctrl')],
  ['bareModifier', (b, kind) => kind === 'voice' && isKeyboard(b, 'Alt', 'LeftWin', 'RightWin')],
  ['system', (b, kind) => kind === 'voice' && isKeyboard(b, 'PrintScreen')],
  ['textKey', (b, kind) => kind === 'voice' && isKeyboard(b, 'Enter', 'T', 'Y')],
];

export function classifyBindingRisk(binding: HotkeyBinding, kind: ControlKind): RiskWarning | null {
  for (const [riskClass, applies] of RISK_RULES) if (applies(binding, kind)) return { class: riskClass, binding };
  return null;
}
