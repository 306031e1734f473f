// The four push-to-talk bindings of the page and their stored form. The shell page hands the same stored text to
// the website, so the format is fixed: {"proximity", "party", "muteToggle", "map"}, each {"device", "code"} or null.

import { bindingsEqual, isReservedInput, type HotkeyBinding } from './key-names';

export const HOTKEY_STORAGE_KEY = 'morrin-halvane:voice-hotkeys:v1';

export type ControlId = 'proximity' | 'party' | 'muteToggle' | 'map';
export type ControlKind = 'voice' | 'map';

/** The controls, always handled in this order. */
export const CONTROL_IDS: readonly ControlId[] = ['proximity', 'party', 'muteToggle', 'map'];

export const CONTROL_KINDS: Readonly<Record<ControlId, ControlKind>> = {
  proximity: 'voice',
  party: 'voice',
  muteToggle: 'voice',
  map: 'map',
};

export type HotkeyBindings = Record<ControlId, HotkeyBinding | null>;

export function defaultHotkeyBindings(): HotkeyBindings {
  return {
    proximity: { device: 'keyboard', code: 'V' },
    party: { device: 'keyboard', code: 'B' },
    muteToggle: null,
    map: { device: 'keyboard', code: 'M' },
  };
}

export function copyBindings(bindings: HotkeyBindings): HotkeyBindings {
  const copy = (b: HotkeyBinding | null) => (b ? { device: b.device, code: b.code } : null);
  return {
    proximity: copy(bindings.proximity),
    party: copy(bindings.party),
    muteToggle: copy(bindings.muteToggle),
    map: copy(bindings.map),
  };
}

const INVALID = Symbol('invalid');
type StoredMember = HotkeyBinding | null | typeof INVALID;

// Texts of the first stored format, which held bare key or button names.
const LEGACY_KEYBOARD = new Set(['V', 'B', 'C', 'X', 'Z', 'Space', ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`)]);
const LEGACY_MOUSE = new Set(['Mouse4', 'Mouse5']);

function readMember(value: unknown): StoredMember {
  if (value === null) return null;
  if (typeof value === 'string') {
    if (LEGACY_MOUSE.has(value)) return { device: 'mouse', code: value };
    if (LEGACY_KEYBOARD.has(value)) return { device: 'keyboard', code: value };
    return INVALID;
  }
  if (typeof value === 'object' && !Array.isArray(value)) {
    const { device, code } = value as { device?: unknown; code?: unknown };
    if ((device === 'keyboard' || device === 'mouse') && typeof code === 'string' && code !== '') return { device, code };
  }
  return INVALID;
}

function storage(): Storage | null {
  try {
    return typeof globalThis.localStorage === 'undefined' ? null : globalThis.localStorage;
  } catch {
    return null;
  }
}

/** The stored bindings, or the defaults wherever the stored ones break a rule. Never throws. */
export function loadHotkeyBindings(): HotkeyBindings {
  let stored: unknown;
  try {
    const text = storage()?.getItem(HOTKEY_STORAGE_KEY) ?? null;
    stored = text === null ? null : JSON.parse(text);
  } catch {
    return defaultHotkeyBindings();
  }
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return defaultHotkeyBindings();
  const record = stored as Record<string, unknown>;

  const proximity = readMember(record.proximity);
  const party = readMember(record.party);
  if (proximity === INVALID || party === INVALID) return defaultHotkeyBindings();
  if (bindingsEqual(proximity, party)) return defaultHotkeyBindings();
  if ((proximity && isReservedInput(proximity)) || (party && isReservedInput(party))) return defaultHotkeyBindings();

  let muteToggle = readMember(record.muteToggle);
  if (muteToggle === INVALID) muteToggle = null;
  if (muteToggle && (isReservedInput(muteToggle) || bindingsEqual(muteToggle, proximity) || bindingsEqual(muteToggle, party))) {
    muteToggle = null;
  }

  let map = readMember(record.map);
  if (map === INVALID || map === null || isReservedInput(map)) map = defaultHotkeyBindings().map;

  return { proximity, party, muteToggle, map };
}

/** The stored text: the whole record, members in control order. */
export function serializeHotkeyBindings(bindings: HotkeyBindings): string {
  const member = (b: HotkeyBinding | null) => (b ? { device: b.device, code: b.code } : null);
  return JSON.stringify({
    proximity: member(bindings.proximity),
    party: member(bindings.party),
    muteToggle: member(bindings.muteToggle),
    map: member(bindings.map),
  });
}

/** Writes the whole record. A failing write throws, so that the caller can keep its previous bindings. */
export function saveHotkeyBindings(bindings: HotkeyBindings): void {
  const target = storage();
  if (!target) throw new Error('local storage is not available');
  target.setItem(HOTKEY_STORAGE_KEY, serializeHotkeyBindings(bindings));
}
