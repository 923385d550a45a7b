// Playwright's aria snapshot of one page, for the page-reading benchmark. Started with the ui
// folder (where Playwright is installed), the browser executable and the page's address; opens
// the page in its own headless browser, prints {"ready":true}, then for every line "snap" on its
// input takes one snapshot of the body and prints {"ms": time taken, "bytes": the text's size}.
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';

const [uiFolder, executablePath, address] = process.argv.slice(2);
const require = createRequire(path.join(uiFolder, 'package.json'));
const { chromium } = require('playwright');

const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--host-resolver-rules=MAP *.test 127.0.0.1'],
});
try {
  const page = await browser.newPage();
  await page.goto(address, { waitUntil: 'load' });
  const body = page.locator('body');
  console.log(JSON.stringify({ ready: true }));
  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (line.trim() !== 'snap') break;
    const started = performance.now();
    const text = await body.ariaSnapshot({ timeout: 120_000 });
    const ms = performance.now() - started;
    console.log(JSON.stringify({ ms, bytes: Buffer.byteLength(text) }));
  }
} finally {
  await browser.close();
}
