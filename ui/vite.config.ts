import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { isPageFrameHost, pageFrameResponse } from './serve/pageFrameHost.mjs';

const DEV_ORIGIN = 'http://127.0.0.1:1420';

/** The development server answers for the page frame too, as the test server does. */
const pageFrameHost = (): Plugin => ({
  name: 'vorn-page-frame',
  configureServer(server) {
    server.middlewares.use((req, res, next) => {
      if (!isPageFrameHost(req.headers.host)) return next();
      const frame = pageFrameResponse(req.method, (req.url ?? '/').split('?')[0], DEV_ORIGIN);
      res.writeHead(frame.status, frame.headers).end(frame.body);
    });
  },
});

export default defineConfig({
  plugins: [react(), pageFrameHost()],
  base: '/',
  build: {
    // The window's content policy forbids fetch, so the preload polyfill (which fetches) must stay out.
    modulePreload: { polyfill: false },
    target: 'es2022',
    sourcemap: false,
    chunkSizeWarningLimit: 900,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.ts', 'test/**/*.test.ts'],
    environment: 'node',
    // Limits that only catch a hang. A test that imports the demo afresh (a reload) transforms and
    // loads its whole module graph again, which beside the native suites on two busy cores has
    // taken over 20 s; hooks import it too.
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
