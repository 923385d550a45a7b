// Playwright's aria snapshot of one page, for the page-reading benchmark. Started with the ui
// folder (where Playwright is installed), the browser executable, the page's address and, when
// given, a file holding a script expression; opens the page in its own headless browser, prints
// {"ready":true}, then for every line on its input prints {"ms": time taken, "bytes": the answer's
// size} of one of:
//   snap    a snapshot of the body
//   fresh   the page loaded again, then a snapshot of the body (the load not timed)
//   script  the script run in the page, its answer returned by value
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const [uiFolder, executablePath, address, scriptFile] = process.argv.slice(2);
const require = createRequire(path.join(uiFolder, 'package.json'));
const { chromium } = require('playwright');
const script = scriptFile ? readFileSync(scriptFile, 'utf8') : '';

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
    const ask = line.trim();
    if (ask === 'fresh') await page.goto(address, { waitUntil: 'load' });
    else if (ask !== 'snap' && !(ask === 'script' && script)) break;
    const started = performance.now();
    const answer = ask === 'script' ? await page.evaluate(script) : await body.ariaSnapshot({ timeout: 120_000 });
    const ms = performance.now() - started;
    const text = typeof answer === 'string' ? answer : JSON.stringify(answer);
    console.log(JSON.stringify({ ms, bytes: Buffer.byteLength(text) }));
  }
} finally {
  await browser.close();
}
