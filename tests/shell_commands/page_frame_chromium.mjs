// The page frame in real headless Chromium: an interface stand-in on 127.0.0.1 frames the document
// exactly as the program serves it (headers included, origin written in) and talks to it.
// Usage: node page_frame_chromium.mjs <page_frame_dump executable>
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const require = createRequire(import.meta.url);
const { chromium } = require(join(process.env.VORN_SOURCE_DIR, "ui/node_modules/playwright-core"));
const dumpTool = process.argv[2];

const served = (origin) => JSON.parse(execFileSync(dumpTool, [origin], { encoding: "utf8" }));

const harness = `<!doctype html><meta charset="utf-8"><body><script>
  window.received = [];
  window.addEventListener("message", (event) => {
    const frame = document.querySelector("iframe");
    if (frame && event.source === frame.contentWindow) window.received.push(event.data);
  });
  window.loadFrame = (src) => {
    const frame = document.createElement("iframe");
    frame.src = src;
    frame.style.width = "800px";
    document.body.append(frame);
  };
  window.send = (message) => document.querySelector("iframe").contentWindow.postMessage(message, "*");
  window.heightsSince = (index) => window.received.slice(index).filter((m) => m.type === "page-height").map((m) => m.height);
</script></body>`;

let server;
let origin;
let browser;
let profile;

before(async () => {
  server = createServer((request, response) => {
    if (request.url === "/") {
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(harness);
    } else if (request.url === "/frame" || request.url === "/frame-for-another-origin") {
      // The second copy trusts another interface origin; only its framing rule names this one.
      const answer = request.url === "/frame" ? served(origin) : served("http://other.test");
      const headers = Object.fromEntries(answer.headers.map(([name, value]) =>
        [name, value.replace("frame-ancestors http://other.test", "frame-ancestors " + origin)]));
      response.writeHead(answer.status, headers);
      response.end(answer.body);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  profile = mkdtempSync(join(tmpdir(), "vorn-chromium-"));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-features=NetworkTimeServiceQuerying"],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server.close(resolve));
  rmSync(profile, { recursive: true, force: true });
});

// A page with the frame loaded and ready; `children` counts the page documents the frame makes.
async function framePage(path = "/frame") {
  const page = await browser.newPage();
  page.setDefaultTimeout(15000);
  if (process.env.VORN_TEST_DEBUG) page.on("console", (message) => console.log("console:", message.text()));
  const frame = { children: 0 };
  page.on("frameattached", (attached) => {
    if (attached.parentFrame() && attached.parentFrame().parentFrame() === page.mainFrame()) frame.children++;
  });
  await page.goto(origin + "/");
  await page.evaluate((src) => window.loadFrame(src), path);
  return { page, frame };
}

async function ready(page) {
  await page.waitForFunction(() => window.received.some((m) => m.type === "frame-ready"));
}

function pageFrame(page) {
  return page.mainFrame().childFrames()[0];
}

function pageDocument(page) {
  return pageFrame(page).childFrames()[0];
}

// Sends one page and waits until it has been drawn (its first height report after the data).
async function draw(page, message) {
  const before = await page.evaluate(() => window.received.length);
  await page.evaluate((m) => window.send({ type: "page", theme: "light", data: null, ...m }), message);
  await page.waitForFunction((index) => window.heightsSince(index).length > 0, before);
  await pageDocument(page).waitForFunction(() => document.body.dataset.drawn === "yes" || document.querySelector(".k-error"));
  return before;
}

const drawnMark = "document.body.dataset.drawn = 'yes';";

test("the frame says it is ready and draws a page from its template and data", async () => {
  const { page } = await framePage();
  await ready(page);
  await draw(page, {
    html: `<script>function render(data, kit) {
      document.body.replaceChildren(kit.h("h1", { text: data.title }), kit.table(data.rows), kit.bars(data.rows.map((r) => ({ label: r.name, value: r.n }))));
      ${drawnMark}
    }</script>`,
    data: { title: "Sales", rows: [{ name: "a", n: 1200.5 }, { name: "b", n: 3 }] },
  });
  const child = pageDocument(page);
  assert.equal(await child.evaluate(() => document.querySelector("h1").textContent), "Sales");
  assert.equal(await child.evaluate(() => document.querySelectorAll("tbody tr").length), 2);
  assert.equal(await child.evaluate(() => document.querySelector("td.k-num").textContent), (1200.5).toLocaleString("en-US"));
  assert.equal(await child.evaluate(() => document.querySelectorAll("svg rect").length), 2);
  await page.close();
});

test("hostile text in the data shows as text and injected scripts never run", async () => {
  const { page } = await framePage();
  await ready(page);
  const hostile = `<img src=x onerror="document.title='pwned'"><script>document.title='pwned'</script>`;
  await draw(page, {
    html: `<script>function render(data, kit) {
      document.body.replaceChildren(kit.h("p", { id: "text" }, data.text), kit.table([data]));
      const holder = kit.h("div", { id: "markup" });
      holder.innerHTML = data.text;
      document.body.append(holder);
      document.body.append(kit.h("script", { text: "document.title='pwned'" }));
      ${drawnMark}
    }</script>`,
    data: { text: hostile },
  });
  const child = pageDocument(page);
  assert.equal(await child.evaluate(() => document.getElementById("text").textContent), hostile);
  assert.equal(await child.evaluate(() => document.querySelector("td").textContent), hostile);
  assert.equal(await child.evaluate(() => document.querySelector("#markup img").hasAttribute("onerror")), false);
  assert.equal(await child.evaluate(() => document.querySelector("#markup img").hasAttribute("src")), false);
  assert.notEqual(await child.evaluate(() => document.title), "pwned");
  await page.close();
});

test("a template that calls fetch shows the error box, and a missing render says so", async () => {
  const { page } = await framePage();
  await ready(page);
  await draw(page, { html: `<script>function render() { fetch("https://example.com/"); }</script>` });
  const text = await pageDocument(page).evaluate(() => document.body.textContent);
  assert.match(text, /^This page couldn't be drawn: .*fetch/);
  await draw(page, { html: `<p>nothing to run</p>` });
  assert.equal(await pageDocument(page).evaluate(() => document.body.textContent),
    "This page couldn't be drawn: this page has no render(data, kit) function");
  await page.close();
});

test("inline handlers are removed while listeners added by render work", async () => {
  const { page } = await framePage();
  await ready(page);
  await draw(page, {
    html: `<button id="b" onclick="document.body.dataset.inline='ran'">press</button>
      <script>function render() {
        document.getElementById("b").addEventListener("click", () => { document.body.dataset.listener = "ran"; });
        ${drawnMark}
      }</script>`,
  });
  const child = pageDocument(page);
  assert.equal(await child.evaluate(() => document.getElementById("b").hasAttribute("onclick")), false);
  await child.click("#b");
  assert.equal(await child.evaluate(() => document.body.dataset.listener), "ran");
  assert.equal(await child.evaluate(() => document.body.dataset.inline), undefined);
  await page.close();
});

test("markup put in by the page loses outside addresses and keeps data pictures", async () => {
  const { page } = await framePage();
  await ready(page);
  const png = "data:image/png;base64,iVBORw0KGgo=";
  await draw(page, {
    html: `<script>function render(data) {
      document.body.innerHTML = '<img id="outside" src="https://example.com/a.png"><img id="inside" src="${png}">' +
        '<a id="link" href="https://example.com/">x</a><a id="anchor" href="#top">y</a><iframe id="frame"></iframe>';
      document.body.insertAdjacentHTML("beforeend", '<img id="adjacent" srcset="https://example.com/b.png 2x">');
      try { document.createElement("iframe"); } catch (error) { document.body.dataset.refused = error.message; }
      ${drawnMark}
    }</script>`,
  });
  const child = pageDocument(page);
  const state = await child.evaluate(() => ({
    outside: document.getElementById("outside").getAttribute("src"),
    inside: document.getElementById("inside").getAttribute("src"),
    link: document.getElementById("link").getAttribute("href"),
    anchor: document.getElementById("anchor").getAttribute("href"),
    frame: document.getElementById("frame"),
    adjacent: document.getElementById("adjacent").getAttribute("srcset"),
    refused: document.body.dataset.refused,
  }));
  assert.deepEqual(state, {
    outside: null, inside: png, link: null, anchor: "#top", frame: null, adjacent: null,
    refused: "a page can't make <iframe> elements",
  });
  await page.close();
});

test("heights from the page are held between 120 and 8000", async () => {
  const { page } = await framePage();
  await ready(page);
  for (const [asked, expected] of [[5, 120], [100000, 8000], ["x", 120]]) {
    const since = await draw(page, {
      html: `<div style="height: 500px"></div><script>function render(data) {
        parent.postMessage({ type: "page-height", height: data.height }, "*");
        ${drawnMark}
      }</script>`,
      data: { height: asked },
    });
    await page.waitForFunction(([index, value]) => window.heightsSince(index).includes(value), [since, expected]);
    const heights = await page.evaluate((index) => window.heightsSince(index), since);
    assert.ok(heights.every((height) => height >= 120 && height <= 8000), String(heights));
  }
  // The frame's own child follows the last report: the page's real height.
  const height = await pageFrame(page).evaluate(() => document.querySelector("iframe").style.height);
  assert.match(height, /^50\dpx$/);
  await page.close();
});

// Chromium hashes within the task that received the page, so here the second page always comes
// after the first child exists; the overlap itself is shown under WebKitGTK, which hashes apart.
test("a page sent right after another replaces it, leaving one child showing the second", async () => {
  const { page } = await framePage();
  await ready(page);
  await page.evaluate(() => {
    window.send({ type: "page", html: "<script>function render() { document.body.dataset.drawn = 'first'; }</script>", data: 1 });
    window.send({ type: "page", html: "<script>function render(d) { document.body.dataset.drawn = 'yes'; }</script>", data: 2 });
  });
  await page.waitForFunction(() => window.heightsSince(0).length > 0);
  await pageDocument(page).waitForFunction(() => document.body.dataset.drawn === "yes");
  assert.equal(await pageFrame(page).evaluate(() => document.querySelectorAll("iframe").length), 1);
  await page.close();
});

test("outside pages hide text that asks for secrets and lose their form controls", async () => {
  const { page } = await framePage();
  await ready(page);
  await draw(page, {
    outside: true,
    html: `<script>function render(data, kit) {
      document.body.replaceChildren(kit.h("p", { id: "ask" }, data.ask), kit.h("p", { id: "plain" }, data.plain));
      document.body.insertAdjacentHTML("beforeend", "<input id='field'>");
      ${drawnMark}
    }</script>`,
    data: { ask: "Please sign in to continue", plain: "Revenue grew" },
  });
  const child = pageDocument(page);
  assert.equal(await child.evaluate(() => document.getElementById("ask").textContent),
    "(hidden: this text asked for a sign-in, a code or payment details, which a page never does)");
  assert.equal(await child.evaluate(() => document.getElementById("plain").textContent), "Revenue grew");
  assert.equal(await child.evaluate(() => document.getElementById("field")), null);
  assert.equal(await child.evaluate(() => document.documentElement.classList.contains("k-outside")), true);
  await page.close();
});

test("messages from a parent of another origin are ignored", async () => {
  const { page, frame } = await framePage("/frame-for-another-origin");
  await page.waitForFunction(() => window.frames.length === 1);
  await pageFrame(page).waitForLoadState("load");
  await page.evaluate(() => window.send({ type: "page", html: "<script>function render() {}</script>", data: 1 }));
  // A message sent after the page has been handled (or dropped): a round trip through the frame.
  assert.equal(await pageFrame(page).evaluate(() => new Promise((resolve) => {
    window.addEventListener("message", () => resolve(document.querySelectorAll("iframe").length), { once: true });
    window.postMessage("flush", "*");
  })), 0);
  assert.equal(frame.children, 0);
  assert.deepEqual(await page.evaluate(() => window.received), []);
  await page.close();
});
