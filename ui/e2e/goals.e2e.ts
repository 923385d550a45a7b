import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const goal = (page: Page, title: string) => page.getByRole('article', { name: title });

test.describe('Work › Goals in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await enterDemo(page);
    await page.keyboard.press('Control+3');
    await page.getByRole('tab', { name: 'Goals' }).click();
  });

  test('plans, proposed goals, accepting, steps and ideas', async ({ page }) => {
    const win = goal(page, 'Win two hospitality projects this year');
    await expect(win).toContainText('1 of 4 steps done');
    await expect(win).toContainText('On track');
    await expect(win).toContainText('Done means: Two signed contracts with hotels or restaurants');
    await expect(win).toContainText('Next: Agree the revised quote with Fjordlys');
    await expect(win).toContainText('Promise: Send Ines the moodboard for the lobby');

    const books = goal(page, 'Move the studio’s books to the new accountant');
    await expect(page.getByRole('region', { name: 'Waiting for you' })).toContainText('Juniper proposed this goal. Nothing happens until you accept.');
    await expect(books).toContainText('Juniper proposed this, from something it read. It starts when you accept it.');
    await expect(books.getByRole('button', { name: 'Tick off “Ask two accountants for a quote”' })).toBeDisabled();
    await page.screenshot({ path: `${SCREENSHOTS}/goals.png`, fullPage: true });
    await page.setViewportSize({ width: 960, height: 620 });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: `${SCREENSHOTS}/goals-small-dark.png` });
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.emulateMedia({ colorScheme: 'light' });

    await books.getByRole('button', { name: 'Accept' }).click();
    await expect(page.getByText('Accepted. Juniper will keep it moving.')).toBeVisible();
    await expect(page.getByRole('region', { name: 'Waiting for you' })).toHaveCount(0);
    await expect(books.getByRole('button', { name: 'Tick off “Ask two accountants for a quote”' })).toBeEnabled();
    await books.getByRole('button', { name: 'Tick off “Ask two accountants for a quote”' }).click();
    await expect(books).toContainText('1 of 2 steps done');

    await win.getByRole('button', { name: 'Add a step' }).click();
    const step = page.getByRole('dialog', { name: 'Add a step to “Win two hospitality projects this year”' });
    await step.getByLabel('Step').fill('Enter the hotel design award');
    await step.getByRole('button', { name: 'Add' }).click();
    await expect(win).toContainText('Enter the hotel design award');
    await expect(win).toContainText('1 of 5 steps done');

    const ideas = page.getByRole('region', { name: 'Ideas from Juniper' });
    const idea = ideas.getByRole('listitem').filter({ hasText: 'Compare two accountants' });
    await idea.getByRole('button', { name: 'Make it a goal' }).click();
    await expect(page.getByText('Proposed as a goal. Juniper is drafting its plan.')).toBeVisible();
    await expect(goal(page, 'Compare two accountants before the books move')).toContainText('Proposed');
    await ideas.getByRole('listitem').filter({ hasText: 'lighting maintenance' }).getByRole('button', { name: 'Dismiss' }).click();
    await expect(page.getByText('Dismissed. Juniper won’t suggest it again.')).toBeVisible();
    await expect(ideas).toContainText('No ideas waiting.');
  });

  test('a new goal with a drafted plan, and dropping one', async ({ page }) => {
    await page.getByRole('button', { name: 'New goal' }).click();
    const dialog = page.getByRole('dialog', { name: 'New goal' });
    await dialog.getByLabel('What do you want to achieve?').fill('Open a second workshop');
    await expect(dialog.getByLabel('Ask Juniper to draft the plan')).toBeChecked();
    await dialog.getByRole('button', { name: 'Add' }).click();
    await expect(page.getByText('Added. Juniper is drafting the plan.')).toBeVisible();
    const fresh = goal(page, 'Open a second workshop');
    await expect(fresh).toContainText('No target date · No plan yet');
    await expect(fresh).toContainText('0 of 3 steps done');

    await fresh.getByRole('button', { name: 'Drop' }).click();
    await expect(page.getByRole('dialog', { name: 'Drop “Open a second workshop”?' }))
      .toContainText('Juniper stops working on it and it moves to Finished and dropped, where you can reopen it.');
    await page.getByRole('button', { name: 'Drop it' }).click();
    await page.getByText('Finished and dropped (1)').click();
    await expect(fresh).toContainText('Dropped');
    await fresh.getByRole('button', { name: 'Reopen' }).click();
    await expect(page.getByText('Updated', { exact: true })).toBeVisible();
    await expect(page.getByText(/Finished and dropped/)).toHaveCount(0);
  });
});
