import type { Page } from '@playwright/test';
import { enterDemo, expect, nativeCalls, test } from './fixtures';
import { ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const decide = (page: Page) => page.getByRole('region', { name: 'Decide' });
const NOT_YET = 'This screen arrives with a coming update of Vorn.';
// The sidebar rather than the shortcut: a key pressed while the shell still starts can be lost.
const openToday = (page: Page) => page.getByRole('navigation', { name: 'Vorn' }).getByRole('button', { name: /^Today/ }).click();

test.describe('Today in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await openToday(page);
  });

  test('shows what needs the person and takes decisions', async ({ page }) => {
    await expect(page.getByText('8 things need you')).toBeVisible();
    await expect(decide(page).getByRole('article')).toHaveCount(2);
    await expect(decide(page).getByText('Add to your list?')).toBeVisible();
    await expect(decide(page).getByText(/^Juniper suggests reopening it and moving it to /)).toBeVisible();
    await expect(decide(page).getByText('Your Outlook calendar needs reconnecting')).toBeVisible();
    await expect(decide(page).getByText('An idea from Juniper').first()).toBeVisible();
    await page.screenshot({ path: `${SCREENSHOTS}/today.png` });
    await page.locator('.pane-body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.screenshot({ path: `${SCREENSHOTS}/today-end.png` });

    // Adding the suggested to-do takes it off the decisions and lowers the count.
    const line = decide(page).getByRole('listitem').filter({ hasText: 'Add to your list?' });
    await line.getByRole('button', { name: 'Add', exact: true }).click();
    await expect(page.getByText('Added to your list')).toBeVisible();
    await expect(page.getByText('7 things need you')).toBeVisible();

    // Approving a request moves it to History.
    const card = decide(page).getByRole('article').filter({ hasText: 'revised quote' });
    await card.getByRole('button', { name: 'Approve' }).click();
    await expect(page.getByText('Approved. Juniper is on it.')).toBeVisible();
    await expect(page.getByText('6 things need you')).toBeVisible();
    await page.getByRole('tab', { name: 'History' }).click();
    await expect(page.getByRole('article').filter({ hasText: 'revised quote' })).toContainText('Done');
  });

  test('the date, the sidebar’s count, important mail, the latest brief and what finished today', async ({ page }) => {
    const today = await page.evaluate(() => new Date().toLocaleDateString('en-GB', { weekday: 'long', day: 'numeric', month: 'long' }));
    await expect(page.locator('header.bar .today-date')).toHaveText(today);
    const line = (await page.locator('.count-line').textContent()) ?? '';
    const count = /^(\d+) things need you$/.exec(line)?.[1];
    expect(count).toBeTruthy();
    await expect(page.getByRole('navigation', { name: 'Vorn' }).getByRole('button', { name: /^Today/ })).toContainText(`${count} waiting`);

    // Seven urgent or important mails arrived in the last day: urgent ones first, newest first, six shown.
    const mail = page.getByRole('region', { name: 'Important mail' });
    await expect(mail.locator('.mail-title')).toHaveText([
      /^Lobby opening moved to Friday/, /^Kiln repair/, '(no subject)', 'Signed lease renewal attached', 'Board call moved to 16:00',
      'Fjordlys wants a second lighting option',
    ]);
    await expect(mail.getByText('Urgent', { exact: true })).toHaveCount(2);
    await expect(mail.getByRole('link', { name: 'Lobby opening moved to Friday' })).toHaveAttribute('href', 'https://mail.example/thread/lobby-opening');
    await expect(mail).not.toContainText('Newsletter');

    await expect(page.locator('.brief-block h2')).toHaveText(/^(This morning|Latest brief)$/);
    await expect(page.locator('.brief-block')).toContainText('Three meetings. Ines at 10:00 about the lobby');
    const running = page.getByRole('region', { name: 'Running now' });
    await expect(running.locator('.today-run-row').filter({ hasText: 'Book the ferry for Thursday’s site visit' })).toContainText(/Finished/);
    await expect(running.locator('.today-run-row').filter({ hasText: 'Compare three lighting suppliers' })).toContainText('Searching the web');
  });

  test('every button leads to a built screen', async ({ page }) => {
    const tab = (name: string) => page.locator('header.bar').getByRole('tab', { name: new RegExp(`^${name}`), selected: true });
    const detail = (title: string) => page.locator('.run-detail').getByRole('heading', { name: title });
    const cases: Array<[string, (p: Page) => ReturnType<Page['getByRole']>, () => ReturnType<Page['getByRole']>]> = [
      ['More in Goals', (p) => decide(p).getByRole('button', { name: 'More in Goals' }).first(), () => tab('Goals')],
      ['Fix in Connections', (p) => decide(p).getByRole('button', { name: 'Fix in Connections' }), () => tab('Connections')],
      ['Watch the short tutorials', (p) => p.getByRole('button', { name: 'Watch the short tutorials' }), () => tab('Help')],
      ['Review', (p) => p.getByRole('button', { name: 'Review', exact: true }), () => page.getByRole('heading', { name: 'Settings', level: 1 })],
      ['All commitments', (p) => p.getByRole('button', { name: 'All commitments' }), () => tab('Commitments')],
      ['All work', (p) => p.getByRole('button', { name: 'All work' }), () => tab('Running')],
      ['Follow', (p) => p.getByRole('region', { name: 'Running now' }).getByRole('button', { name: 'Follow' }).first(), () => detail('Compare three lighting suppliers')],
      ['See result', (p) => p.getByRole('button', { name: 'See result' }), () => detail('Book the ferry for Thursday’s site visit')],
      ['Read the brief', (p) => p.getByRole('button', { name: 'Read the brief' }), () => page.getByRole('heading', { name: 'Your day' })],
    ];
    for (const [name, button, arrived] of cases) {
      await openToday(page);
      await button(page).click();
      await expect(arrived(), name).toBeVisible();
      await expect(page.getByText(NOT_YET), name).toHaveCount(0);
    }
  });

  test('the review and setup start from Today, each in its conversation with the first message ready', async ({ page }) => {
    const conversations = page.getByRole('navigation', { name: 'Conversations' });
    await decide(page).getByRole('listitem').filter({ hasText: 'Your monthly review is ready' }).getByRole('button', { name: 'Start the review' }).click();
    await expect(page.getByRole('heading', { name: 'Chat', level: 1 })).toBeVisible();
    await expect(conversations).toContainText('Monthly review');
    await expect(page.getByLabel('Message Juniper')).toHaveValue('Here is how last month went. Ready to look at it together?');

    await openToday(page);
    await expect(decide(page)).not.toContainText('Your monthly review is ready');
    await page.getByRole('region', { name: 'Getting started with Juniper' }).getByRole('button', { name: 'Start', exact: true }).click();
    await expect(conversations).toContainText('Setting up');
    await expect(page.getByLabel('Message Juniper')).toHaveValue('Let’s set things up. What should I never do without asking?');
  });

  test('an unconfirmed promise is dropped only after asking, and the ask box opens chat', async ({ page }) => {
    const line = decide(page).getByRole('listitem').filter({ hasText: 'Were you promised this?' });
    await line.getByRole('button', { name: 'No' }).click();
    await expect(page.getByRole('dialog', { name: 'Drop “Fjordlys to confirm the opening date”?' })).toBeVisible();
    await page.getByRole('button', { name: 'Drop it' }).click();
    await expect(page.getByText('Dropped', { exact: true })).toBeVisible();
    await expect(line).toHaveCount(0);

    await page.getByLabel('Ask Juniper').fill('What does my Thursday look like?');
    await page.getByLabel('Ask Juniper').press('Enter');
    await expect(page.getByRole('heading', { name: 'Chat', level: 1 })).toBeVisible();
  });
});

test.describe('Today at rest', () => {
  // Every animation the page runs, with its iteration count (Infinity for an endless one).
  const animations = (page: Page) =>
    page.evaluate(() =>
      document.getAnimations().map((a) => ({ name: (a as CSSAnimation).animationName, iterations: a.effect?.getTiming().iterations ?? 0 })),
    );

  test('runs no endless animation, so an idle window stops repainting', async ({ page }) => {
    await enterDemo(page);
    await openToday(page);
    await expect(page.getByText('Running now')).toBeVisible();
    await expect(page.locator('.today-run-row .spinner').first()).toBeVisible();
    const running = await animations(page);
    expect(running.length).toBeGreaterThan(0);
    expect(running.filter((a) => !Number.isFinite(a.iterations))).toEqual([]);
  });

  test('keeps its spinners still when the person asks for reduced motion', async ({ page }) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await enterDemo(page);
    await openToday(page);
    await expect(page.locator('.today-run-row .spinner').first()).toBeVisible();
    expect((await animations(page)).filter((a) => a.name === 'spin' || a.name === 'pulse')).toEqual([]);
  });
});

test.describe('Today from the desktop shell', () => {
  const PX = '/agents/ag_1/proxy';
  test.use({
    native: {
      ...signedInShell(),
      [`portal_api GET ${PX}/todos`]: ok([
        { id: 'td:9', title: 'Book the ferry', status: 'suggested' },
        { id: 'td:10', title: 'Pay the framer', status: 'open', when: 'today' },
      ]),
    },
  });

  test('ids with colons go out as the application sends them, not escaped', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: /^Today/ }).click();
    await decide(page).getByRole('listitem').filter({ hasText: 'Book the ferry' }).getByRole('button', { name: 'Add', exact: true }).click();
    await expect(page.getByText('Added to your list')).toBeVisible();
    await page.getByRole('button', { name: 'Mark “Pay the framer” done' }).click();
    await expect(page.getByText('Done', { exact: true })).toBeVisible();
    const patches = (await nativeCalls(page, 'portal_api')).map((c) => c.req as { method: string; path: string }).filter((r) => r.method === 'PATCH');
    expect(patches.map((r) => r.path)).toEqual([`${PX}/todos/td:9`, `${PX}/todos/td:10`]);
  });
});
