// The shared runtime module of the React pages: the text catalogue, the interface language and the live positions.
export * from './i18n';
export * from './live-positions';
