import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const here = fileURLToPath(new URL('.', import.meta.url));
const page = (name: string) => resolve(here, name);

// The shared modules that the pages import become exactly these chunks (the program's file table and the
// pages' preload lists depend on their names). Every page preloads map-overlay-state, so the bridge lives there.
const SHARED_CHUNKS: ReadonlyArray<[RegExp, string]> = [
  [/\/node_modules\/(react|react-dom|scheduler|lucide-react)\//, 'jsx-runtime'],
  [/commonjsHelpers/, 'jsx-runtime'],
  [/\/src\/shared\/runtime\//, 'jsx-runtime'],
  [/\/src\/shared\/map\//, 'map-overlay-state'],
  [/\/src\/bridge\//, 'map-overlay-state'],
  [/\/src\/shared\/live\//, 'overlay-live-state'],
  [/\/src\/shared\/geometry\//, 'overlay-geometry'],
  [/\/src\/shared\/layout\//, 'overlay-layout-storage'],
  // The display's controller, markup and styles also draw the layout editor's preview.
  [/\/src\/overlay\/(?!overlay-entry\.)/, 'overlay-layout-storage'],
];

export default defineConfig({
  root: here,
  base: '/',
  publicDir: 'public',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // The Chromium inside the desktop shell's web engine.
    target: 'chrome102',
    cssTarget: 'chrome102',
    modulePreload: { polyfill: false },
    sourcemap: false,
    // Small images of style sheets become data: URLs (allowed for images); nothing else is inlined, so that
    // fonts stay files of their own.
    assetsInlineLimit: (file: string) => (/\.(png|svg|gif)$/i.test(file) ? true : false),
    // The React pages carry React, and the main page the voice client, in one file each.
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      onwarn(warning, warn) {
        // "use client" markers of component libraries mean nothing in a page bundle.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      input: {
        main: page('index.html'),
        voiceOverlay: page('overlay.html'),
        mapOverlay: page('map-overlay.html'),
        layoutEditor: page('overlay-layout-editor.html'),
        overlayTest: page('overlay-test.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks(id) {
          const path = id.replace(/\\/g, '/');
          for (const [pattern, chunk] of SHARED_CHUNKS) if (pattern.test(path)) return chunk;
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'scripts/**/*.test.mjs'],
  },
});
