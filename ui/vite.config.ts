/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The build yields index.html, the product mark, one script and one style sheet for our own code,
// and one script and one style sheet for the libraries (React, the store and the bundled fonts).
// The desktop shell embeds exactly that folder, so no asset may be loaded from anywhere else.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2021',
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        manualChunks(id: string) {
          return id.includes('/node_modules/') ? 'vendor' : undefined;
        },
      },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    restoreMocks: true,
  },
});
