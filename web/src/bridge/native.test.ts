import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createFakeNative,
  currentWindow,
  emit,
  errorText,
  hasNative,
  invoke,
  listen,
  MISSING_INTERFACE,
  useNative,
} from './native';

afterEach(() => {
  useNative(null);
  vi.unstubAllGlobals();
});

describe('without the companion', () => {
  it('rejects every call with a clear text', async () => {
    expect(hasNative()).toBe(false);
    await expect(invoke('autostart_get')).rejects.toBe(MISSING_INTERFACE);
    await expect(listen('game://state', () => {})).rejects.toBe(MISSING_INTERFACE);
    await expect(currentWindow.show()).rejects.toBe(MISSING_INTERFACE);
    expect(currentWindow.label()).toBeNull();
  });
});

describe('with the global object', () => {
  it('uses window.__COMPANION__ when no fake is installed', async () => {
    const fake = createFakeNative('map-window');
    fake.answer('autostart_get', true);
    vi.stubGlobal('window', { __COMPANION__: fake });
    expect(await invoke('autostart_get')).toBe(true);
    expect(currentWindow.label()).toBe('map-window');
  });
});

describe('the fake', () => {
  it('records calls with their arguments and answers them', async () => {
    const fake = createFakeNative();
    useNative(fake);
    fake.answer('grant_web_app_origin', (args: unknown) => `origin of ${(args as { url: string }).url}`);
    expect(await invoke('grant_web_app_origin', { url: 'https://example.test/x' })).toBe('origin of https://example.test/x');
    expect(await invoke('open_map_window')).toBeNull();
    expect(fake.invokes).toEqual([
      { command: 'grant_web_app_origin', args: { url: 'https://example.test/x' } },
      { command: 'open_map_window', args: {} },
    ]);
  });

  it.each([
    ['a text', 'MAP_OPEN_REFUSED_GAME_NOT_FOCUSED', 'MAP_OPEN_REFUSED_GAME_NOT_FOCUSED'],
    ['an Error', new Error('Command foo not allowed by ACL'), 'Command foo not allowed by ACL'],
    ['an object with a message', { message: 'map-window not found' }, 'map-window not found'],
    ['a number', 7, '7'],
  ])('turns a rejection with %s into its error text', async (_what, reason, want) => {
    const fake = createFakeNative();
    useNative(fake);
    fake.answer('open_map_window', () => {
      throw reason;
    });
    await expect(invoke('open_map_window')).rejects.toBe(want);
    expect(errorText(reason)).toBe(want);
  });

  it('delivers events to listeners until they unlisten, and emits reach the page too', async () => {
    const fake = createFakeNative();
    useNative(fake);
    const seen: unknown[] = [];
    const stop = await listen('game://state', (payload, name) => seen.push([name, payload]));
    fake.deliver('game://state', { running: true, focused: false });
    await emit('game://state', { running: false, focused: false });
    stop();
    fake.deliver('game://state', { running: true, focused: true });
    expect(seen).toEqual([
      ['game://state', { running: true, focused: false }],
      ['game://state', { running: false, focused: false }],
    ]);
    expect(fake.emitted).toEqual([{ event: 'game://state', payload: { running: false, focused: false } }]);
    expect(fake.listenerCount('game://state')).toBe(0);
  });

  it('sends an emit without a payload as null', async () => {
    const fake = createFakeNative();
    useNative(fake);
    await emit('bindings://map-request');
    expect(fake.emitted).toEqual([{ event: 'bindings://map-request', payload: null }]);
  });

  it('records window operations as the shell commands they travel as', async () => {
    const fake = createFakeNative('map-window');
    useNative(fake);
    await currentWindow.setSize(1026, 1026);
    await currentWindow.setPosition(447, 27);
    await currentWindow.show();
    await currentWindow.setFocus();
    await currentWindow.hide();
    expect(await currentWindow.currentMonitor()).toEqual(fake.monitor);
    fake.monitor = null;
    expect(await currentWindow.primaryMonitor()).toBeNull();
    expect(fake.invokes.map((c) => [c.command, c.args])).toEqual([
      ['plugin:window|set_size', { width: 1026, height: 1026 }],
      ['plugin:window|set_position', { x: 447, y: 27 }],
      ['plugin:window|show', {}],
      ['plugin:window|set_focus', {}],
      ['plugin:window|hide', {}],
      ['plugin:window|current_monitor', {}],
      ['plugin:window|primary_monitor', {}],
    ]);
  });

  it('fails a command with a fixed text', async () => {
    const fake = createFakeNative();
    useNative(fake);
    fake.fail('autostart_set', 'access denied');
    await expect(invoke('autostart_set', { enabled: true })).rejects.toBe('access denied');
  });
});
