import type { Page } from '@playwright/test';
import { emitNative, expect, nativeCalls, test } from './fixtures';
import { ok, signedInShell } from './mockBridge';

// A window nobody looks at costs nothing: the places' polling rests while it is hidden or another
// window has the focus, and refreshes once when it comes back; a re-read that brings the same
// answer leaves the page untouched.

const setWindow = (page: Page, state: 'hidden' | 'visible' | 'blur' | 'focus') =>
  page.evaluate((s) => {
    if (s === 'blur' || s === 'focus') {
      // Headless Chromium keeps the page focused; the window's own word is what the interface follows.
      Object.defineProperty(document, 'hasFocus', { configurable: true, value: () => s === 'focus' });
      window.dispatchEvent(new Event(s));
      return;
    }
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => s === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state);

// How often the goals list has been read, and the goals place opened with the page's clock in hand.
const goalReadsOf = async (page: Page) => (await nativeCalls(page, 'portal_api'))
  .filter((c) => (c.req as { path: string }).path.endsWith('/proxy/goals?status=any')).length;
async function openGoalsOnAClock(page: Page) {
  await page.clock.install();
  await page.goto('/');
  await expect(page.locator('.agent-name', { hasText: 'Pilot' })).toBeVisible();
  await emitNative(page, 'deep-link', { section: 'goals' });
}

test.describe('Polling follows the window', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/goals': ok([]),
    },
  });

  for (const away of ['hidden', 'blur'] as const) {
    test(`rests while the window is ${away === 'hidden' ? 'hidden' : 'unfocused'} and refreshes once on return`, async ({ page }) => {
      const goalReads = () => goalReadsOf(page);
      await openGoalsOnAClock(page);
      await expect.poll(goalReads).toBeGreaterThan(0);

      // Seen and in use: the goals list is read again every 20 seconds, on the shared grid, whose
      // first mark comes 10 to 30 seconds after the list's first read.
      const seen = await goalReads();
      await page.clock.runFor(81_000);
      await expect.poll(goalReads).toBeGreaterThanOrEqual(seen + 3);

      await setWindow(page, away);
      await page.clock.runFor(1_000);
      const resting = await goalReads();
      await page.clock.runFor(300_000);
      expect(await goalReads()).toBe(resting);

      await setWindow(page, away === 'hidden' ? 'visible' : 'focus');
      await page.clock.runFor(1_000);
      await expect.poll(goalReads).toBe(resting + 1);
      await page.clock.runFor(5_000);
      expect(await goalReads()).toBe(resting + 1);
    });
  }
});

test.describe('An equal re-read', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/goals': ok([{ id: 'gl_1', title: 'Open the second shop', status: 'active', steps: [] }]),
    },
  });

  test('changes nothing on the page', async ({ page }) => {
    const goalReads = () => goalReadsOf(page);
    await openGoalsOnAClock(page);
    await expect(page.getByText('Open the second shop').first()).toBeVisible();
    await page.clock.runFor(1_000);
    await page.evaluate(() => {
      const w = window as unknown as { __changes: string[] };
      w.__changes = [];
      new MutationObserver((list) => list.forEach((m) => w.__changes.push(`${m.type} ${(m.target as Element).className ?? ''}`)))
        .observe(document.querySelector('main')!, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const seen = await goalReads();
    await page.clock.runFor(61_000);
    await expect.poll(goalReads).toBeGreaterThanOrEqual(seen + 3);
    await page.clock.runFor(1_000);
    expect(await page.evaluate(() => (window as unknown as { __changes: string[] }).__changes)).toEqual([]);
  });
});
