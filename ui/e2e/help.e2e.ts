import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';

async function looks(page: Page, name: string) {
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png` });
  await page.setViewportSize({ width: 960, height: 620 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: `${SCREENSHOTS}/${name}-small-dark.png` });
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.emulateMedia({ colorScheme: 'light' });
}

test.describe('Assistant › Help in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await enterDemo(page);
    await page.keyboard.press('Control+5');
    await page.getByRole('tab', { name: 'Help' }).click();
  });

  test('tutorials: posters, the player’s words in the demo, the transcript and the list', async ({ page }) => {
    await expect(page.getByText('Short videos, about a minute each, on everything Juniper can do for you.')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Welcome and home' })).toBeVisible();
    await expect(page.getByText('Tutorial 1 of 9')).toBeVisible();
    await expect(page.getByText('Next: Talking to your assistant')).toBeVisible();
    const cards = page.getByRole('region', { name: 'All tutorials' });
    await expect(cards).toContainText('0 of 9 watched');
    await expect(cards.getByRole('button')).toHaveCount(9);
    await expect(cards.getByRole('button').first()).toContainText('1:35');
    // Posters are decoded from the chunked files and drawn.
    await expect.poll(() => cards.locator('img').first().evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
    await looks(page, 'help-tutorials');

    await page.getByRole('button', { name: 'Play Welcome and home' }).click();
    await expect(page.getByText('Videos play in the Vorn app. Here, you can read the transcript below.')).toBeVisible();
    await page.getByText('Transcript', { exact: true }).click();
    await expect(page.getByText('Home shows what needs you today.')).toBeVisible();

    await cards.getByRole('button', { name: /Approvals/ }).click();
    await expect(page.getByRole('heading', { name: 'Approvals', exact: true })).toBeVisible();
    await expect(page.getByText('Tutorial 3 of 9')).toBeVisible();
    await page.getByRole('button', { name: 'Send feedback' }).click();
    await expect(page.getByRole('dialog')).toBeVisible();
  });

  test('setup and reviews: the topics, the score chart, and setup opening its conversation ready to send', async ({ page }) => {
    await page.getByRole('tab', { name: 'Setup & reviews' }).click();
    const setup = page.getByRole('region', { name: 'Setup' });
    await expect(setup).toContainText('Set Juniper up by chatting');
    await expect(setup).toContainText('Not started');
    await expect(setup).toContainText('Your day: brief and quiet hours');
    const reviews = page.getByRole('region', { name: 'Monthly performance review' });
    await expect(reviews.getByRole('img', { name: 'Scores over time. January 2026: 5 out of 10, February 2026: 8 out of 10' })).toBeVisible();
    await expect(reviews).toContainText('Approved 92% of 25 asked · replies helpful 88% · 2 corrections · 1 failed task');
    await expect(reviews.getByText('8/10')).toBeVisible();
    await looks(page, 'help-setup');

    await setup.getByRole('button', { name: 'Start setup' }).click();
    await expect(page.getByRole('heading', { name: 'Chat', level: 1 })).toBeVisible();
    await expect(page.getByRole('navigation', { name: 'Conversations' })).toContainText('Setting up');
    await expect(page.getByLabel('Message Juniper')).toHaveValue('Let’s set things up. What should I never do without asking?');

    await page.keyboard.press('Control+5');
    await page.getByRole('tab', { name: 'Help' }).click();
    await page.getByRole('tab', { name: 'Setup & reviews' }).click();
    await expect(page.getByRole('region', { name: 'Setup' })).toContainText('4 of 6 to go');
    await expect(page.getByRole('region', { name: 'Setup' }).getByRole('button', { name: 'Carry on' })).toBeVisible();
  });
});
