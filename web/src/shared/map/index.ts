// The map-state module shared by every page that shows the map or a position on it.
export * from './map-frame';
export * from './waypoints';
export * from './map-state';
