// Names of the inputs that the native observers report: keyboard keys arrive as "VK_" + the decimal virtual-key
// code, mouse side buttons as "Mouse4" / "Mouse5". Bindings keep the readable key name where the table has one.

export type InputDevice = 'keyboard' | 'mouse';

export interface HotkeyBinding {
  device: InputDevice;
  code: string;
}

function range(first: number, names: string[]): Array<[number, string]> {
  return names.map((name, i) => [first + i, name]);
}
const digits = (prefix: string) => Array.from({ length: 10 }, (_, i) => `${prefix}${i}`);

/** Virtual-key code -> key name. Codes missing here are shown as "VK_" + the code. */
export const VK_KEY_NAMES: ReadonlyMap<number, string> = new Map<number, string>([
  ...range(48, digits('')),
  ...range(65, Array.from({ length: 26 }, (_, i) => String.fromCharCode(65 + i))),
  ...range(96, digits('Num')),
  ...range(112, Array.from({ length: 12 }, (_, i) => `F${i + 1}`)),
  [8, 'Backspace'],
  [9, 'Tab'],
  [13, 'Enter'],
  [16, 'Shift'],
  [17, 'Ctrl'],
  [18, 'Alt'],
  [19, 'Pause'],
  [20, 'CapsLock'],
  [27, 'Esc'],
  [32, 'Space'],
  [33, 'PageUp'],
  [34, 'PageDown'],
  [35, 'End'],
  [36, 'Home'],
  [37, 'Left'],
  [38, 'Up'],
  [39, 'Right'],
  [40, 'Down'],
  [44, 'PrintScreen'],
  [45, 'Insert'],
  [46, 'Delete'],
  [91, 'LeftWin'],
  [92, 'RightWin'],
  [93, 'Apps'],
  [106, 'Num*'],
  [107, 'Num+'],
  [109, 'Num-'],
  [110, 'Num.'],
  [111, 'Num/'],
  [145, 'ScrollLock'],
  [186, ';'],
  [187, '='],
  [188, ','],
  [189, '-'],
  [190, '.'],
  [191, '/'],
  [192, '`'],
  [219, '['],
  [220, '\\'],
  [221, ']'],
  [222, "'"],
]);

const NATIVE_KEY = /^VK_(\d+)$/;

/** A native key name ("VK_86") as a keyboard binding ("V"); null for anything that is not "VK_" + digits. */
export function parsePttKey(name: unknown): HotkeyBinding | null {
  if (typeof name !== 'string') return null;
  const match = NATIVE_KEY.exec(name);
  if (!match) return null;
  const number = Number(match[1]);
  const named = Number.isSafeInteger(number) ? VK_KEY_NAMES.get(number) : undefined;
  return { device: 'keyboard', code: named ?? `VK_${match[1].replace(/^0+(?=\d)/, '')}` };
}

/** A native button name ("Mouse4") as a mouse binding. */
export function mouseBinding(button: string): HotkeyBinding {
  return { device: 'mouse', code: button };
}

const MOUSE_LABELS: Readonly<Record<string, string>> = {
  Mouse1: 'Mouse 1 (left)',
  Mouse2: 'Mouse 2 (right)',
  Mouse3: 'Mouse 3 (middle)',
  Mouse4: 'Mouse 4',
  Mouse5: 'Mouse 5',
};

/** The text shown for a binding: the key name, or the mouse button's label. */
export function bindingLabel(binding: HotkeyBinding): string {
  if (binding.device === 'mouse') return MOUSE_LABELS[binding.code] ?? binding.code;
  return binding.code;
}

export function bindingsEqual(a: HotkeyBinding | null | undefined, b: HotkeyBinding | null | undefined): boolean {
  if (!a || !b) return false;
  return a.device === b.device && a.code === b.code;
}

export const isKeyboard = (binding: HotkeyBinding, ...codes: string[]): boolean =>
  binding.device === 'keyboard' && codes.includes(binding.code);

/** Never bound: Esc cancels a recording and Backspace clears a binding. */
export const isReservedInput = (binding: HotkeyBinding): boolean => isKeyboard(binding, 'Esc', 'Backspace');

/** Held back while recording, so that a modifier + key combination records the key alone. */
export const isModifierInput = (binding: HotkeyBinding): boolean =>
  isKeyboard(binding, 'Shift', 'Ctrl', 'Alt', 'LeftWin', 'RightWin');
