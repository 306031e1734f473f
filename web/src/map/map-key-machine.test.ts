import { describe, expect, it } from 'vitest';
import {
  DEFAULT_MAP_BINDING,
  heldKeysLine,
  heldMovementKeys,
  parseMapBinding,
  selfUnavailableLine,
  transition,
  type GameContext,
  type MachineEffect,
  type MachineEvent,
  type MachineState,
  type MapKeyBinding,
} from './map-key-machine';

const KEY: MapKeyBinding = { id: 'VK_77', device: 'keyboard' };
const MOUSE: MapKeyBinding = { id: 'Mouse4', device: 'mouse' };
const FOCUSED: GameContext = { gameRunning: true, gameFocused: true };
const UNFOCUSED: GameContext = { gameRunning: true, gameFocused: false };
const NO_GAME: GameContext = { gameRunning: false, gameFocused: false };

type Row = [
  label: string,
  from: MachineState,
  suppress: boolean,
  event: MachineEvent,
  binding: MapKeyBinding | null,
  game: GameContext,
  to: MachineState,
  suppressAfter: boolean,
  effects: MachineEffect[],
];

// One row per transition of the table, plus the fall-through rows of each state.
const ROWS: Row[] = [
  ['closed: swallowed release', 'closed', true, 'BOUND_UP', KEY, FOCUSED, 'closed', false, []],
  ['closed: release over the focused game opens', 'closed', false, 'BOUND_UP', KEY, FOCUSED, 'open', false, ['open']],
  ['closed: release over another window', 'closed', false, 'BOUND_UP', KEY, UNFOCUSED, 'closed', false, []],
  ['closed: release without a game', 'closed', false, 'BOUND_UP', KEY, NO_GAME, 'closed', false, []],
  ['closed: a press does nothing and keeps the flag', 'closed', true, 'BOUND_DOWN', KEY, FOCUSED, 'closed', true, []],
  ['closed: Esc does nothing', 'closed', false, 'ESC_DOWN', KEY, FOCUSED, 'closed', false, []],
  ['closed: a stray timeout keeps the flag', 'closed', true, 'HANDOFF_TIMEOUT', KEY, FOCUSED, 'closed', true, []],
  ['open: a keyboard key press closes with hand-off', 'open', false, 'BOUND_DOWN', KEY, FOCUSED, 'closing-handoff', true, ['hideNow', 'startHandoffTimer']],
  ['open: a mouse button press leaves it open', 'open', false, 'BOUND_DOWN', MOUSE, FOCUSED, 'open', false, []],
  ['open: Esc closes with hand-off', 'open', false, 'ESC_DOWN', KEY, FOCUSED, 'closing-handoff', false, ['hideNow', 'startHandoffTimer']],
  ['open: Esc with a mouse binding', 'open', false, 'ESC_DOWN', MOUSE, FOCUSED, 'closing-handoff', false, ['hideNow', 'startHandoffTimer']],
  ['open: blur hides at once', 'open', false, 'WINDOW_BLURRED', KEY, FOCUSED, 'closed', false, ['hideNow', 'clearHandoffTimer']],
  ['open: game exit hides at once', 'open', false, 'GAME_EXITED', KEY, NO_GAME, 'closed', false, ['hideNow', 'clearHandoffTimer']],
  ['open: a release stays open', 'open', false, 'BOUND_UP', KEY, FOCUSED, 'open', false, []],
  ['open: a null binding ignores presses', 'open', false, 'BOUND_DOWN', null, FOCUSED, 'open', false, []],
  ['hand-off: the swallowed release restores the focus', 'closing-handoff', true, 'BOUND_UP', KEY, FOCUSED, 'closed', false, ['restoreFocus', 'clearHandoffTimer']],
  ['hand-off: Esc up after an Esc close', 'closing-handoff', false, 'ESC_UP', KEY, FOCUSED, 'closed', false, ['restoreFocus', 'clearHandoffTimer']],
  ['hand-off: Esc up after a key close waits', 'closing-handoff', true, 'ESC_UP', KEY, FOCUSED, 'closing-handoff', true, []],
  ['hand-off: a key release after an Esc close waits', 'closing-handoff', false, 'BOUND_UP', KEY, FOCUSED, 'closing-handoff', false, []],
  ['hand-off: the timer restores and keeps the flag', 'closing-handoff', true, 'HANDOFF_TIMEOUT', KEY, FOCUSED, 'closed', true, ['restoreFocus']],
  ['hand-off: game exit drops the hand-off', 'closing-handoff', true, 'GAME_EXITED', KEY, NO_GAME, 'closed', true, ['clearHandoffTimer']],
  ['hand-off: a second Esc press is ignored', 'closing-handoff', false, 'ESC_DOWN', KEY, FOCUSED, 'closing-handoff', false, []],
  ['hand-off: blur is ignored', 'closing-handoff', false, 'WINDOW_BLURRED', KEY, FOCUSED, 'closing-handoff', false, []],
];

describe('map key machine', () => {
  it.each(ROWS)('%s', (_label, from, suppress, event, binding, game, to, suppressAfter, effects) => {
    const result = transition({ state: from, suppressNextBoundUp: suppress }, event, binding, game);
    expect(result.snapshot).toEqual({ state: to, suppressNextBoundUp: suppressAfter });
    expect(result.effects).toEqual(effects);
  });

  function run(events: MachineEvent[], binding: MapKeyBinding | null, game: GameContext) {
    let s = { state: 'closed' as MachineState, suppressNextBoundUp: false };
    const effects: MachineEffect[] = [];
    for (const e of events) {
      const r = transition(s, e, binding, game);
      s = r.snapshot;
      effects.push(...r.effects);
    }
    return { state: s.state, effects };
  }

  it('holding the key past the hand-off swallows its late release, so the map does not reopen', () => {
    const r = run(['BOUND_DOWN', 'BOUND_UP', 'BOUND_DOWN', 'HANDOFF_TIMEOUT', 'BOUND_UP'], KEY, FOCUSED);
    expect(r).toEqual({ state: 'closed', effects: ['open', 'hideNow', 'startHandoffTimer', 'restoreFocus'] });
    // The next full press and release opens again.
    expect(run(['BOUND_DOWN', 'BOUND_UP', 'BOUND_DOWN', 'HANDOFF_TIMEOUT', 'BOUND_UP', 'BOUND_DOWN', 'BOUND_UP'], KEY, FOCUSED).state).toBe('open');
  });

  it('a mouse binding opens on release, stays open on the next press, and closes on Esc', () => {
    const r = run(['BOUND_DOWN', 'BOUND_UP', 'BOUND_DOWN', 'BOUND_UP', 'ESC_DOWN', 'ESC_UP'], MOUSE, FOCUSED);
    expect(r.state).toBe('closed');
    expect(r.effects).toEqual(['open', 'hideNow', 'startHandoffTimer', 'restoreFocus', 'clearHandoffTimer']);
  });

  it('an Esc binding can never open the map', () => {
    // Esc is read as Esc before the binding is looked at, so no BOUND_* event ever reaches the machine.
    expect(run(['ESC_DOWN', 'ESC_UP'], { id: 'VK_27', device: 'keyboard' }, FOCUSED).state).toBe('closed');
  });
});

describe('bindings, held keys and status lines', () => {
  it.each([
    [null, null],
    [{ id: 'VK_70', device: 'keyboard' }, { id: 'VK_70', device: 'keyboard' }],
    [{ id: 'Mouse5', device: 'mouse' }, { id: 'Mouse5', device: 'mouse' }],
    [{ id: 'Mouse9', device: 'mouse' }, DEFAULT_MAP_BINDING],
    [{ id: 'M', device: 'keyboard' }, DEFAULT_MAP_BINDING],
    [{ id: 'VK_70' }, DEFAULT_MAP_BINDING],
    ['VK_70', DEFAULT_MAP_BINDING],
    [undefined, DEFAULT_MAP_BINDING],
    [[1, 2], DEFAULT_MAP_BINDING],
  ])('binding payload %j gives %j', (payload, expected) => {
    expect(parseMapBinding(payload)).toEqual(expected);
  });

  it('names the held movement keys sorted', () => {
    expect(heldMovementKeys(['VK_87', 'VK_77', 'VK_16'])).toEqual(['Shift', 'W']);
    expect(heldKeysLine(['Shift', 'W'])).toBe('The Morrin is not receiving your input. Shift, W still held.');
  });

  it.each([
    ['no-steam-link', 10, 'Link your Steam account to see your position on the map.'],
    ['never-observed', 10, 'Not seen on this server yet.'],
    ['stale', 45, 'Your last known position is more than 45s old.'],
    ['coarse-precision', 10, 'Zone known, exact position not.'],
    ['something-new', 10, ''],
  ])('reason %s', (reason, seconds, text) => {
    expect(selfUnavailableLine(reason, seconds)).toBe(text);
  });
});
