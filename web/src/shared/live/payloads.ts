// Records that the page in "main" sends to the other pages through "overlay://voice-state",
// "overlay://live-state" and "overlay://map-state". A payload is always complete.

export const VOICE_STATE_EVENT = 'overlay://voice-state';
export const LIVE_STATE_EVENT = 'overlay://live-state';
export const MAP_STATE_EVENT = 'overlay://map-state';
export const LAYOUT_EVENT = 'overlay://layout';

export type VoiceChannel = 'proximity' | 'party';

export interface VoiceStatePayload {
  talking: VoiceChannel | null;
  proximityConnected: boolean;
  partyConnected: boolean;
  manuallyMuted: boolean;
  /** The page's current error line, already in its language. */
  error: string | null;
}

export interface MapPositionFix {
  mapPercentX: number;
  mapPercentY: number;
  atMapEdge: boolean;
  headingDegrees: number | null;
  observedAt: string;
  ageSeconds: number;
}

export interface MapPosition {
  position: MapPositionFix | null;
  unavailableReason: string | null;
  staleAfterSeconds: number;
  serverGeneratedAt: string;
  receivedAtMs: number;
}

export interface PrimeStatus {
  observedAt: string | null;
  metCount?: number;
  totalConditions?: number;
  eligible?: boolean;
  [field: string]: unknown;
}

export interface SelfStatus {
  state: string;
  observedAt: string | null;
  ageSeconds: number | null;
  staleAfterSeconds: number;
  health?: number;
  hunger?: number;
  stamina?: number;
  thirst?: number;
  growth?: number;
  primeElder?: number | boolean;
  prime?: PrimeStatus | null;
}

export interface LiveStatePayload {
  selfStatus: SelfStatus | null;
  mapPosition: MapPosition;
}

export const EMPTY_VOICE_STATE: VoiceStatePayload = {
  talking: null,
  proximityConnected: false,
  partyConnected: false,
  manuallyMuted: false,
  error: null,
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A received voice state with every field checked; anything else reads as the quiet default. */
export function parseVoiceState(value: unknown): VoiceStatePayload {
  if (!isObject(value)) return { ...EMPTY_VOICE_STATE };
  const talking = value.talking === 'proximity' || value.talking === 'party' ? value.talking : null;
  return {
    talking,
    proximityConnected: value.proximityConnected === true,
    partyConnected: value.partyConnected === true,
    manuallyMuted: value.manuallyMuted === true,
    error: typeof value.error === 'string' ? value.error : null,
  };
}

/** A received live state, or null when it is not one; the receivers' ageing rule checks the values themselves. */
export function parseLiveState(value: unknown): LiveStatePayload | null {
  if (!isObject(value) || !isObject(value.mapPosition)) return null;
  const selfStatus = isObject(value.selfStatus) ? (value.selfStatus as unknown as SelfStatus) : null;
  return { selfStatus, mapPosition: value.mapPosition as unknown as MapPosition };
}
