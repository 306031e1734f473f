// Push-to-talk bindings and hotkey recording: what the application and the settings view use. See
// ../voice/README.md.
export { HotkeyRows, type HotkeyRowsProps } from './HotkeyRows';
export {
  CONTROL_IDS,
  CONTROL_KINDS,
  defaultHotkeyBindings,
  HOTKEY_STORAGE_KEY,
  loadHotkeyBindings,
  saveHotkeyBindings,
  serializeHotkeyBindings,
  type ControlId,
  type HotkeyBindings,
} from './bindings';
export { bindingLabel, mouseBinding, parsePttKey, VK_KEY_NAMES, type HotkeyBinding } from './key-names';
export { HotkeyRecorder } from './recorder';
export { classifyBindingRisk } from './risk';
export { hotkeyText, riskText } from './hotkey-text';
