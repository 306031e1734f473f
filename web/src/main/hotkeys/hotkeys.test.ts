import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../test-support/memory-storage';
import {
  CONTROL_KINDS,
  defaultHotkeyBindings,
  HOTKEY_STORAGE_KEY,
  loadHotkeyBindings,
  saveHotkeyBindings,
  type HotkeyBindings,
} from './bindings';
import { hotkeyText, riskText } from './hotkey-text';
import { bindingLabel, parsePttKey, type HotkeyBinding } from './key-names';
import { HotkeyRecorder, type RecorderInput } from './recorder';
import { classifyBindingRisk } from './risk';
import { heartbeatBinding, keyboardInput, mouseInput, routeInput, type RoutedInput } from './routing';

const key = (code: string): HotkeyBinding => ({ device: 'keyboard', code });
const mouse = (code: string): HotkeyBinding => ({ device: 'mouse', code });

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => vi.unstubAllGlobals());

describe('key names', () => {
  it.each([
    ['VK_86', key('V')],
    ['VK_48', key('0')],
    ['VK_105', key('Num9')],
    ['VK_123', key('F12')],
    ['VK_192', key('`')],
    ['VK_220', key('\\')],
    ['VK_222', key("'")],
    ['VK_27', key('Esc')],
    ['VK_160', key('VK_160')],
    ['VK_0086', key('V')],
    ['VK_', null],
    ['vk_86', null],
    ['VK_8 6', null],
    ['Mouse4', null],
    [42, null],
  ])('parsePttKey(%j)', (name, want) => {
    expect(parsePttKey(name)).toEqual(want);
  });

  it.each([
    [mouse('Mouse1'), 'Mouse 1 (left)'],
    [mouse('Mouse4'), 'Mouse 4'],
    [mouse('Mouse9'), 'Mouse9'],
    [key('Space'), 'Space'],
  ])('bindingLabel(%j) = %s', (binding, label) => {
    expect(bindingLabel(binding)).toBe(label);
  });

  it('reads heartbeat ids as keys or buttons', () => {
    expect(heartbeatBinding({ id: 'VK_66' })).toEqual(key('B'));
    expect(heartbeatBinding({ id: 'Mouse5' })).toEqual(mouse('Mouse5'));
    expect(heartbeatBinding({ id: 'VK_x' })).toBeNull();
    expect(heartbeatBinding(null)).toBeNull();
  });
});

describe('stored bindings', () => {
  const DEFAULTS = defaultHotkeyBindings();
  const store = (value: unknown) => storage.setItem(HOTKEY_STORAGE_KEY, typeof value === 'string' ? value : JSON.stringify(value));

  it.each<[string, unknown, HotkeyBindings]>([
    ['legacy texts', { proximity: 'V', party: 'Mouse4' }, { proximity: key('V'), party: mouse('Mouse4'), muteToggle: null, map: key('M') }],
    ['legacy F-key', { proximity: 'F12', party: 'Space' }, { proximity: key('F12'), party: key('Space'), muteToggle: null, map: key('M') }],
    ['equal push-to-talk bindings', { proximity: key('V'), party: key('V') }, DEFAULTS],
    ['reserved party', { proximity: key('V'), party: key('Esc') }, DEFAULTS],
    ['unknown legacy text', { proximity: 'Q', party: 'B' }, DEFAULTS],
    ['missing proximity', { party: key('B') }, DEFAULTS],
    ['empty code', { proximity: { device: 'keyboard', code: '' }, party: key('B') }, DEFAULTS],
    ['unknown device', { proximity: { device: 'pad', code: 'A' }, party: key('B') }, DEFAULTS],
    [
      'mute toggle equal to party',
      { proximity: key('Q'), party: mouse('Mouse5'), muteToggle: mouse('Mouse5'), map: key('N') },
      { proximity: key('Q'), party: mouse('Mouse5'), muteToggle: null, map: key('N') },
    ],
    ['reserved mute toggle', { proximity: key('Q'), party: key('E'), muteToggle: key('Backspace') }, { proximity: key('Q'), party: key('E'), muteToggle: null, map: key('M') }],
    ['stored map null', { proximity: key('V'), party: key('B'), muteToggle: key('F9'), map: null }, { proximity: key('V'), party: key('B'), muteToggle: key('F9'), map: key('M') }],
    ['map equal to proximity is kept', { proximity: key('V'), party: key('B'), map: key('V') }, { proximity: key('V'), party: key('B'), muteToggle: null, map: key('V') }],
    ['reserved map', { proximity: key('V'), party: key('B'), map: key('Esc') }, DEFAULTS],
    ['both unbound', { proximity: null, party: null, muteToggle: null, map: key('M') }, { proximity: null, party: null, muteToggle: null, map: key('M') }],
    ['extra members dropped', { proximity: { device: 'keyboard', code: 'Q', x: 1 }, party: key('B') }, { ...DEFAULTS, proximity: key('Q') }],
    ['corrupt JSON', '{"proximity": ', DEFAULTS],
    ['an array', '[1,2]', DEFAULTS],
    ['a number', '7', DEFAULTS],
  ])('%s', (_name, stored, want) => {
    store(stored);
    expect(loadHotkeyBindings()).toEqual(want);
  });

  it('reads the defaults with no stored key, an unreadable storage or no storage', () => {
    expect(loadHotkeyBindings()).toEqual(DEFAULTS);
    storage.failReads = true;
    expect(loadHotkeyBindings()).toEqual(DEFAULTS);
    vi.stubGlobal('localStorage', undefined);
    expect(loadHotkeyBindings()).toEqual(DEFAULTS);
  });

  it('round-trips the whole record in its fixed stored form', () => {
    const bindings: HotkeyBindings = { proximity: mouse('Mouse4'), party: key('VK_160'), muteToggle: key('F8'), map: key('`') };
    saveHotkeyBindings(bindings);
    expect(storage.getItem(HOTKEY_STORAGE_KEY)).toBe(
      '{"proximity":{"device":"mouse","code":"Mouse4"},"party":{"device":"keyboard","code":"VK_160"},' +
        '"muteToggle":{"device":"keyboard","code":"F8"},"map":{"device":"keyboard","code":"`"}}',
    );
    expect(loadHotkeyBindings()).toEqual(bindings);
  });

  it('a failing write throws and leaves the stored record', () => {
    saveHotkeyBindings(DEFAULTS);
    storage.failWrites = true;
    expect(() => saveHotkeyBindings({ ...DEFAULTS, proximity: key('Q') })).toThrow();
    expect(loadHotkeyBindings()).toEqual(DEFAULTS);
  });
});

describe('risk classes', () => {
  it.each<[HotkeyBinding, 'voice' | 'map', string | null]>([
    [key('Q'), 'map', 'mapKeyboard'],
    [key('Shift'), 'map', 'mapKeyboard'],
    [mouse('Mouse4'), 'map', 'mapMouse'],
    [mouse('Mouse1'), 'voice', 'primaryMouse'],
    [mouse('Mouse2'), 'voice', 'primaryMouse'],
    [mouse('Mouse4'), 'voice', null],
    [key('W'), 'voice', 'movement'],
    [key('Ctrl'), 'voice', 'movement'],
    [key('Alt'), 'voice', 'bareModifier'],
    [key('RightWin'), 'voice', 'bareModifier'],
    [key('PrintScreen'), 'voice', 'system'],
    [key('Enter'), 'voice', 'textKey'],
    [key('Y'), 'voice', 'textKey'],
    [key('V'), 'voice', null],
  ])('%j as %s -> %s', (binding, kind, want) => {
    expect(classifyBindingRisk(binding, kind)?.class ?? null).toBe(want);
  });

  it('fills every occurrence of the key and falls back to the movement text', () => {
    expect(riskText('en')('movement', { key: 'Shift' })).toBe(
      'Shift also controls your dinosaur. Holding it to talk will interfere with movement.',
    );
    expect(riskText('th')('nonsense', { key: 'W' })).toBe(riskText('th')('movement', { key: 'W' }));
    expect(hotkeyText('en')('conflictMessage', { key: 'B', channel: 'Party' })).toBe('B is already bound to Party.');
  });
});

describe('recorder', () => {
  const down = (b: HotkeyBinding): RecorderInput => ({ ...b, action: 'pressed' });
  const up = (b: HotkeyBinding): RecorderInput => ({ ...b, action: 'released' });
  const recorder = (bindings: HotkeyBindings = defaultHotkeyBindings()) => new HotkeyRecorder(bindings, CONTROL_KINDS);

  it('ignores input while idle', () => {
    const r = recorder();
    expect(r.handleInput(down(key('Q')))).toEqual({ kind: 'ignored' });
    expect(r.bindings).toEqual(defaultHotkeyBindings());
  });

  it('a modifier pressed and released alone is captured, and asks first (movement)', () => {
    const r = recorder();
    r.arm('proximity');
    expect(r.handleInput(down(key('Shift')))).toEqual({ kind: 'pending' });
    expect(r.handleInput(up(key('Shift')))).toEqual({ kind: 'risky' });
    expect(r.state).toEqual({ status: 'risky', controlId: 'proximity', captured: key('Shift'), warning: { class: 'movement', binding: key('Shift') } });
    expect(r.useAnyway()).toEqual({ kind: 'applied', binding: key('Shift'), replaced: null });
    expect(r.bindings.proximity).toEqual(key('Shift'));
  });

  it.each([
    ['Shift then Q', [down(key('Shift')), down(key('Q'))], 'Shift'],
    ['Ctrl then Shift then Q', [down(key('Ctrl')), down(key('Shift')), down(key('Q'))], 'Shift'],
  ])('%s records Q alone', (_name, inputs, dropped) => {
    const r = recorder();
    r.arm('proximity');
    const results = inputs.map((i) => r.handleInput(i));
    expect(results.at(-1)).toEqual({ kind: 'applied', binding: key('Q'), replaced: null, modifierIgnored: dropped });
    expect(r.bindings.proximity).toEqual(key('Q'));
    expect(r.state).toEqual({ status: 'idle' });
    expect(r.handleInput(up(key('Shift')))).toEqual({ kind: 'ignored' });
  });

  it('ignores releases other than the pending modifier', () => {
    const r = recorder();
    r.arm('party');
    expect(r.handleInput(up(key('Enter')))).toEqual({ kind: 'ignored' });
    expect(r.state.status).toBe('listening');
  });

  it('a conflict moves the binding here on request', () => {
    const r = recorder();
    r.arm('proximity');
    expect(r.handleInput(down(key('B')))).toEqual({ kind: 'conflict' });
    expect(r.state).toMatchObject({ status: 'conflict', captured: key('B'), conflictingControlId: 'party' });
    expect(r.moveHere()).toEqual({ kind: 'applied', binding: key('B'), replaced: 'party' });
    expect(r.bindings).toMatchObject({ proximity: key('B'), party: null });
  });

  it('record again and cancel leave the bindings', () => {
    const r = recorder();
    r.arm('proximity');
    r.handleInput(down(key('M')));
    expect(r.state).toMatchObject({ status: 'conflict', conflictingControlId: 'map' });
    expect(r.recordAgain()).toEqual({ kind: 'listening' });
    expect(r.state).toEqual({ status: 'listening', controlId: 'proximity' });
    r.handleInput(down(key('W')));
    expect(r.cancel()).toEqual({ kind: 'cancelled' });
    expect(r.bindings).toEqual(defaultHotkeyBindings());
    expect(r.cancel()).toEqual({ kind: 'ignored' });
    expect(r.moveHere()).toEqual({ kind: 'ignored' });
    expect(r.useAnyway()).toEqual({ kind: 'ignored' });
    expect(r.recordAgain()).toEqual({ kind: 'ignored' });
  });

  it.each([
    [key('Q'), 'mapKeyboard'],
    [mouse('Mouse4'), 'mapMouse'],
  ])('the map control always asks first: %j', (binding, riskClass) => {
    const r = recorder();
    r.arm('map');
    expect(r.handleInput(down(binding))).toEqual({ kind: 'risky' });
    expect(r.state).toMatchObject({ warning: { class: riskClass } });
  });

  it('Esc cancels and Backspace clears, the map control included', () => {
    const r = recorder();
    r.arm('party');
    r.handleInput(down(key('Ctrl')));
    expect(r.handleInput(down(key('Esc')))).toEqual({ kind: 'cancelled' });
    expect(r.bindings.party).toEqual(key('B'));
    r.arm('map');
    expect(r.handleInput(down(key('Backspace')))).toEqual({ kind: 'cleared' });
    expect(r.bindings.map).toBeNull();
    // The next start reads the cleared map binding back as the default.
    saveHotkeyBindings(r.bindings);
    expect(loadHotkeyBindings().map).toEqual(key('M'));
  });

  it('clearBinding only while idle, never the map control', () => {
    const r = recorder();
    expect(r.clearBinding('map')).toEqual({ ok: false, reason: 'not-clearable' });
    r.arm('party');
    expect(r.clearBinding('party')).toEqual({ ok: false, reason: 'busy' });
    r.cancel();
    expect(r.clearBinding('party')).toEqual({ ok: true });
    expect(r.bindings.party).toBeNull();
  });

  it('works on its own copy of the bindings', () => {
    const bindings = defaultHotkeyBindings();
    const r = recorder(bindings);
    r.arm('proximity');
    r.handleInput(down(key('Q')));
    expect(bindings.proximity).toEqual(key('V'));
    const copy = r.bindings;
    copy.party = null;
    expect(r.bindings.party).toEqual(key('B'));
  });
});

describe('routing', () => {
  const bindings: HotkeyBindings = { proximity: key('V'), party: mouse('Mouse4'), muteToggle: key('F8'), map: key('M') };
  const press = (b: HotkeyBinding) => ({ binding: b, action: 'pressed' as const });
  const release = (b: HotkeyBinding) => ({ binding: b, action: 'released' as const });

  it('hands the microphone between held inputs, party first', () => {
    let held = new Set<'proximity' | 'party'>();
    const run = (input: RoutedInput) => {
      const route = routeInput(input, bindings, held, false);
      if (route.kind === 'voice') held = new Set(route.held);
      return route.kind === 'voice' ? route.steps : route.kind;
    };
    expect(run(press(key('V')))).toEqual([{ op: 'press', channel: 'proximity' }]);
    expect(run(press(mouse('Mouse4')))).toEqual([{ op: 'press', channel: 'party' }]);
    expect(run(press(key('V')))).toEqual([{ op: 'press', channel: 'party' }]);
    expect(run(release(mouse('Mouse4')))).toEqual([{ op: 'release', channel: 'party' }, { op: 'press', channel: 'proximity' }]);
    expect(run(release(key('V')))).toEqual([{ op: 'release', channel: 'proximity' }]);
    expect(run(release(key('V')))).toBe('drop');
    expect(run(press(key('Q')))).toBe('drop');
  });

  it('the mute toggle acts on its press only, and a muted press opens nothing', () => {
    expect(routeInput(press(key('F8')), bindings, new Set(), false)).toEqual({ kind: 'toggle-mute' });
    expect(routeInput(release(key('F8')), bindings, new Set(), false)).toEqual({ kind: 'drop' });
    const route = routeInput(press(key('V')), bindings, new Set(), true);
    expect(route).toEqual({ kind: 'voice', held: new Set(['proximity']), steps: [] });
    expect(routeInput(release(key('V')), bindings, new Set(['proximity', 'party']), true)).toEqual({
      kind: 'voice',
      held: new Set(['party']),
      steps: [{ op: 'release', channel: 'proximity' }],
    });
  });

  it.each([
    [{ key: 'VK_86', state: 'pressed' }, press(key('V'))],
    [{ key: 'VK_86', state: 'down' }, null],
    [{ key: 'Space', state: 'pressed' }, null],
    [null, null],
  ])('keyboardInput(%j)', (payload, want) => {
    expect(keyboardInput(payload)).toEqual(want);
  });

  it.each([
    [{ button: 'Mouse5', state: 'released' }, release(mouse('Mouse5'))],
    [{ button: '', state: 'released' }, null],
    [{ state: 'pressed' }, null],
  ])('mouseInput(%j)', (payload, want) => {
    expect(mouseInput(payload)).toEqual(want);
  });
});
