import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';
import { fail, ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const row = (page: Page, text: string) => page.locator('.task-row').filter({ hasText: text });

async function looks(page: Page, name: string) {
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png` });
  await page.setViewportSize({ width: 960, height: 620 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: `${SCREENSHOTS}/${name}-small-dark.png` });
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.emulateMedia({ colorScheme: 'light' });
}

test.beforeEach(async ({ page, native }) => {
  if (native) return;
  await page.setViewportSize({ width: 1280, height: 820 });
  await enterDemo(page);
});

test('Assistant › Routines: in order, with schedules in words, pausing, re-timing and running now', async ({ page }) => {
  await page.keyboard.press('Control+5');
  await page.getByRole('tab', { name: 'Routines' }).click();
  await expect(page.getByText('Times are in your time zone, Europe/Oslo.')).toBeVisible();
  // The time-zone line shows before the list arrives: wait for the rows themselves.
  await expect(page.locator('.task-title strong')).toHaveText(['Morning brief', 'Check-ins', 'Nightly reflection', 'Monthly review']);
  await expect(row(page, 'Morning brief')).toContainText('Morning brief · weekdays 7:30');
  await expect(row(page, 'Check-ins')).toContainText('every 20 minutes');
  await expect(row(page, 'Monthly review')).toContainText('Paused');
  await row(page, 'Morning brief').getByText('Last brief').click();
  await expect(row(page, 'Morning brief').locator('strong', { hasText: 'Three meetings today.' })).toBeVisible();
  await looks(page, 'routines');

  await page.getByRole('switch', { name: 'Morning brief on' }).click();
  await expect(page.getByText('Morning brief paused')).toBeVisible();
  await expect(row(page, 'Morning brief')).toContainText('Paused');

  await row(page, 'Check-ins').getByRole('button', { name: 'Change time' }).click();
  const dialog = page.getByRole('dialog', { name: 'Change time: Check-ins' });
  await dialog.getByLabel('How often').selectOption('60');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByText('Check-ins: every hour')).toBeVisible();

  await row(page, 'Nightly reflection').getByRole('button', { name: 'Run now' }).click();
  await expect(page.getByText('Nightly reflection is running. Results arrive on App.')).toBeVisible();
  await expect(row(page, 'Nightly reflection')).toContainText('Last ran just now');
});

test('Work › Scheduled: reminders, a past time refused, a repeating one added, re-timed and deleted', async ({ page }) => {
  await page.keyboard.press('Control+3');
  await page.getByRole('tab', { name: 'Scheduled' }).click();
  await expect(row(page, 'Remind me to call the framer')).toContainText(/^Once, /);
  await expect(row(page, 'Remind me to pay the workshop rent')).toContainText('Monthly on the 1st, 8:00');
  await looks(page, 'scheduled');

  const form = page.getByRole('form', { name: 'New reminder' });
  await form.getByRole('button', { name: 'Add reminder' }).click();
  await expect(form.getByLabel('What should Juniper do?')).toBeFocused();
  await form.getByLabel('What should Juniper do?').fill('Water the workshop plants');
  await form.getByLabel('Date and time').fill('2020-01-01T09:00');
  await form.getByRole('button', { name: 'Add reminder' }).click();
  await expect(page.getByText('Pick a time in the future')).toBeVisible();
  await expect(form.getByLabel('Date and time')).toBeFocused();

  await form.getByRole('tab', { name: 'Repeats' }).click();
  await form.getByLabel('Time').fill('07:15');
  await form.getByLabel('Days').selectOption('1');
  await form.getByRole('button', { name: 'Add reminder' }).click();
  await expect(page.getByText('Reminder added')).toBeVisible();
  await expect(row(page, 'Water the workshop plants')).toContainText('Mondays 7:15');
  await expect(form.getByLabel('What should Juniper do?')).toHaveValue('');

  await row(page, 'pay the workshop rent').getByRole('button', { name: 'Change time' }).click();
  const dialog = page.getByRole('dialog', { name: 'Change time: Pay the workshop rent' });
  await expect(dialog).toContainText('Monthly on the 1st');
  await dialog.getByLabel('Time').fill('10:30');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByText('Pay the workshop rent: monthly on the 1st, 10:30')).toBeVisible();

  await page.getByRole('button', { name: 'Delete reminder: Water the workshop plants' }).click();
  await expect(page.getByRole('dialog', { name: 'Delete this reminder?' })).toContainText('Water the workshop plants');
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(page.getByText('Reminder deleted')).toBeVisible();
  await expect(row(page, 'Water the workshop plants')).toHaveCount(0);
});

test('briefs: Today’s latest brief opens it among the others, rendered as Markdown', async ({ page }) => {
  await page.keyboard.press('Control+1');
  const brief = page.locator('.brief-block');
  await expect(brief).toContainText('Three meetings.');
  await brief.getByRole('button', { name: 'Read the brief' }).click();
  await expect(page.getByRole('tab', { name: 'Briefs', selected: true })).toBeVisible();
  const briefs = page.getByRole('navigation', { name: 'Briefs' });
  await expect(briefs.getByRole('button')).toHaveCount(2);
  await expect(page.getByRole('heading', { name: 'Your day' })).toBeVisible();
  await page.screenshot({ path: `${SCREENSHOTS}/briefs.png` });
  await briefs.getByRole('button').nth(1).click();
  await expect(page.locator('.brief-pane strong', { hasText: 'A quiet day.' })).toBeVisible();
  await page.getByRole('tab', { name: 'Work', exact: true }).click();
  await expect(page.getByRole('navigation', { name: 'Work' })).toBeVisible();
});

test.describe('a routine run from the desktop shell', () => {
  const PX = '/agents/ag_1/proxy';
  const reflection = { id: 'tk_r', name: 'reflection', system: true, enabled: true, cron: '0 23 * * *', next_run: 4_000_000_000, last_run: null };
  test.use({
    native: {
      ...signedInShell(),
      [`portal_api GET ${PX}/tasks`]: [ok([reflection]), ok([{ ...reflection, last_run: Math.round(Date.now() / 1000) }])],
      [`portal_api POST ${PX}/tasks/tk_r/run`]: fail({ status: 0, detail: 'operation timed out', timeout: true }),
    },
  });

  test('a run whose call times out shows only the running toast, then the fresh list', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: /^Assistant/ }).click();
    await page.getByRole('tab', { name: 'Routines' }).click();
    await row(page, 'Nightly reflection').getByRole('button', { name: 'Run now' }).click();
    await expect(page.getByText('Nightly reflection is running. Results arrive on your chat.')).toBeVisible();
    // The first list had no last run; the one fetched after the run has.
    await expect(row(page, 'Nightly reflection')).toContainText('Last ran');
    await expect(page.getByText(/took too long/)).toHaveCount(0);
  });
});
