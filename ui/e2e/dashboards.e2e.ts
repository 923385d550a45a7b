import type { Frame, Page } from '@playwright/test';
import { emitNative, enterDemo, expect, nativeCalls, test } from './fixtures';
import { fail, ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const toast = (page: Page) => page.locator('.toasts');

async function openDashboards(page: Page) {
  await enterDemo(page);
  await page.keyboard.press('Control+4');
  await page.locator('header.bar').getByRole('tab', { name: 'Dashboards' }).click();
  await expect(page.getByRole('heading', { name: 'Dashboards', level: 1 })).toBeVisible();
}

/** The sandboxed child the frame document draws the page in. */
async function pageChild(page: Page): Promise<Frame> {
  await expect.poll(() => page.frames().filter((f) => f.url() === 'about:srcdoc').length).toBeGreaterThan(0);
  return page.frames().find((f) => f.url() === 'about:srcdoc')!;
}

test.describe('dashboards in the demo', () => {
  // Under the release policy, as served: the frame comes from the page frame's http form, which the
  // test server answers for as the shell answers for its scheme.
  test('the list shows update times, schedules and the untrusted mark', async ({ page }) => {
    await openDashboards(page);
    const cards = page.locator('.dashboard-card');
    await expect(cards.first()).toContainText('Studio pipeline');
    await expect(cards.first()).toContainText(/Updated \d+ h ago, refreshed weekdays 7:00/);
    await expect(cards.nth(1)).toContainText('Made from emails or web pages');
  });

  test('a trusted page draws through the frame with its data, no network and no inline handlers', async ({ page, problems }) => {
    await openDashboards(page);
    await page.locator('.dashboard-card', { hasText: 'Studio pipeline' }).click();
    const frame = page.locator('iframe.live-page-frame');
    await expect(frame).toHaveAttribute('sandbox', 'allow-scripts');
    await expect(frame).toBeVisible();
    const child = await pageChild(page);
    await expect(child.locator('#total')).toHaveText(/In quotes: NOK\s?675,000/);
    expect(await child.evaluate(() => typeof fetch)).toBe('undefined');
    expect(await child.evaluate(() => typeof XMLHttpRequest)).toBe('undefined');
    await expect(child.locator('#more')).not.toHaveAttribute('onclick');
    // The layout's inline onclick was refused by the child's policy as it was read, before the guard took it out.
    expect(dropExpected(problems, (p) => p.includes('Executing inline event handler') || p === 'policy: script-src-attr inline')).toBeGreaterThan(0);
    // The child's policy lets exactly its own inline scripts run: one hash for each distinct script.
    await expect(frame).toHaveAttribute('src', /^http:\/\/vornpage\.localhost:\d+\/$/);
    const outer = page.frames().find((f) => f.url().startsWith('http://vornpage.localhost:'))!;
    const policy = await outer.evaluate(async () => {
      const srcdoc = document.querySelector('iframe')!.srcdoc;
      const parsed = new DOMParser().parseFromString(srcdoc, 'text/html');
      const texts = [...new Set([...parsed.querySelectorAll('script:not([src])')].map((s) => s.textContent ?? ''))];
      const hash = async (t: string) => btoa(String.fromCharCode(...new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(t)))));
      const expected = await Promise.all(texts.map(hash));
      const content = parsed.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute('content')!;
      const listed = [...content.matchAll(/'sha256-([^']+)'/g)].map((m) => m[1]);
      return { expected: expected.sort(), listed: listed.sort(), scripts: texts.length };
    });
    expect(policy.scripts).toBeGreaterThan(3);
    expect(policy.listed).toEqual(policy.expected);
    await child.locator('#more').click();
    await expect(child.locator('table')).toContainText('Harbour Trust');
    const height = (await frame.boundingBox())!.height;
    expect(height).toBeGreaterThanOrEqual(160);
    expect(height).toBeLessThanOrEqual(8008);
    expect(await child.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('light');
    await page.screenshot({ path: `${SCREENSHOTS}/dashboard-trusted.png` });
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => child.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    await page.screenshot({ path: `${SCREENSHOTS}/dashboard-trusted-dark.png` });
    await page.setViewportSize({ width: 960, height: 620 });
    await page.screenshot({ path: `${SCREENSHOTS}/dashboard-960-dark.png` });

    await page.getByRole('button', { name: 'Refresh now' }).click();
    await expect(toast(page)).toContainText('Juniper is gathering the figures. The dashboard updates here when it’s done.');

    // A layout that reaches for the network finds nothing there, and says it couldn't be drawn.
    await frame.evaluate((el: HTMLIFrameElement) => el.contentWindow!.postMessage({
      type: 'page', html: '<script>function render(data, kit) { fetch("https://elsewhere.example/"); }</script>', data: {}, theme: 'light', outside: false,
    }, '*'));
    const drawn = () => page.frames().find((f) => f.url() === 'about:srcdoc' && !f.isDetached())?.locator('.k-error').textContent({ timeout: 500 });
    await expect.poll(() => drawn()?.catch(() => null)).toMatch(/^This page couldn't be drawn: .*fetch/);
  });

  test('an untrusted page shows the standard layout and its warning, and is checked after a moment', async ({ page }) => {
    await openDashboards(page);
    await page.locator('.dashboard-card', { hasText: 'Lighting suppliers' }).click();
    await expect(page.getByText('Made from emails or web pages: check its figures; nothing in it can act for you.')).toBeVisible();
    await expect(page.locator('iframe[title="Page content, made from emails or web pages"]')).toBeVisible();
    const child = await pageChild(page);
    await expect(child.getByText('Shown in a standard layout: this page was made with emails or documents in view')).toBeVisible();
    await expect(child.locator('table')).toContainText('Nord Armatur');
    await expect(child.getByText('(hidden: this text asked for a sign-in, a code or payment details, which a page never does)')).toBeVisible();
    await expect(child.getByText('Please sign in')).toHaveCount(0);
    await page.screenshot({ path: `${SCREENSHOTS}/dashboard-untrusted.png` });

    const check = page.getByRole('button', { name: 'I’ve checked it' });
    await expect(check).toBeEnabled();
    await check.click();
    await page.getByRole('dialog', { name: 'Keep this page as yours?' }).getByRole('button', { name: 'Yes, I’ve checked it' }).click();
    await expect(toast(page)).toContainText('Dashboard checked');
    await expect(page.getByText('Made from emails or web pages: check its figures')).toHaveCount(0);
  });

  test('an untrusted page is checked before sharing; a page is shared and deleted', async ({ page }) => {
    await openDashboards(page);
    await page.locator('.dashboard-card', { hasText: 'Lighting suppliers' }).click();
    await expect(page.getByRole('button', { name: 'I’ve checked it' })).toBeEnabled();
    await page.getByRole('button', { name: 'Share' }).click();
    await page.getByRole('dialog', { name: 'Check it, then share' }).getByRole('button', { name: 'Looks right, share it' }).click();
    const share = page.getByRole('dialog', { name: 'Share “Lighting suppliers from the inbox”' });
    await expect(share).toContainText('People with a link see this page as it is now, read only, as Juniper keeps it current.');
    // A page may be public: such a link has no end date to choose.
    await expect(share.getByLabel('Link works for')).toBeVisible();
    await share.getByText('Anyone, with no end date').click();
    await expect(share.getByLabel('Link works for')).toHaveCount(0);
    await share.getByRole('button', { name: 'Create link' }).click();
    await expect(toast(page)).toContainText('Link created');
    const card = share.locator('.share-card');
    await expect(card).toContainText('Anyone, public · no end date · not opened yet');
    await expect(share).toContainText('1 link working now');
    await card.getByRole('button', { name: 'Copy link' }).click();
    await expect(toast(page)).toContainText(/Link copied|Select the link below and press Ctrl\+C to copy it/);
    await card.getByRole('button', { name: 'Stop sharing' }).click();
    await expect(toast(page)).toContainText('That link no longer works');
    await expect(share).toContainText('Not shared yet');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog', { name: 'Delete “Lighting suppliers from the inbox”?' }).getByRole('button', { name: 'Delete' }).click();
    await expect(toast(page)).toContainText('Dashboard deleted');
    await expect(page.locator('.dashboard-card')).toHaveCount(1);
  });

});

/** Takes the complaints a walk expects out of the list the fixture checks; returns how many there were. */
function dropExpected(problems: string[], expected: (p: string) => boolean): number {
  const found = problems.filter(expected).length;
  problems.splice(0, problems.length, ...problems.filter((p) => !expected(p)));
  return found;
}

// This browser has no handler for the shell's page-frame scheme: it refuses to navigate the frame
// there, and then reports the frame's empty address against the policy. Those complaints are expected.
function dropUnknownScheme(problems: string[]) {
  const unknownScheme = (p: string) => p.includes('Navigation to external protocol blocked by sandbox')
    || p.startsWith("console: Framing '' violates") || p === 'policy: frame-src ';
  expect(dropExpected(problems, unknownScheme)).toBeLessThanOrEqual(6);
}

const pageAt = (version: number, untrusted: boolean, title = 'Weekly figures') =>
  ok({ id: 'pg_week', title, updated_at: 1_700_000_000 + version, version, untrusted, html_untrusted: untrusted, html: '', data: {},
    refresh: { cron: '0 7 * * 1-5' } });

test.describe('the page frame inside the desktop shell', () => {
  // This browser has no handler for the shell's page-frame scheme; the walk checks what the interface
  // asks of the shell, not the frame's loading.
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/pages': ok([{ id: 'pg_one', title: 'One', updated_at: 1 }]),
      'portal_api GET /agents/ag_1/proxy/pages/pg_one': ok({ id: 'pg_one', title: 'One', updated_at: 1, version: 1, html: '', data: {} }),
      'portal_api GET /agents/ag_1/proxy/pages/pg_gone': fail({ status: 404, detail: 'Not Found' }),
    },
  });

  test('the native page-frame flag is on while a page is shown and off after; addresses that name none say so', async ({ page, problems }) => {
    await page.goto('/');
    await expect(page.locator('.agent-name', { hasText: 'Pilot' })).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'dashboards', id: 'pg_one' });
    await expect(page.locator('iframe.live-page-frame')).toHaveAttribute('src', 'vornpage://localhost/');
    await expect.poll(async () => (await nativeCalls(page, 'page_frame_live')).map((c) => c.live)).toEqual([false, true]);
    // Here the frame never says it is ready, so after twelve seconds the page says so and offers a retry.
    await expect(page.getByText('This page couldn’t be shown just now.')).toBeVisible();
    await page.getByRole('button', { name: 'Try again' }).click();
    await expect(page.getByText('This page couldn’t be shown just now.')).toHaveCount(0);
    await emitNative(page, 'deep-link', { section: 'dashboards', id: 'not a page' });
    await expect(page.getByText('The address doesn’t name a dashboard.')).toBeVisible();
    await expect.poll(async () => (await nativeCalls(page, 'page_frame_live')).map((c) => c.live)).toEqual([false, true, false]);
    await emitNative(page, 'deep-link', { section: 'dashboards', id: 'pg_gone' });
    await expect(page.getByRole('heading', { name: 'That dashboard is gone' })).toBeVisible();
    await page.getByRole('button', { name: 'All dashboards' }).click();
    await expect(page.getByRole('heading', { name: 'Dashboards', level: 1 })).toBeVisible();
    dropUnknownScheme(problems);
  });
});

test.describe('a dashboard kept current inside the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/pages/pg_week': pageAt(1, false),
      'portal_api POST /agents/ag_1/proxy/pages/pg_week/refresh': ok({ run_id: 'run_1' }),
      'portal_api PATCH /agents/ag_1/proxy/pages/pg_week': fail({ status: 409, detail: 'the page changed after you looked at it' }),
    },
  });

  test('Refresh now fetches every five seconds; a marked version waits, and is checked only after a moment', async ({ page, problems }) => {
    const fetches = async () => (await nativeCalls(page, 'portal_api')).filter((c) => (c.req as { path: string }).path.endsWith('/pages/pg_week')).length;
    await page.clock.install();
    await page.goto('/');
    await expect(page.locator('.agent-name', { hasText: 'Pilot' })).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'dashboards', id: 'pg_week' });
    await expect(page.getByRole('heading', { name: 'Weekly figures' })).toBeVisible();
    const before = await fetches();
    await page.clock.runFor(6_000);
    expect(await fetches()).toBe(before);

    await page.getByRole('button', { name: 'Refresh now' }).click();
    await expect(toast(page)).toContainText('Pilot is gathering the figures.');
    await page.clock.runFor(5_500);
    await expect.poll(fetches).toBe(before + 1);

    // A version made from outside content is never put in place by itself.
    await page.evaluate((answer) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock
      .answer('portal_api GET /agents/ag_1/proxy/pages/pg_week', answer), (await pageAt(2, true, 'Weekly figures, from the inbox')));
    await page.clock.runFor(5_500);
    await expect(page.getByText('This page changed: review the new version.')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Weekly figures', exact: true })).toBeVisible();
    // From here the page's time moves only when the walk moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2_000);
    await page.getByRole('button', { name: 'Show the new version' }).click();
    await expect(page.getByRole('heading', { name: 'Weekly figures, from the inbox' })).toBeVisible();
    await expect(page.getByText('Version 2')).toBeVisible();

    const check = page.getByRole('button', { name: 'I’ve checked it' });
    await expect(check).toBeDisabled();
    await page.clock.runFor(1_900);
    await expect(check).toBeDisabled();
    await page.clock.runFor(200);
    await expect(check).toBeEnabled();
    // A version newer than the one checked is shown instead of being approved unseen.
    await page.evaluate((answer) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock
      .answer('portal_api GET /agents/ag_1/proxy/pages/pg_week', answer), (await pageAt(3, true, 'Weekly figures, newer')));
    await check.click();
    await page.getByRole('dialog', { name: 'Keep this page as yours?' }).getByRole('button', { name: 'Yes, I’ve checked it' }).click();
    await expect(toast(page)).toContainText('The page changed while you were looking. This is the new version: check it before you approve it.');
    await expect(page.getByText('Version 3')).toBeVisible();
    dropUnknownScheme(problems);
  });
});
