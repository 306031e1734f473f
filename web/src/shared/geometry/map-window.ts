// The map window is a square centred on its monitor.

export const MAP_WINDOW_SIZING = { smallerViewportDimensionFraction: 0.95, maxSidePx: 1280 } as const;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function mapWindowSquare(monitor: Rect): Rect {
  const d = Math.min(monitor.width, monitor.height);
  const side =
    Number.isFinite(d) && d > 0
      ? Math.min(Math.floor(d * MAP_WINDOW_SIZING.smallerViewportDimensionFraction), MAP_WINDOW_SIZING.maxSidePx)
      : MAP_WINDOW_SIZING.maxSidePx;
  return {
    x: monitor.x + Math.floor((monitor.width - side) / 2),
    y: monitor.y + Math.floor((monitor.height - side) / 2),
    width: side,
    height: side,
  };
}
