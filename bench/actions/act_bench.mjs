// The cost of acting on a page of many look-alike controls: the engine's act script (approve with
// Enter, click, type) timed inside headless Chromium, in an isolated world as the engine runs it,
// on a shop of 2,000 products and one of 10,000 (some 16k and 80k elements). Given a second
// page_scripts_dump, the two builds' scripts run in turn, alternating which goes first.
// Usage: node act_bench.mjs <ui folder> <page_scripts_dump> [baseline page_scripts_dump]
// Prints one line a round, page and act: "action <tab> name <tab> ours ms <tab> baseline ms", for
// BENCH_ROUNDS rounds (5 by default) after one warm-up round.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import path from "node:path";

const [uiFolder, ...dumps] = process.argv.slice(2);
const require = createRequire(path.join(uiFolder, "package.json"));
const { chromium } = require("playwright-core");
const rounds = Math.max(1, Number(process.env.BENCH_ROUNDS || 5));
const sides = dumps.map((dump) => JSON.parse(execFileSync(dump, [], { encoding: "utf8", maxBuffer: 1 << 26 })));

// Each product: a picture, its name and price, a posting form with a quantity and its button, and
// a plain button; every product's controls look alike.
function shop(products) {
  let body = "<!doctype html><title>Shop</title><h1>Shop</h1>";
  for (let i = 0; i < products; i++) {
    body += `<div class=product><img alt="Product ${i}" width=1 height=1><h3>Product ${i}</h3><p>${i % 90 + 9}.99</p>` +
      "<form method=post action=/cart><input type=hidden name=id value=" + i + "><input name=qty value=1 aria-label=Quantity>" +
      "<button>Add to cart</button></form><button type=button>Save for later</button></div>";
  }
  return body;
}
const pages = { "2,000 products": shop(2000), "10,000 products": shop(10000) };

const server = createServer((request, response) => {
  const name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname.slice(1));
  response.writeHead(pages[name] ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
  response.end(pages[name] || "");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const browser = await chromium.launch({
  executablePath: "/usr/lib/chromium/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});

// The act script run once, timed inside the page.
const timed = (script) => `function (a) { const act = (${script}); const started = performance.now(); ` +
  "const answer = act.call(this, a); return { ms: performance.now() - started, answer }; }";

try {
  for (const [name] of Object.entries(pages)) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
    await page.goto(`http://127.0.0.1:${server.address().port}/${encodeURIComponent(name)}`, { timeout: 300_000 });
    const cdp = await page.context().newCDPSession(page);
    const { frameTree } = await cdp.send("Page.getFrameTree");
    const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: "vorn" });
    const value = (answer) => {
      if (answer.exceptionDetails) throw new Error(JSON.stringify(answer.exceptionDetails));
      return answer.result.value;
    };
    const read = (side) => cdp.send("Runtime.evaluate", { expression: side.read, contextId: executionContextId, returnByValue: true }).then(value);
    const act = (side, argument) => cdp.send("Runtime.callFunctionOn", {
      functionDeclaration: timed(side.act), executionContextId, arguments: [{ value: argument }], returnByValue: true,
    }).then(value);
    const fp = (r) => [r.tag, r.type, r.text, r.label, r.name, r.form_action].join("|");
    // Each act on a fresh reading, as the engine acts on the numbers of its last reading.
    const acts = {
      "approve with Enter": (view) => {
        const field = view.elements.find((r) => r.label === "Quantity");
        return { act: "approve", kind: "enter", ref: field.ref, fp: fp(field) };
      },
      click: (view) => {
        const button = view.elements.find((r) => r.text === "Save for later");
        return { act: "click", ref: button.ref, fp: fp(button) };
      },
      type: (view) => {
        const field = view.elements.find((r) => r.label === "Quantity");
        return { act: "type", ref: field.ref, fp: fp(field), text: "2" };
      },
    };
    for (const [actName, argument] of Object.entries(acts)) {
      for (let round = 0; round <= rounds; round++) {
        const order = round % 2 === 0 ? sides.map((_, i) => i) : sides.map((_, i) => i).reverse();
        const times = [];
        for (const i of order) {
          const { ms, answer } = await act(sides[i], argument(await read(sides[i])));
          if (answer.code) throw new Error(`${actName} on ${name}: ${JSON.stringify(answer)}`);
          times[i] = ms.toFixed(1);
        }
        if (round > 0) console.log(["action", `${actName}, ${name}`, ...times].join("\t"));
      }
    }
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}
