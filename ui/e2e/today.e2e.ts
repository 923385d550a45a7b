import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const decide = (page: Page) => page.getByRole('region', { name: 'Decide' });

test.describe('Today in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await page.keyboard.press('Control+1');
  });

  test('shows what needs the person and takes decisions', async ({ page }) => {
    await expect(page.getByText('7 things need you')).toBeVisible();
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
    await expect(page.getByText('6 things need you')).toBeVisible();

    // Approving a request moves it to History.
    const card = decide(page).getByRole('article').filter({ hasText: 'revised quote' });
    await card.getByRole('button', { name: 'Approve' }).click();
    await expect(page.getByText('Approved. Juniper is on it.')).toBeVisible();
    await expect(page.getByText('5 things need you')).toBeVisible();
    await page.getByRole('tab', { name: 'History' }).click();
    await expect(page.getByRole('article').filter({ hasText: 'revised quote' })).toContainText('Done');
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
    await page.keyboard.press('Control+1');
    await expect(page.getByText('Running now')).toBeVisible();
    await expect(page.locator('.run-row .spinner').first()).toBeVisible();
    const running = await animations(page);
    expect(running.length).toBeGreaterThan(0);
    expect(running.filter((a) => !Number.isFinite(a.iterations))).toEqual([]);
  });

  test('keeps its spinners still when the person asks for reduced motion', async ({ page }) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await enterDemo(page);
    await page.keyboard.press('Control+1');
    await expect(page.locator('.run-row .spinner').first()).toBeVisible();
    expect((await animations(page)).filter((a) => a.name === 'spin' || a.name === 'pulse')).toEqual([]);
  });
});
