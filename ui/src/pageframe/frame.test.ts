// The outer script of the frame document the shell serves, run against a small stand-in for the few
// window and document calls it makes: which messages it believes, the child's policy, the heights it
// passes up, and a page that arrives while the one before is still being hashed.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it, vi } from 'vitest';

const ORIGIN = 'http://127.0.0.1:4417';
let frameScript = '';
let headText = '';

const SCRIPT = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/g;
/** Inline scripts of a piece of markup, as an inert parse finds them: those with a source address skipped. */
const inlineScripts = (html: string) => [...html.matchAll(SCRIPT)].filter((m) => !/\ssrc=/.test(m[1] ?? '')).map((m) => m[2]);
const hashOf = (text: string) => createHash('sha256').update(text).digest('base64');

class FakeParser {
  parseFromString(html: string) {
    const scripts = [...html.matchAll(SCRIPT)].map((m) => ({ textContent: m[2], hasAttribute: (a: string) => a === 'src' && /\ssrc=/.test(m[1] ?? '') }));
    return { querySelectorAll: () => scripts };
  }
}

type Child = { srcdoc: string; removed: boolean; style: Record<string, string>; got: unknown[]; contentWindow: { postMessage: (m: unknown) => void } };

/** One frame document, freshly started: what it builds, what it tells its parent, and its message door. */
function startFrame() {
  const children: Child[] = [];
  const toParent: Array<[unknown, string]> = [];
  let onMessage: (event: { source: unknown; origin: string; data: unknown }) => void = () => {};
  const window = { addEventListener: (type: string, handler: typeof onMessage) => type === 'message' && (onMessage = handler) };
  const parent = { postMessage: (message: unknown, origin: string) => toParent.push([message, origin]) };
  const document = {
    getElementById: () => ({ innerHTML: headText }),
    documentElement: { style: {} },
    body: { append: (child: Child) => children.push(child) },
    createElement: () => {
      const child: Child = {
        srcdoc: '', removed: false, style: {}, got: [],
        contentWindow: { postMessage: (m: unknown) => child.got.push(m) },
      };
      return Object.assign(child, { setAttribute: () => {}, remove: () => { child.removed = true; } });
    },
  };
  new Function('window', 'document', 'parent', 'location', 'DOMParser', frameScript)(window, document, parent, { origin: ORIGIN }, FakeParser);
  const fromParent = (data: unknown, origin = ORIGIN) => onMessage({ source: parent, origin, data });
  const fromChild = (child: Child, data: unknown) => onMessage({ source: child.contentWindow, origin: 'null', data });
  return { children, toParent, fromParent, fromChild, send: onMessage };
}

const policyOf = (child: Child) => /content="([^"]*)"/.exec(child.srcdoc)![1];

beforeAll(() => {
  const frame = readFileSync(new URL('../../../config/page-frame.html', import.meta.url), 'utf8');
  const headStart = frame.indexOf('<template id="page-head">') + '<template id="page-head">'.length;
  const headEnd = frame.indexOf('</template>', headStart);
  headText = frame.slice(headStart, headEnd);
  const outer = frame.indexOf('<script>', headEnd) + '<script>'.length;
  frameScript = frame.slice(outer, frame.indexOf('</script>', outer));
});

describe('the page frame', () => {
  it('says it is ready to the interface’s origin, taken from its address', () => {
    expect(startFrame().toParent).toEqual([[{ type: 'frame-ready' }, ORIGIN]]);
  });

  it.each([
    ['two copies of one script and another', '<script>render1()</script><p>x</p><script>render1()</script><script>two()</script>', false],
    ['a script with a source address', '<script src="https://elsewhere.example/x.js">ignored()</script><script>mine()</script>', false],
    ['no script of its own, made from outside content', '<h1>Plain</h1>', true],
  ])('lets exactly the distinct inline scripts run: %s', async (_, html, outside) => {
    const frame = startFrame();
    frame.fromParent({ type: 'page', html, data: {}, theme: 'light', outside });
    await vi.waitFor(() => expect(frame.children).toHaveLength(1));
    const policy = policyOf(frame.children[0]);
    const listed = [...policy.matchAll(/'sha256-([^']+)'/g)].map((m) => m[1]);
    const expected = new Set(inlineScripts(headText + (outside ? '<script>__vornPage.fromOutside()</script>' : '') + html).map(hashOf));
    expect(listed.sort()).toEqual([...expected].sort());
    expect(policy).toMatch(/^default-src 'none'; script-src 'sha256-/);
    expect(policy).toContain("connect-src 'none'");
    expect(frame.children[0].srcdoc).toContain(`<body>${html}</body>`);
  });

  it('draws only the later of two pages when the first is still being hashed', async () => {
    const frame = startFrame();
    frame.fromParent({ type: 'page', html: '<p>first</p>', data: 1, theme: 'light', outside: false });
    frame.fromParent({ type: 'page', html: '<p>second</p>', data: 2, theme: 'light', outside: false });
    await vi.waitFor(() => expect(frame.children.length).toBeGreaterThan(0));
    await new Promise((r) => setTimeout(r, 50));
    expect(frame.children).toHaveLength(1);
    expect(frame.children[0].srcdoc).toContain('<p>second</p>');
  });

  it('believes the page only from its parent at the interface’s origin, and sizes only from its child', async () => {
    const frame = startFrame();
    frame.fromParent({ type: 'page', html: '<p>forged</p>', data: 1, theme: 'light', outside: false }, 'null');
    frame.send({ source: {}, origin: ORIGIN, data: { type: 'page', html: '<p>forged</p>', data: 1 } });
    await new Promise((r) => setTimeout(r, 100));
    expect(frame.children).toHaveLength(0);

    frame.fromParent({ type: 'page', html: '<p>x</p>', data: { n: 1 }, theme: 'dark', outside: false });
    await vi.waitFor(() => expect(frame.children).toHaveLength(1));
    const child = frame.children[0];
    expect(child.srcdoc).not.toContain('forged');
    frame.fromParent({ type: 'page-height', height: 9 });
    expect(frame.toParent).toHaveLength(1);
    // The child hears the theme, then the data, once it says it listens.
    frame.fromChild(child, { type: 'page-ready' });
    expect(child.got).toEqual([{ type: 'page-theme', theme: 'dark' }, { type: 'page-data', data: { n: 1 } }]);
  });

  it.each([[20000, 8000], [10, 120], ['x', 120], [640.5, 640.5]])('passes a page height of %s up as %s', async (asked, passed) => {
    const frame = startFrame();
    frame.fromParent({ type: 'page', html: '<p>x</p>', data: null, theme: 'light', outside: false });
    await vi.waitFor(() => expect(frame.children).toHaveLength(1));
    frame.fromChild(frame.children[0], { type: 'page-height', height: asked });
    expect(frame.toParent.at(-1)).toEqual([{ type: 'page-height', height: passed }, ORIGIN]);
    expect(frame.children[0].style.height).toBe(`${passed}px`);
  });
});
