// Loads a page in headless Chromium (Playwright from ui/node_modules) with a fresh profile and
// prints, as JSON, the bytes of every response fetched until the network is quiet after the given
// text shows, the number of requests, first contentful paint and the time until the text shows.
//   node bench/ui_page.mjs <url> <text shown when ready> [runs]
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(resolve(here, '..', 'ui'), 'package.json'));
const { chromium } = require('@playwright/test');

const [url, readyText, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 1);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  for (let run = 0; run < runs; run += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    const page = await context.newPage();
    const sizes = [];
    page.on('response', (response) => {
      sizes.push(response.body().then((body) => body.length, () => 0));
    });
    const started = Date.now();
    await page.goto(url);
    await page.getByText(readyText, { exact: false }).first().waitFor({ state: 'visible', timeout: 30_000 });
    const readyMs = Date.now() - started;
    await page.waitForLoadState('networkidle');
    // Anything the page asks for in its first quiet second still counts.
    await page.waitForTimeout(1000);
    const fcp = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? -1);
    const bytes = (await Promise.all(sizes)).reduce((a, b) => a + b, 0);
    console.log(JSON.stringify({ bytes, requests: sizes.length, fcp_ms: Math.round(fcp), ready_ms: readyMs }));
    await context.close();
  }
} finally {
  await browser.close();
}
