// Playwright's aria snapshot of one page, for the page-reading benchmark. Started with the ui
// folder (where Playwright is installed), the browser executable, the page's address and, when
// given, a file holding a script expression; opens the page in its own headless browser, prints
// {"ready":true}, then for every line on its input prints {"ms": time taken, "bytes": the answer's
// size} of one of:
//   snap         a snapshot of the body, as Playwright's API takes it
//   fresh        the page loaded again, then a snapshot of the body (the load not timed)
//   script       the script run in the page, then its answer taken out by value
//   aria-script  Playwright's own aria snapshot script run in the page, then its answer taken out
//                by value
// The last two do the same work on both sides: each side's script timed inside the page, then its
// answer taken out as the DevTools protocol does it for the engine (Runtime.evaluate with
// returnByValue), timed from here. Neither goes through Playwright's own serialiser.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const [uiFolder, executablePath, address, scriptFile] = process.argv.slice(2);
const require = createRequire(path.join(uiFolder, 'package.json'));
const { chromium } = require('playwright');
const script = scriptFile ? readFileSync(scriptFile, 'utf8') : '';

// The source of the script Playwright injects into pages, as its bundle carries it.
function injectedScriptSource() {
  const core = path.dirname(require.resolve('playwright-core/package.json'));
  const bundle = readFileSync(path.join(core, 'lib', 'coreBundle.js'), 'utf8');
  const found = /injectedScriptSource\.ts"\(\) \{\s*"use strict";\s*\w+ = ('(?:[^'\\]|\\.)*');/s.exec(bundle);
  if (!found) throw new Error("Playwright's injected script was not found in its bundle");
  return new Function(`return ${found[1]};`)();
}

// An expression that runs `work` (an expression) in the page, keeps its answer for taking out and
// answers the milliseconds it took there.
const timedInPage = (work) =>
  `(() => { const started = performance.now(); globalThis.__benchAnswer = ${work}; return performance.now() - started; })()`;

const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--host-resolver-rules=MAP *.test 127.0.0.1'],
});
try {
  const page = await browser.newPage();
  await page.goto(address, { waitUntil: 'load' });
  const body = page.locator('body');
  const devtools = await page.context().newCDPSession(page);
  let ariaReady = false;
  // Runs `work` in the page and takes its answer out by value: the page's time plus the taking out.
  const sameWork = async (work) => {
    const inPage = await page.evaluate(timedInPage(work));
    const started = performance.now();
    const taken = await devtools.send('Runtime.evaluate', { expression: 'globalThis.__benchAnswer', returnByValue: true });
    const ms = inPage + (performance.now() - started);
    await page.evaluate('delete globalThis.__benchAnswer');
    if (taken.exceptionDetails) throw new Error('the answer could not be taken out');
    return { ms, answer: taken.result.value };
  };
  console.log(JSON.stringify({ ready: true }));
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const ask = line.trim();
    let ms;
    let answer;
    if (ask === 'snap' || ask === 'fresh') {
      if (ask === 'fresh') await page.goto(address, { waitUntil: 'load' });
      const started = performance.now();
      answer = await body.ariaSnapshot({ timeout: 120_000 });
      ms = performance.now() - started;
    } else if (ask === 'script' && script) {
      ({ ms, answer } = await sameWork(script));
    } else if (ask === 'aria-script') {
      if (!ariaReady) {
        // Playwright's injected script, made as Playwright makes it, but where this side can time it.
        const options = { isUnderTest: false, sdkLanguage: 'javascript', frameSeq: 0, testIdAttributeName: 'data-testid',
          stableRafCount: 1, browserName: 'chromium', shouldPrependErrorPrefix: true, isUtilityWorld: false, customEngines: [] };
        await page.evaluate(`globalThis.__benchInjected = (() => { const module = {}; ${injectedScriptSource()}
          return new (module.exports.InjectedScript())(globalThis, ${JSON.stringify(options)}); })(); 0`);
        ariaReady = true;
      }
      ({ ms, answer } = await sameWork("__benchInjected.ariaSnapshotJSON(document.body, { mode: 'default' }).json"));
    } else {
      break;
    }
    const text = typeof answer === 'string' ? answer : JSON.stringify(answer);
    console.log(JSON.stringify({ ms, bytes: Buffer.byteLength(text) }));
  }
} finally {
  await browser.close();
}
