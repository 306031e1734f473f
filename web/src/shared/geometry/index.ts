// The geometry module: the heads-up display's component tables and the map's marker and window geometry.
export * from './components';
export * from './poi-categories';
export * from './marker-icons';
export * from './map-window';
export * from './zones';
