// The engine's page scripts in real headless Chromium, in an isolated world named "vorn" as the
// engine runs them, on fixture pages served from 127.0.0.1.
// Usage: node page_scripts_chromium.mjs <page_scripts_dump> <form_post_check>
// With VORN_RECORD_CAPTURES=1 the paused form requests and the checkout record are written as
// fixtures (check them by hand before keeping them).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const require = createRequire(import.meta.url);
const sourceDir = process.env.VORN_SOURCE_DIR;
const { chromium } = require(join(sourceDir, "ui/node_modules/playwright-core"));
const [dumpTool, checkTool] = process.argv.slice(2);
const pagesDir = join(sourceDir, "tests/fixtures/engine_pages");
const capturesDir = join(sourceDir, "tests/fixtures/engine_forms");

const scripts = JSON.parse(execFileSync(dumpTool, [], { encoding: "utf8" }));
const readScript = (elements, text) => JSON.parse(execFileSync(dumpTool, [String(elements), String(text)], { encoding: "utf8" })).read;

let server;
let origin;
let browser;
let scratch;

function picture(url) {
  const w = Number(url.searchParams.get("w") || 100);
  const h = Number(url.searchParams.get("h") || 100);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="#c33"/></svg>`;
}

before(async () => {
  server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (url.pathname.startsWith("/pages/")) {
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(readFileSync(join(pagesDir, url.pathname.slice("/pages/".length))));
    } else if (url.pathname.startsWith("/img/")) {
      response.writeHead(200, { "content-type": "image/svg+xml" });
      response.end(picture(url));
    } else {
      request.resume();
      request.on("end", () => {
        response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
        response.end("<!doctype html><title>Received</title><p>received</p>");
      });
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  scratch = mkdtempSync(join(tmpdir(), "vorn-page-scripts-"));
  browser = await chromium.launch({
    executablePath: "/usr/lib/chromium/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server.close(resolve));
  rmSync(scratch, { recursive: true, force: true });
});

// A fixture page with a fresh "vorn" world on its main frame, as every engine operation makes one;
// `first`, a script of the page's own world run before the page's.
async function open(name, first) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  if (first) await page.addInitScript(first);
  await page.goto(`${origin}/pages/${name}`);
  const cdp = await page.context().newCDPSession(page);
  const { frameTree } = await cdp.send("Page.getFrameTree");
  const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: "vorn" });
  const unwrap = (answer) => {
    assert.equal(answer.exceptionDetails, undefined, JSON.stringify(answer.exceptionDetails));
    return answer.result.value;
  };
  return {
    page,
    cdp,
    read: async (elements = 200, text = 12000) =>
      unwrap(await cdp.send("Runtime.evaluate", { expression: readScript(elements, text), contextId: executionContextId, returnByValue: true })),
    call: async (script, argument) =>
      unwrap(await cdp.send("Runtime.callFunctionOn", {
        functionDeclaration: script, executionContextId, arguments: [{ value: argument }], returnByValue: true, awaitPromise: true,
      })),
    contextId: executionContextId,
  };
}

// A read's record as the engine completes it: members left out of the answer take these values.
const RECORD_DEFAULTS = { tag: "", type: "", role: "", text: "", label: "", name: "", autocomplete: "", value: "", checked: null,
  options: null, selected: null, href: "", submits: false, form_method: "", form_action: "", irreversible: false, secret: false };
const completed = (r) => (r ? { ref: r.ref, ...RECORD_DEFAULTS, ...r } : r);
const fingerprint = (r) => [r.tag, r.type, r.text, r.label, r.name, r.form_action].join("|");
const byId = (view, page, id) => page.evaluate((i) => document.getElementById(i)?.getAttribute("data-pa-ref") ??
  document.getElementById("shop").shadowRoot.getElementById(i)?.getAttribute("data-pa-ref"), id)
  .then((ref) => completed(view.elements.find((e) => String(e.ref) === ref)));

test("a control's label comes from the labels of its own tree, in page order", async () => {
  const { page, read } = await open("labels.html");
  const view = await read();
  const labels = Object.fromEntries(view.elements.map((e) => [e.name, e.label]));
  assert.deepEqual(labels, {
    late: "Given after", wrapped: "Wrapped", two: "First Second", go: "Starts it", fake: "Fake title", inner: "Inside",
  });
  // A label the page adds or takes away between readings is seen by the next one.
  await page.evaluate(() => {
    document.querySelector('label[for="go"]').remove();
    document.body.insertAdjacentHTML("beforeend", '<label for="late">Added later</label>');
  });
  const again = Object.fromEntries((await read()).elements.map((e) => [e.name, e.label]));
  assert.equal(again.late, "Given after Added later");
  assert.equal(again.go, undefined, "a label no longer there");
});

test("the read numbers only visible controls, shadow ones included, and hides secrets", async () => {
  const { page, read, call } = await open("controls.html");
  const view = await read();
  const texts = view.elements.map((e) => e.text || e.label);
  assert.deepEqual(view.elements.map((e) => e.ref), view.elements.map((_, i) => i + 1));
  assert.deepEqual(texts.slice(0, 4), ["First", "Next page", "Add to basket", "Notes here"]);
  for (const hidden of ["Not shown", "Invisible", "Zero", "Not editable"]) assert.ok(!texts.includes(hidden), hidden);
  assert.equal(view.title, "Controls");
  assert.equal(view.more, false);
  // Every member says something: the engine fills in what is left out, an unticked box's false excepted.
  for (const e of view.elements) {
    for (const [key, value] of Object.entries(e)) {
      assert.ok(key in RECORD_DEFAULTS || key === "ref", key);
      assert.ok(value !== "" && value !== null && (value !== false || key === "checked"), `${key} of ${e.ref}`);
    }
  }

  const pw = await byId(view, page, "pw");
  assert.deepEqual([pw.value, pw.secret, pw.label], ["(hidden)", true, "Password"]);
  const empty = await byId(view, page, "pw2");
  assert.deepEqual([empty.value, empty.secret], ["", true]);
  const note = await byId(view, page, "note");
  assert.deepEqual([note.value, note.secret], ["(hidden)", true]);
  const plain = await byId(view, page, "plain");
  assert.deepEqual([plain.value, plain.secret], ["hello world", false]);
  const select = await byId(view, page, "size");
  assert.deepEqual(select.options, ["Small", "An option label that is much longer than"]);
  assert.equal(select.selected, "Small");
  // A component library's select and slider read as the controls a person sees; the field kept
  // under the select only for the form is not one.
  const colour = await byId(view, page, "colour");
  assert.deepEqual([colour.role, colour.text, colour.label], ["combobox", "Blue", "Colour"]);
  assert.equal(await byId(view, page, "colour-value"), undefined);
  const level = await byId(view, page, "level");
  assert.deepEqual([level.role, level.label, level.value], ["slider", "Level", "40"]);

  // Irreversible words, unless the control is a real link away.
  assert.equal((await byId(view, page, "del")).irreversible, true);
  assert.equal((await byId(view, page, "del2")).irreversible, false);
  assert.equal((await byId(view, page, "pay")).irreversible, true);
  assert.equal((await byId(view, page, "go-on")).irreversible, false);

  // The shadow control is clicked by its number; the page keeps only the reference marks.
  const basket = await byId(view, page, "basket");
  const clicked = await call(scripts.act, { act: "click", ref: basket.ref, fp: fingerprint(basket), choice: false, locked: false });
  assert.equal(clicked.element.text, "Add to basket");
  assert.equal(clicked.plain, true);
  assert.deepEqual(clicked.links, [`${origin}/next`, `${origin}/pages/controls.html#`, "https://example.test/account"]);
  assert.equal(await page.title(), "basket clicked");
  assert.deepEqual(await page.evaluate(() => Object.keys(window).filter((k) => k.startsWith("__vorn"))), []);
  assert.equal(await page.evaluate(() => document.querySelectorAll("[data-pa-ref]").length), view.elements.length - 1);
  await page.close();
});

test("the read cuts text by characters and applies its limits", async () => {
  const { page, read } = await open("controls.html");
  await page.evaluate(() => { document.body.insertAdjacentText("afterbegin", "😀😀😀"); });
  const view = await read(2, 2);
  assert.equal(view.elements.length, 2);
  assert.equal(view.text, "😀😀");
  assert.equal(view.more, true);
  const none = await read(0, 0);
  assert.deepEqual([none.elements, none.text, none.more], [[], "", true]);
  await page.close();
});

test("a long page is read from its start without reading it whole, and a new read leaves no old numbers", async () => {
  const { page, read } = await open("controls.html");
  await page.evaluate(() => {
    const wrap = document.createElement("div");
    for (let i = 0; i < 6000; i += 1) {
      const p = document.createElement("p");
      p.textContent = `Paragraph ${i}`;
      if (i === 3) p.style.display = "none";
      wrap.append(p);
    }
    document.body.prepend(wrap);
  });
  const view = await read(200, 60);
  assert.equal(view.more, true);
  assert.match(view.text, /^Paragraph 0\s+Paragraph 1\s+Paragraph 2\s+Paragraph 4/);
  assert.equal([...view.text].length, 60);

  // The shadow control numbered by the first read is gone from view: the second read unmarks it.
  const shadowMarks = () => page.evaluate(() => [...document.getElementById("shop").shadowRoot.querySelectorAll("[data-pa-ref]")]
    .map((el) => { el.style.display = "none"; return el.id; }));
  assert.notDeepEqual(await shadowMarks(), []);
  const again = await read(200, 60);
  assert.deepEqual(await shadowMarks(), []);
  assert.equal(await page.evaluate(() => document.querySelectorAll("[data-pa-ref]").length), again.elements.length);
  await page.close();
});

test("a read of an unchanged page changes none of its marks, and one after a change only what moved", async () => {
  const { page, read } = await open("controls.html");
  const first = await read();
  // A page watching its attributes, as many do, sees every mark the reading writes or takes off.
  await page.evaluate(() => {
    window.changedMarks = [];
    new MutationObserver((records) => window.changedMarks.push(...records.map((r) => r.attributeName)))
      .observe(document, { subtree: true, attributes: true, attributeFilter: ["data-pa-ref", "data-pa-host"] });
  });
  const changed = () => page.evaluate(() => new Promise((done) => setTimeout(() => done(window.changedMarks.splice(0)), 0)));
  assert.deepEqual(await read(), first);
  assert.deepEqual(await changed(), []);
  // A new first control renumbers every control after it.
  await page.evaluate(() => document.body.prepend(Object.assign(document.createElement("button"), { textContent: "New" })));
  const after = await read();
  assert.equal(after.elements.length, first.elements.length + 1);
  assert.ok((await changed()).length > 0);
  const marks = await page.evaluate(() => document.querySelectorAll("[data-pa-ref]").length +
    document.getElementById("shop").shadowRoot.querySelectorAll("[data-pa-ref]").length);
  assert.equal(marks, after.elements.length);
  await page.close();
});

test("acts resolve a control by number and fingerprint", async () => {
  const { page, read, call } = await open("twins.html");
  const view = await read();
  const twin = view.elements[1];
  // Two identical buttons: a stale number with their fingerprint cannot be resolved safely.
  assert.deepEqual(await call(scripts.act, { act: "find", ref: 1, fp: fingerprint(twin) }), { code: "changed" });
  assert.deepEqual(await call(scripts.act, { act: "find", ref: 40, fp: null }), { code: "no_control" });
  assert.deepEqual(await call(scripts.act, { act: "find", ref: 40, fp: "nothing|like|this" }), { code: "no_control" });
  // With one of them gone, the other is found under its new number.
  await page.evaluate(() => { document.getElementById("top").remove(); document.querySelector(".twin").remove(); });
  const found = await call(scripts.act, { act: "find", ref: 3, fp: fingerprint(twin) });
  assert.equal(found.element.ref, 1);
  assert.equal(found.element.text, "Save");

  // The highlight keeps and then restores the control's own outline.
  const own = (await read()).elements.find((e) => e.text === "Outlined");
  assert.equal((await call(scripts.act, { act: "outline", on: true, ref: own.ref, fp: fingerprint(own) })).element.ref, own.ref);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("own").style.outline, document.getElementById("own").dataset.paOutline]),
    ["rgb(214, 51, 108) solid 4px", "green solid 1px"]);
  assert.deepEqual(await call(scripts.act, { act: "outline", on: false, ref: own.ref }), { done: true });
  assert.deepEqual(await page.evaluate(() => [document.getElementById("own").style.outline, "paOutline" in document.getElementById("own").dataset]),
    ["green solid 1px", false]);
  await page.close();
});

test("a copy of a numbered control answers changed wherever the reading looked", async () => {
  // A shadow tree with numbers, one nested in it, and one the reading found with nothing to number.
  const build = () => {
    document.body.innerHTML = "<button id=buy>Buy</button><div id=full></div><div id=empty></div><div id=later></div>";
    const full = document.getElementById("full").attachShadow({ mode: "open" });
    full.innerHTML = "<button>Inside</button><div id=inner></div>";
    full.getElementById("inner").attachShadow({ mode: "open" }).innerHTML = "<a href=/deep>Deep</a>";
    document.getElementById("empty").attachShadow({ mode: "open" }).innerHTML = "<p>Nothing to press</p>";
  };
  const copyInto = (where) => {
    const full = document.getElementById("full").shadowRoot;
    const into = {
      document: document.body,
      "a numbered tree": full,
      "a nested tree": full.getElementById("inner").shadowRoot,
      "a tree without numbers": document.getElementById("empty").shadowRoot,
    }[where];
    into.append(document.getElementById("buy").cloneNode(true));
  };
  for (const where of ["document", "a numbered tree", "a nested tree", "a tree without numbers"]) {
    const { page, read, call } = await open("twins.html");
    await page.evaluate(build);
    const buy = (await read()).elements.find((e) => e.text === "Buy");
    const meant = { ref: buy.ref, fp: fingerprint(buy) };
    assert.equal((await call(scripts.act, { act: "find", ...meant })).element.ref, buy.ref, where);
    await page.evaluate(copyInto, where);
    for (const act of ["find", "submission"]) assert.deepEqual(await call(scripts.act, { act, ...meant }), { code: "changed" }, where);
    // Read again, the copy is a control of its own and each is found by its number.
    const again = await read();
    const buys = again.elements.filter((e) => e.text === "Buy");
    assert.equal(buys.length, 2, where);
    for (const one of buys) assert.equal((await call(scripts.act, { act: "find", ref: one.ref, fp: null })).element.ref, one.ref, where);
    await page.close();
  }
});

test("typing and choosing follow the field's rules", async () => {
  const { page, read, call } = await open("controls.html");
  const view = await read();
  const readOnly = await byId(view, page, "ro");
  assert.deepEqual(await call(scripts.act, { act: "type", ref: readOnly.ref, fp: fingerprint(readOnly), text: "x" }),
    { code: "action_failed", detail: "not_editable" });
  const plain = await byId(view, page, "plain");
  await call(scripts.act, { act: "type", ref: plain.ref, fp: fingerprint(plain), text: "typed" });
  assert.equal(await page.inputValue("#plain"), "typed");
  const button = await byId(view, page, "first");
  assert.deepEqual(await call(scripts.act, { act: "type", ref: button.ref, fp: fingerprint(button), text: "x" }),
    { code: "action_failed", detail: "not_a_field" });
  const select = await byId(view, page, "size");
  await call(scripts.act, { act: "select", ref: select.ref, fp: fingerprint(select), option: select.options[1] });
  assert.equal(await page.evaluate(() => document.getElementById("size").selectedIndex), 1);
  assert.deepEqual(await call(scripts.act, { act: "select", ref: select.ref, fp: null, option: "Large" }),
    { code: "action_failed", detail: "no_option" });
  await page.close();
});

test("the submission record of a fixture form is the expected record", async () => {
  const { page, read, call } = await open("checkout.html");
  const view = await read();
  const place = view.elements.find((e) => e.text === "Place order");
  assert.equal(place.submits, true);
  const { submission } = await call(scripts.act, { act: "submission", ref: place.ref, fp: fingerprint(place) });
  const expectedFile = join(pagesDir, "checkout.expected.json");
  if (process.env.VORN_RECORD_CAPTURES) writeFileSync(expectedFile, JSON.stringify(submission, null, 2).replaceAll(origin, "{origin}") + "\n");
  const expected = JSON.parse(readFileSync(expectedFile, "utf8").replaceAll("{origin}", origin));
  assert.deepEqual(submission, expected);

  const outside = view.elements.find((e) => e.text === "Outside");
  const bare = (await call(scripts.act, { act: "submission", ref: outside.ref, fp: null })).submission;
  assert.deepEqual([bare.has_form, bare.action, bare.method, bare.enctype, bare.fields, bare.odd], [false, "", "", "", [], []]);
  assert.equal(bare.button.text, "Outside");

  // Fields named like the form's own members hide neither its address, its method nor its list
  // of fields; the approver is still told a field stands in for the form's address.
  const clobbered = view.elements.find((e) => e.text === "Clobbered");
  assert.equal(clobbered.form_method, "post");
  const hidden = (await call(scripts.act, { act: "submission", ref: clobbered.ref, fp: null })).submission;
  assert.deepEqual([hidden.action, hidden.method, hidden.odd], [`${origin}/hidden-by-a-field`, "post", ["clobbered"]]);
  assert.deepEqual(hidden.fields.map((f) => f[0]), ["action", "getAttribute", "elements"]);

  // Approval candidates carry each control's record; submitting uses the form's own method.
  const approve = await call(scripts.act, { act: "approve", fp: fingerprint(place) });
  assert.deepEqual(approve.candidates, [{ ref: place.ref, submission: expected }]);
  await page.close();
});

test("the clearing script empties what was typed into secret fields only", async () => {
  const { page, call } = await open("clearing.html");
  assert.equal(await call(scripts.clearing), 5);
  assert.deepEqual(await page.evaluate(() => ["pw", "cc", "code", "plain_card", "otc", "name", "hidden"].map((id) => document.getElementById(id).value)),
    ["", "", "", "", "654321", "Ann", "keep"]);
  assert.equal(await page.evaluate(() => [document.getElementById("month").selectedIndex, document.getElementById("box").checked].join()), "0,true");
  assert.equal(await call(scripts.clearing), 0);
  await page.close();
});

test("the pictures script finds the pictures of named things", async () => {
  const { page, call } = await open("pictures.html");
  await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
  const result = await call(scripts.pictures, ["Blue Kettle", "red toaster", "Desk  Lamp", "Logo", "", "Nothing here"]);
  const img = (name) => `${origin}/img/${name}`;
  assert.deepEqual(result.found, [img("kettle.svg?w=300&h=200"), img("toaster.svg?w=240&h=240"), img("lamp.svg?w=200&h=200"), null, null, null]);
  assert.deepEqual(new Set(result.all), new Set([img("logo.svg?w=20&h=20"), img("kettle.svg?w=300&h=200"), img("toaster.svg?w=240&h=240"),
    img("lamp.svg?w=200&h=200"), img("wide.svg?w=800&h=400"), img("narrow.svg?w=400&h=200"), img("fallback.svg?w=100&h=100"), img("og.svg")]));
  await page.close();
});

test("a click leaves a real press to the engine where one lands on the control, and presses by script elsewhere", async () => {
  const { page, cdp, read, call } = await open("trusted.html", scripts.press_judge);
  const guard = (step) => call(scripts.press_guard, { step, judge: "vorn-judge" });
  const view = await read();
  const control = (text) => view.elements.find((e) => e.text === text);
  const click = (record, extra = {}) =>
    call(scripts.act, { act: "click", ref: record.ref, fp: fingerprint(record), choice: false, locked: false, press: true, ...extra });

  // Nothing is pressed by the act: the engine's real press does it.
  const trusted = await click(control("Only for people"));
  assert.equal(trusted.plain, true);
  const centre = await page.evaluate(() => {
    const box = document.getElementById("trusted").getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  assert.deepEqual(trusted.press, centre, "the button's own text is on top of it");
  assert.equal(await page.textContent("#log"), "");
  const press = async (at) => {
    for (const [type, button, buttons, clickCount] of [["mouseMoved", "none", 0, 0], ["mousePressed", "left", 1, 1], ["mouseReleased", "left", 0, 1]])
      await cdp.send("Input.dispatchMouseEvent", { type, ...at, button, buttons, clickCount });
  };
  // The judge lets the press through where its start reaches the control, and says so.
  assert.deepEqual(await guard("arm"), { point: centre });
  await press(centre);
  assert.deepEqual(await guard("disarm"), { reached: true, missed: false, slipped: false });
  assert.equal(await page.textContent("#log"), "pressed by a person");

  // Something the page slides under the point after the judge is armed gets no event of the press.
  await page.evaluate(() => {
    document.getElementById("log").textContent = "";
    window.slid = [];
    const slide = document.createElement("button");
    slide.textContent = "Delete everything";
    slide.style.cssText = "position: fixed; left: 0; top: 0; width: 100vw; height: 100vh";
    for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"]) slide.addEventListener(type, () => window.slid.push(type));
    window.slide = slide;
  });
  assert.deepEqual(await guard("arm"), { point: centre });
  await page.evaluate(() => document.body.append(window.slide));
  await press(centre);
  assert.deepEqual(await guard("disarm"), { reached: false, missed: true, slipped: false });
  assert.deepEqual(await page.evaluate(() => window.slid), []);
  // Without the judge armed the same press reaches it: the judge is what kept it away.
  await press(centre);
  assert.deepEqual(await page.evaluate(() => window.slid), ["pointerdown", "mousedown", "pointerup", "mouseup", "click"]);
  assert.deepEqual(await guard("arm"), { point: null }, "the control is covered now");
  await page.evaluate(() => window.slide.remove());
  assert.equal(await page.textContent("#log"), "");

  // Without a press to leave, the act presses by script, once, in a person's order.
  await page.evaluate(() => {
    window.seen = [];
    for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"])
      document.getElementById("reacts").addEventListener(type, () => window.seen.push(type));
  });
  const reacts = await click(control("Show more"), { press: false });
  assert.equal(reacts.press, undefined);
  assert.equal(await page.textContent("#log"), "more");
  assert.deepEqual(await page.evaluate(() => window.seen), ["pointerdown", "mousedown", "pointerup", "mouseup", "click"]);

  // A covered control gets no press to leave; the probe asks about the last control clicked.
  const covered = await click(control("Behind the banner"));
  assert.equal(covered.press, undefined);
  assert.deepEqual(await guard("arm"), { point: null });

  assert.deepEqual(await click(control("Off")), { code: "action_failed", detail: "disabled" });
  const away = await click(control("Open elsewhere"));
  assert.equal(away.new_tab, `${origin}/away`);
  const same = await click(control("Same tab"), { locked: true });
  assert.equal(same.link, `${origin}/same`);
  assert.equal(page.url(), `${origin}/pages/trusted.html`, "neither link was followed");
  await page.close();
});

// Submits a form of the capture page by its control and returns the paused request.
async function capture(form, control, prepare) {
  const { page, cdp, read, call } = await open("capture.html");
  if (prepare) await prepare(page, cdp);
  const view = await read();
  const button = view.elements.find((e) => e.text === control);
  const { submission } = await call(scripts.act, { act: "submission", ref: button.ref, fp: fingerprint(button) });
  await cdp.send("Fetch.enable", { patterns: [{ urlPattern: "*", resourceType: "Document", requestStage: "Request" }] });
  const paused = new Promise((resolve) => cdp.once("Fetch.requestPaused", resolve));
  assert.deepEqual(await call(scripts.act, { act: "submit", ref: button.ref, kind: "click" }), { done: true });
  const event = await paused;
  await cdp.send("Fetch.continueRequest", { requestId: event.requestId });
  await page.waitForURL((url) => !url.pathname.startsWith("/pages/"));
  await page.close();
  return { submission, request: event.request };
}

function decide(name, captured) {
  const text = JSON.stringify(captured, null, 2) + "\n";
  if (name && process.env.VORN_RECORD_CAPTURES) writeFileSync(join(capturesDir, `${name}.json`), text.replaceAll(origin, "http://127.0.0.1:8123"));
  return execFileSync(checkTool, [], { input: text, encoding: "utf8" }).trim();
}

test("real form requests decode to exactly the description of their records", async () => {
  const urlencoded = await capture("urlencoded", "Send");
  assert.equal(decide("urlencoded", { record: urlencoded.submission, upload: null, request: urlencoded.request }), "match");
  urlencoded.submission.fields[0][1] += "!";
  assert.equal(decide(null, { record: urlencoded.submission, upload: null, request: urlencoded.request }), "no match");

  const get = await capture("get", "Search");
  assert.equal(get.request.method, "GET");
  assert.equal(decide("get", { record: get.submission, upload: null, request: get.request }), "match");

  const bytes = Buffer.from("%PDF-1.4\nquarterly figures\r\n\u0000\u00ff");
  const file = join(scratch, "report.pdf");
  writeFileSync(file, bytes);
  const multipart = await capture("multipart", "Upload", async (page, cdp) => {
    const { root } = await cdp.send("DOM.getDocument");
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "input[name=doc]" });
    await cdp.send("DOM.setFileInputFiles", { files: [file], nodeId });
  });
  const upload = { field: "doc", file_name: "report.pdf", digest: createHash("sha256").update(bytes).digest("hex") };
  assert.equal(decide("multipart", { record: multipart.submission, upload, request: multipart.request }), "match");
  assert.equal(decide(null, { record: multipart.submission, upload: { ...upload, file_name: "other.pdf" }, request: multipart.request }), "no match");
});
