// The layout module shared by the heads-up display and the layout editor.
export * from './layout';
export * from './placement';
