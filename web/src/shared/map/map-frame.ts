// The calibration that ties the game's world coordinates (centimetres) to the map image, and the conversions,
// distances and screen-edge geometry built on it. World y runs across the image (left to right), world x down.

export const MAP_CALIBRATION = {
  mapVersion: 'Gateway_v0.21',
  source: 'Extent and image size of the Gateway map edition as published in the game map configuration',
  unrealToSimpleDivisor: 1000,
  minX: -607,
  maxX: 509,
  minY: -505,
  maxY: 607,
  imageWidthPx: 7800,
  imageHeightPx: 7817,
} as const;

const C = MAP_CALIBRATION;
/** Map units across the image (world y) and down it (world x). */
export const MAP_UNITS_ACROSS = C.maxY - C.minY; // 1112
export const MAP_UNITS_DOWN = C.maxX - C.minX; // 1116
export const METRES_PER_MAP_UNIT = 10;
export const MAP_WIDTH_METRES = MAP_UNITS_ACROSS * METRES_PER_MAP_UNIT; // 11120
export const MAP_HEIGHT_METRES = MAP_UNITS_DOWN * METRES_PER_MAP_UNIT; // 11160
/** South-west and north-east corners in map coordinates [lat, lng]. */
export const MAP_BOUNDS: [[number, number], [number, number]] = [
  [0, 0],
  [C.imageHeightPx, C.imageWidthPx],
];
export const MAP_TILE_SIZE = 1024;
export const MAP_TILE_GRID = 8;
export const MAP_TILE_BASE = '/maps/gateway';
export const MAP_PREVIEW_URL = '/maps/gateway/preview.webp';

export interface Point {
  x: number;
  y: number;
}
export type LatLng = [number, number];
export interface PercentPoint {
  xPercent: number;
  yPercent: number;
}

export function worldToImagePx(x: number, y: number): Point {
  return {
    x: ((y / C.unrealToSimpleDivisor - C.minY) * C.imageWidthPx) / MAP_UNITS_ACROSS,
    y: ((x / C.unrealToSimpleDivisor - C.minX) * C.imageHeightPx) / MAP_UNITS_DOWN,
  };
}

export function percentToImagePx(xPercent: number, yPercent: number): Point {
  return { x: (xPercent / 100) * C.imageWidthPx, y: (yPercent / 100) * C.imageHeightPx };
}

export function imagePxToLatLng(point: Point): LatLng {
  return [C.imageHeightPx - point.y, point.x];
}

export function worldToLatLng(x: number, y: number): LatLng {
  return imagePxToLatLng(worldToImagePx(x, y));
}

export function percentToLatLng(xPercent: number, yPercent: number): LatLng {
  return imagePxToLatLng(percentToImagePx(xPercent, yPercent));
}

export function latLngToPercent(lat: number, lng: number): PercentPoint {
  return {
    xPercent: (lng / C.imageWidthPx) * 100,
    yPercent: ((C.imageHeightPx - lat) / C.imageHeightPx) * 100,
  };
}

/** Metres between two map-percent points. */
export function mapDistanceMeters(a: Point, b: Point): number {
  const dx = ((a.x - b.x) / 100) * MAP_WIDTH_METRES;
  const dy = ((a.y - b.y) / 100) * MAP_HEIGHT_METRES;
  return Math.hypot(dx, dy);
}

function degrees(radians: number): number {
  return (radians * 180) / Math.PI;
}

/** Compass angle of (dx, dy) on screen: 0 is up, 90 right. */
function screenBearing(dx: number, dy: number): number {
  return (degrees(Math.atan2(dx, -dy)) + 360) % 360;
}

export interface WaypointPosition {
  lat: number;
  lng: number;
}

export function waypointPercent(waypoint: WaypointPosition): PercentPoint {
  return latLngToPercent(waypoint.lat, waypoint.lng);
}

export function distanceToWaypoint(xPercent: number, yPercent: number, waypoint: WaypointPosition): number {
  const p = waypointPercent(waypoint);
  return mapDistanceMeters({ x: xPercent, y: yPercent }, { x: p.xPercent, y: p.yPercent });
}

/** Bearing on the map from a percent point to a waypoint (percent offsets, as the map is drawn). */
export function bearingToWaypoint(xPercent: number, yPercent: number, waypoint: WaypointPosition): number {
  const p = waypointPercent(waypoint);
  return screenBearing(p.xPercent - xPercent, p.yPercent - yPercent);
}

export function isOffscreen(px: number, py: number, width: number, height: number): boolean {
  return px < 0 || px > width || py < 0 || py > height;
}

export interface EdgeIndicator {
  x: number;
  y: number;
  angleDegrees: number;
}

/** Where the line from the centre towards (px, py) crosses the rectangle inset by `margin`. */
export function edgeIndicator(
  width: number,
  height: number,
  px: number,
  py: number,
  margin = 24,
): EdgeIndicator | null {
  const cx = width / 2;
  const cy = height / 2;
  const sx = px - cx;
  const sy = py - cy;
  if (sx === 0 && sy === 0) return null;
  const hx = Math.max(0, width / 2 - margin);
  const hy = Math.max(0, height / 2 - margin);
  const kx = sx === 0 ? Infinity : Math.abs(hx / sx);
  const ky = sy === 0 ? Infinity : Math.abs(hy / sy);
  const k = Math.min(kx, ky);
  return { x: cx + sx * k, y: cy + sy * k, angleDegrees: screenBearing(sx, sy) };
}
