// The map key's open-and-close state machine: a pure function of (snapshot, event, binding, game context). The
// page runs the effects after each transition, in the order they are listed.

export interface MapKeyBinding {
  id: string;
  device: 'keyboard' | 'mouse';
}

export const DEFAULT_MAP_BINDING: MapKeyBinding = { id: 'VK_77', device: 'keyboard' };
export const ESC_KEY = 'VK_27';
export const HANDOFF_MS = 250;

/** Movement keys noted at an opening, by key name, with the names the held-keys line uses. */
export const MOVEMENT_KEYS: Readonly<Record<string, string>> = {
  VK_87: 'W',
  VK_65: 'A',
  VK_83: 'S',
  VK_68: 'D',
  VK_32: 'Space',
  VK_16: 'Shift',
};

export type MachineState = 'closed' | 'open' | 'closing-handoff';

export interface MachineSnapshot {
  state: MachineState;
  suppressNextBoundUp: boolean;
}

export type MachineEvent =
  | 'BOUND_DOWN'
  | 'BOUND_UP'
  | 'ESC_DOWN'
  | 'ESC_UP'
  | 'WINDOW_BLURRED'
  | 'GAME_EXITED'
  | 'HANDOFF_TIMEOUT';

export type MachineEffect = 'open' | 'hideNow' | 'startHandoffTimer' | 'clearHandoffTimer' | 'restoreFocus';

export interface GameContext {
  gameRunning: boolean;
  gameFocused: boolean;
}

export interface Transition {
  snapshot: MachineSnapshot;
  effects: MachineEffect[];
}

export const INITIAL_SNAPSHOT: MachineSnapshot = { state: 'closed', suppressNextBoundUp: false };

function to(state: MachineState, suppressNextBoundUp: boolean, effects: MachineEffect[] = []): Transition {
  return { snapshot: { state, suppressNextBoundUp }, effects };
}

/** One row of the transition table: the first row of the state that matches applies. */
export function transition(
  s: MachineSnapshot,
  event: MachineEvent,
  binding: MapKeyBinding | null,
  game: GameContext,
): Transition {
  const keep = s.suppressNextBoundUp;
  switch (s.state) {
    case 'closed':
      if (event === 'BOUND_UP' && s.suppressNextBoundUp) return to('closed', false);
      if (event === 'BOUND_UP' && game.gameRunning && game.gameFocused) return to('open', false, ['open']);
      return to('closed', keep);
    case 'open':
      if (event === 'BOUND_DOWN' && binding?.device === 'keyboard') {
        return to('closing-handoff', true, ['hideNow', 'startHandoffTimer']);
      }
      if (event === 'ESC_DOWN') return to('closing-handoff', false, ['hideNow', 'startHandoffTimer']);
      if (event === 'WINDOW_BLURRED' || event === 'GAME_EXITED') {
        return to('closed', keep, ['hideNow', 'clearHandoffTimer']);
      }
      return to('open', keep);
    case 'closing-handoff':
      if ((event === 'BOUND_UP' && s.suppressNextBoundUp) || (event === 'ESC_UP' && !s.suppressNextBoundUp)) {
        return to('closed', false, ['restoreFocus', 'clearHandoffTimer']);
      }
      if (event === 'HANDOFF_TIMEOUT') return to('closed', keep, ['restoreFocus']);
      if (event === 'GAME_EXITED') return to('closed', keep, ['clearHandoffTimer']);
      return to('closing-handoff', keep);
    default:
      return to('closed', false);
  }
}

/**
 * A "bindings://map" payload as a binding: null stays null (no map key); anything that is not a well-formed
 * binding falls back to the default key.
 */
export function parseMapBinding(payload: unknown): MapKeyBinding | null {
  if (payload === null) return null;
  if (typeof payload !== 'object' || payload === undefined) return DEFAULT_MAP_BINDING;
  const p = payload as { id?: unknown; device?: unknown };
  if (p.device === 'keyboard' && typeof p.id === 'string' && /^VK_\d{1,3}$/.test(p.id)) {
    return { id: p.id, device: 'keyboard' };
  }
  if (p.device === 'mouse' && (p.id === 'Mouse4' || p.id === 'Mouse5')) return { id: p.id, device: 'mouse' };
  return DEFAULT_MAP_BINDING;
}

export function sameBinding(a: MapKeyBinding | null, b: MapKeyBinding | null): boolean {
  if (a === null || b === null) return a === b;
  return a.id === b.id && a.device === b.device;
}

/** The held movement keys' names, sorted. */
export function heldMovementKeys(held: Iterable<string>): string[] {
  const names: string[] = [];
  for (const key of held) if (Object.prototype.hasOwnProperty.call(MOVEMENT_KEYS, key)) names.push(MOVEMENT_KEYS[key]);
  return [...new Set(names)].sort();
}

export function heldKeysLine(names: readonly string[]): string {
  return `The Morrin is not receiving your input. ${names.join(', ')} still held.`;
}

/** The status line for the map state's reason why the own position is not shown. */
export function selfUnavailableLine(reason: string, staleAfterSeconds: number | null): string {
  switch (reason) {
    case 'no-steam-link':
      return 'Link your Steam account to see your position on the map.';
    case 'never-observed':
      return 'Not seen on this server yet.';
    case 'stale':
      return `Your last known position is more than ${staleAfterSeconds ?? '?'}s old.`;
    case 'coarse-precision':
      return 'Zone known, exact position not.';
    default:
      return '';
  }
}
