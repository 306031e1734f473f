import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeNative, useNative, type FakeNative, type Monitor } from '../bridge/native';
import { MapPageController, type Timers } from './map-page-controller';
import { pageDialog } from './page-dialogs';

class ManualTimers implements Timers {
  private next = 1;
  readonly pending = new Map<number, { run: () => void; ms: number }>();
  set(run: () => void, ms: number): unknown {
    const id = this.next++;
    this.pending.set(id, { run, ms });
    return id;
  }
  clear(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  fireAll(): void {
    const due = [...this.pending.values()];
    this.pending.clear();
    for (const t of due) t.run();
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

let fake: FakeNative;
let timers: ManualTimers;
let controller: MapPageController;

let typing = false;

async function startPage(): Promise<void> {
  typing = false;
  controller = new MapPageController({ timers, windowSize: () => ({ width: 800, height: 600 }), textHasKeyboard: () => typing });
  await controller.start();
}

const key = (k: string, state: 'pressed' | 'released') => fake.deliver('ptt://keyboard', { key: k, state });
const tap = async (k: string) => {
  key(k, 'pressed');
  key(k, 'released');
  await settle();
};
const game = (running: boolean, focused: boolean, rect: unknown = { x: 0, y: 0, width: 1920, height: 1080 }) =>
  fake.deliver('game://state', { running, focused, rect });
const commands = () => fake.invokes.map((i) => i.command).filter((c) => !c.startsWith('plugin:window|'));
const windowOps = () => fake.invokes.filter((i) => i.command.startsWith('plugin:window|'));

beforeEach(() => {
  fake = createFakeNative('map-window');
  useNative(fake);
  timers = new ManualTimers();
});
afterEach(() => {
  controller?.stop();
  useNative(null);
});

describe('map page controller', () => {
  it('asks the website for the map key once, after listening for it', async () => {
    await startPage();
    expect(fake.emitted).toEqual([{ event: 'bindings://map-request', payload: null }]);
    expect(fake.listenerCount('bindings://map')).toBe(1);
  });

  it('opens on the release of M over the focused game, squared on the monitor, and closes with a hand-off', async () => {
    await startPage();
    game(true, true);
    key('VK_77', 'pressed');
    expect(controller.view().machine.state).toBe('closed');
    key('VK_77', 'released');
    await settle();
    expect(controller.view().machine.state).toBe('open');
    const ops = windowOps().map((i) => [i.command, i.args]);
    expect(ops.slice(-2)).toEqual([
      ['plugin:window|set_size', { width: 1026, height: 1026 }],
      ['plugin:window|set_position', { x: 447, y: 27 }],
    ]);
    expect(commands()).toEqual(['open_map_window']);

    key('VK_77', 'pressed');
    expect(commands()).toEqual(['open_map_window', 'hide_map_window']);
    expect(timers.pending.size).toBe(1);
    expect([...timers.pending.values()][0].ms).toBe(250);
    key('VK_77', 'released');
    await settle();
    expect(commands()).toEqual(['open_map_window', 'hide_map_window', 'restore_game_focus']);
    expect(timers.pending.size).toBe(0);
    expect(controller.view().machine.state).toBe('closed');
  });

  it('holding M to close hands the focus back at 250 ms and swallows the late release', async () => {
    await startPage();
    game(true, true);
    await tap('VK_77');
    key('VK_77', 'pressed');
    timers.fireAll();
    await settle();
    expect(commands()).toEqual(['open_map_window', 'hide_map_window', 'restore_game_focus']);
    key('VK_77', 'released');
    await settle();
    expect(controller.view().machine.state).toBe('closed');
    expect(commands()).toHaveLength(3);
  });

  it('does nothing before the first game state, and never opens late when the game gains the focus', async () => {
    await startPage();
    await tap('VK_77');
    expect(controller.view().machine.state).toBe('closed');
    game(true, false);
    await tap('VK_77');
    game(true, true);
    await settle();
    expect(controller.view().machine.state).toBe('closed');
    expect(commands()).toEqual([]);
  });

  it('a refused opening closes the machine and hides the window', async () => {
    await startPage();
    fake.fail('open_map_window', 'MAP_OPEN_REFUSED_GAME_NOT_FOCUSED');
    game(true, true);
    await tap('VK_77');
    await settle();
    expect(controller.view().machine.state).toBe('closed');
    expect(commands()).toEqual(['open_map_window', 'hide_map_window']);
  });

  it('a late failure of an earlier opening does not close a later one', async () => {
    await startPage();
    const answers: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
    fake.answer('open_map_window', () => new Promise<void>((resolve, reject) => answers.push({ resolve, reject })));
    game(true, true);
    await tap('VK_77');
    controller.windowBlurred();
    await tap('VK_77');
    expect(answers).toHaveLength(2);
    answers[1].resolve();
    answers[0].reject('MAP_OPEN_REFUSED_GAME_NOT_FOCUSED');
    await settle();
    expect(controller.view().machine.state).toBe('open');
  });

  it('squares the window on the monitor that holds the game, not the one the hidden window is on', async () => {
    const left: Monitor = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };
    const right: Monitor = { position: { x: 1920, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 1 };
    let at = { x: 100, y: 100 };
    fake.answer('plugin:window|set_position', (args: unknown) => {
      at = args as { x: number; y: number };
      return null;
    });
    // The shell answers the monitor that holds the window's centre (800 x 600 here).
    fake.answer('plugin:window|current_monitor', () => (at.x + 400 >= 1920 ? right : left));
    await startPage();
    game(true, true, { x: 2000, y: 100, width: 2560, height: 1440 });
    await tap('VK_77');
    await settle();
    const ops = windowOps().map((i) => [i.command, i.args]);
    expect(ops).toEqual([
      ['plugin:window|set_position', { x: 2000 + 1280 - 400, y: 100 + 720 - 300 }],
      ['plugin:window|current_monitor', {}],
      ['plugin:window|set_size', { width: 1280, height: 1280 }],
      ['plugin:window|set_position', { x: 1920 + 1280, y: 440 }],
    ]);
  });

  it('falls back to the primary monitor, and opens without any monitor', async () => {
    fake.answer('plugin:window|current_monitor', () => {
      throw 'no monitor';
    });
    fake.answer('plugin:window|primary_monitor', null);
    fake.monitor = null;
    await startPage();
    game(true, true, null);
    await tap('VK_77');
    await settle();
    expect(windowOps().map((i) => i.command)).toEqual(['plugin:window|current_monitor', 'plugin:window|primary_monitor']);
    expect(commands()).toEqual(['open_map_window']);
  });

  it('Esc from the key event and from the page closes once; its release hands the focus back', async () => {
    await startPage();
    game(true, true);
    await tap('VK_77');
    key('VK_27', 'pressed');
    controller.pageEscape(true);
    expect(commands()).toEqual(['open_map_window', 'hide_map_window']);
    controller.pageEscape(false);
    key('VK_27', 'released');
    await settle();
    expect(commands()).toEqual(['open_map_window', 'hide_map_window', 'restore_game_focus']);
  });

  it('losing the focus or the game hides without handing the focus back', async () => {
    await startPage();
    game(true, true);
    await tap('VK_77');
    controller.windowBlurred();
    await tap('VK_77');
    game(false, false);
    await settle();
    expect(commands()).toEqual(['open_map_window', 'hide_map_window', 'open_map_window', 'hide_map_window']);
    expect(controller.view().machine.state).toBe('closed');
  });

  it('a mouse binding replaces the M key; the same binding again changes nothing', async () => {
    await startPage();
    fake.deliver('bindings://map', { id: 'Mouse4', device: 'mouse' });
    await settle();
    expect(fake.listenerCount('ptt://keyboard')).toBe(1);
    expect(fake.listenerCount('ptt://mouse')).toBe(1);
    game(true, true);
    await tap('VK_77');
    expect(controller.view().machine.state).toBe('closed');
    fake.deliver('ptt://mouse', { button: 'Mouse4', state: 'pressed' });
    fake.deliver('ptt://mouse', { button: 'Mouse4', state: 'released' });
    await settle();
    expect(controller.view().machine.state).toBe('open');
    fake.deliver('ptt://mouse', { button: 'Mouse4', state: 'pressed' });
    expect(controller.view().machine.state).toBe('open');
    fake.deliver('bindings://map', { id: 'Mouse4', device: 'mouse' });
    await settle();
    expect(controller.currentBinding()).toEqual({ id: 'Mouse4', device: 'mouse' });
  });

  it('a null binding disables the map key; a malformed one falls back to M', async () => {
    await startPage();
    game(true, true);
    fake.deliver('bindings://map', null);
    await settle();
    await tap('VK_77');
    expect(controller.view().machine.state).toBe('closed');
    fake.deliver('bindings://map', { id: 42, device: 'keyboard' });
    await settle();
    await tap('VK_77');
    expect(controller.view().machine.state).toBe('open');
  });

  it('notes the movement keys held at the opening', async () => {
    await startPage();
    game(true, true);
    key('VK_87', 'pressed');
    key('VK_16', 'pressed');
    await tap('VK_77');
    expect(controller.view().heldAtOpen).toEqual(['Shift', 'W']);
  });

  it('keeps the last map state cleaned, and a malformed one as none', async () => {
    await startPage();
    fake.deliver('overlay://map-state', {
      snapshot: {
        meta: { sequence: 7 },
        party: { members: [{ id: 'a', name: '<b>x</b>', color: 'red; background:url(x)', x: 10, y: 20 }] },
        map: { snapshotIntervalSeconds: 15, grid: 'C4', zone: 'North' },
      },
      selfUnavailableReason: 'stale',
      staleAfterSeconds: 45,
    });
    const state = controller.view().mapState;
    expect(state?.selfUnavailableReason).toBe('stale');
    expect(state?.staleAfterSeconds).toBe(45);
    expect(state?.snapshot.meta.sequence).toBe(7);
    const members = (state?.snapshot.party as { members: Array<{ name: string; color: string }> }).members;
    expect(members).toEqual([expect.objectContaining({ name: '<b>x</b>', color: '#8c8378' })]);
    fake.deliver('overlay://map-state', 'garbage');
    expect(controller.view().mapState).toBeNull();
  });
});

describe('the map key as text', () => {
  const openMap = async () => {
    await startPage();
    game(true, true);
    await tap('VK_77');
    expect(controller.view().machine.state).toBe('open');
  };

  it.each([
    { name: 'M typed into a text field', keys: ['VK_77'] },
    { name: 'Esc pressed in a text field, reported before the page leaves the field', keys: ['VK_27'] },
  ])('$name does not close the map', async ({ keys }) => {
    await openMap();
    typing = true;
    for (const k of keys) await tap(k);
    expect(controller.view().machine.state).toBe('open');
    expect(commands()).toEqual(['open_map_window']);
  });

  it('the Escape that left a text field is text however the observer reports it; the next one closes', async () => {
    await openMap();
    typing = true;
    controller.escapeLeftText();
    typing = false;
    await tap('VK_27');
    expect(controller.view().machine.state).toBe('open');
    key('VK_27', 'pressed');
    expect(controller.view().machine.state).toBe('closing-handoff');
  });

  it('a key pressed in a text field keeps its release there, even when the field was left meanwhile', async () => {
    await openMap();
    typing = true;
    key('VK_77', 'pressed');
    typing = false;
    key('VK_77', 'released');
    await settle();
    expect(controller.view().machine.state).toBe('open');
  });

  it('keys typed while a dialog is open are text, however long it stays open', async () => {
    await openMap();
    let answer!: (name: string) => void;
    const asked = pageDialog(new Promise<string>((r) => (answer = r)));
    await tap('VK_77');
    await tap('VK_27');
    timers.fireAll();
    await tap('VK_77');
    expect(controller.view().machine.state).toBe('open');
    answer('Camp');
    expect(await asked).toBe('Camp');
  });

  it('keys that answered a dialog, whose native events arrive after it closed, count only once the fence is back', async () => {
    await openMap();
    let release!: () => void;
    fake.answer('plugin:window|current_monitor', () => new Promise((r) => (release = () => r(null))));
    await pageDialog(Promise.resolve('Camp'));
    // The native events of the keys that answered the dialog arrive only now.
    await tap('VK_77');
    await tap('VK_27');
    expect(controller.view().machine.state).toBe('open');
    release();
    await settle();
    key('VK_77', 'pressed');
    expect(controller.view().machine.state).toBe('closing-handoff');
  });

  it('a fence that never comes back ends after its limit', async () => {
    await openMap();
    fake.answer('plugin:window|current_monitor', () => new Promise(() => undefined));
    await pageDialog(Promise.resolve(null));
    await tap('VK_77');
    expect(controller.view().machine.state).toBe('open');
    timers.fireAll();
    key('VK_77', 'pressed');
    expect(controller.view().machine.state).toBe('closing-handoff');
  });
});
