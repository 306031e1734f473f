// The heads-up display's components: their fixed order, native sizes and starting positions.

export const OCCUPANTS = ['voice', 'vitals', 'prime', 'minimap'] as const;
export type ComponentId = (typeof OCCUPANTS)[number];

export interface NativeSize {
  widthPx: number;
  heightPx: number;
}

/** Size of each component in CSS pixels at scale 1; the display renders at exactly this size and scales it. */
export const DEFAULT_COMPONENT_SIZE_PX: Readonly<Record<ComponentId, NativeSize>> = {
  voice: { widthPx: 240, heightPx: 26 },
  vitals: { widthPx: 240, heightPx: 115 },
  prime: { widthPx: 240, heightPx: 45 },
  minimap: { widthPx: 122, heightPx: 143 },
};

/** Top-left corner of each component at start: one column 24 px in, 8 px apart. */
export const INITIAL_COMPONENT_ORIGIN_PX: Readonly<Record<ComponentId, { x: number; y: number }>> = {
  voice: { x: 24, y: 24 },
  vitals: { x: 24, y: 58 },
  prime: { x: 24, y: 181 },
  minimap: { x: 24, y: 234 },
};

export function isComponentId(value: unknown): value is ComponentId {
  return typeof value === 'string' && (OCCUPANTS as readonly string[]).includes(value);
}

/** The heads-up cluster's frame; the display sets these as "--cluster-inset", "--cluster-width", "--cluster-height". */
export const CLUSTER_GEOMETRY = { clusterInsetPx: 24, clusterWidthPx: 240, clusterHeightPx: 336 } as const;
