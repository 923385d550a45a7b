import { defineConfig } from '@playwright/test';
import { walkBrowser } from './e2e/browser';

const port = Number(process.env.VORN_UI_PORT ?? 4417);
const baseURL = `http://127.0.0.1:${port}`;

export default defineConfig({
  testDir: 'e2e',
  testMatch: '**/*.e2e.ts',
  // Generous limits, which only catch a hang: the walks run beside the native suites on machines
  // as small as two slow cores, where a long walk has taken minutes and the demo's first screen
  // over ten seconds. Every wait of a walk takes these limits; none sets its own.
  timeout: 600_000,
  expect: { timeout: 60_000 },
  fullyParallel: true,
  workers: 2,
  reporter: 'list',
  outputDir: process.env.VORN_E2E_OUT ?? 'test-results',
  use: {
    baseURL,
    viewport: { width: 1280, height: 820 },
    // Chromium proper lets a page write to the clipboard on a click; the headless shell asks first.
    permissions: ['clipboard-write'],
    launchOptions: {
      executablePath: walkBrowser,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    },
  },
  // A walk run by e2e/walk.mjs (as CTest runs them) already has its server; run by hand, Playwright
  // starts one on the fixed port.
  webServer: process.env.VORN_WALK_SERVER
    ? undefined
    : { command: 'node e2e/server.mjs', url: baseURL, reuseExistingServer: false, stdout: 'ignore' },
});
