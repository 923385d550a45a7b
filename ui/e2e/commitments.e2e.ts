import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';
import { fail, ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const line = (page: Page, text: string) => page.locator('.cm-line').filter({ hasText: text });

async function looks(page: Page, name: string) {
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png`, fullPage: true });
  await page.setViewportSize({ width: 960, height: 620 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: `${SCREENSHOTS}/${name}-small-dark.png` });
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.emulateMedia({ colorScheme: 'light' });
}

test.describe('Work › Commitments in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await enterDemo(page);
    await page.keyboard.press('Control+3');
    await page.getByRole('tab', { name: 'Commitments' }).click();
  });

  test('lists, filters, adds, ticks and drops', async ({ page }) => {
    await expect(line(page, 'Sign the lease renewal for the workshop')).toContainText('Mine');
    await expect(line(page, 'Send Ines the moodboard for the lobby')).toContainText('Promised to Ines Vale');
    const owed = line(page, 'Fjordlys to confirm the opening date');
    await expect(owed).toContainText('Owed to me by Fjordlys Hotels');
    await expect(owed).toContainText('Taken from an email: confirm it’s real and Juniper will follow it up.');
    await expect(line(page, 'Glaze samples: which finish?')).toContainText('Lis Kaarby is waiting on your reply, 30 h');
    await expect(page.getByRole('region', { name: 'Suggested from your mail' })).toContainText('Reply to the ceramics supplier about glaze samples');
    await looks(page, 'commitments');

    // Owed to me shows only what others promised.
    await page.getByRole('tab', { name: 'Owed to me' }).click();
    await expect(page.locator('.cm-line')).toHaveCount(1);
    await owed.getByRole('button', { name: 'Confirm', exact: true }).click();
    await expect(page.getByText('Confirmed. Juniper will follow it up.')).toBeVisible();
    await expect(owed).not.toContainText('Taken from an email');

    await page.getByRole('tab', { name: 'All' }).click();
    await page.getByLabel('Add a to-do').fill('Renew my passport');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await expect(page.getByText('Added to your list')).toBeVisible();
    await expect(line(page, 'Renew my passport')).toContainText('Any time');
    await page.getByRole('button', { name: 'Tick off “Renew my passport”' }).click();
    await expect(line(page, 'Renew my passport')).toHaveCount(0);
    await page.getByRole('switch', { name: 'Show done' }).click();
    await expect(page.getByRole('region', { name: 'Done' })).toContainText('Renew my passport');

    // The added to-do's notice goes first, so the one that shows next is the accepted suggestion's.
    await expect(page.getByText('Added to your list')).toHaveCount(0);
    await page.getByRole('region', { name: 'Suggested from your mail' }).getByRole('button', { name: 'Accept' }).click();
    await expect(page.getByText('Added to your list')).toBeVisible();
    await expect(page.getByRole('region', { name: 'Suggested from your mail' })).toHaveCount(0);

    await line(page, 'Send Ines the moodboard').getByRole('button', { name: 'Drop' }).click();
    await expect(page.getByRole('dialog', { name: 'Drop “Send Ines the moodboard for the lobby”?' })).toContainText('Juniper stops tracking it and won’t remind anyone about it.');
    await page.getByRole('button', { name: 'Drop it' }).click();
    await expect(page.getByText('Dropped', { exact: true })).toBeVisible();
    await expect(line(page, 'Send Ines the moodboard')).toHaveCount(0);
  });

  test('the item sheet, the service’s actions, and what waits on a reply', async ({ page }) => {
    await line(page, 'Sign the lease renewal').getByRole('button', { name: 'Sign the lease renewal for the workshop', exact: true }).click();
    const sheet = page.getByRole('dialog', { name: 'Sign the lease renewal for the workshop' });
    await expect(sheet).toContainText('Who');
    await expect(sheet.getByRole('button', { name: 'Mark done' })).toBeVisible();
    await expect(sheet.getByRole('button', { name: 'Tell Juniper about this: Sign the lease renewal for the workshop' })).toBeVisible();
    await looks(page, 'commitments-sheet');
    await sheet.getByRole('button', { name: 'Remind me tomorrow' }).click();
    // The service's own words for what it did; a reminder leaves the sheet open.
    await expect(page.getByText(/^Reminder set for \w{3} \d+ \w{3} \d\d:\d\d$/)).toBeVisible();
    await expect(sheet).toBeVisible();
    await expect(sheet.getByText(/^Reminder /)).toBeVisible();
    await sheet.getByText('Adjust').click();
    await sheet.getByRole('button', { name: 'Edit' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit to-do' });
    await edit.getByLabel('Notes (optional)').fill('The landlord wants it signed in blue ink.');
    await edit.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByText('Saved', { exact: true })).toBeVisible();
    await expect(line(page, 'Sign the lease renewal')).toContainText('blue ink');

    await page.getByRole('button', { name: 'Add a promise' }).click();
    await expect(page.getByRole('dialog', { name: 'Add a promise' })).toBeVisible();
    await page.keyboard.press('Escape');

    await page.getByRole('tab', { name: 'Waiting on a reply' }).click();
    await expect(line(page, 'Lobby lighting quote')).toContainText('Waiting on Brann Lys AS’s reply, 2 days');
    await line(page, 'Glaze samples').getByRole('button', { name: 'Set aside' }).click();
    await expect(page.getByText('Set aside. It comes back if they write again.')).toBeVisible();
    await line(page, 'Fjordlys: signed quote').getByRole('button', { name: 'Stop waiting' }).click();
    await expect(page.getByRole('dialog', { name: 'Stop waiting on this reply?' })).toContainText('“Fjordlys: signed quote”');
    await page.getByRole('dialog').getByRole('button', { name: 'Stop waiting' }).click();
    await expect(page.getByText('Stopped waiting on that reply')).toBeVisible();
    await expect(line(page, 'Fjordlys: signed quote')).toHaveCount(0);
  });
});

test.describe('Work › Commitments from the desktop shell', () => {
  const PX = '/agents/ag_1/proxy';
  test.use({
    native: {
      ...signedInShell(),
      [`portal_api GET ${PX}/todos`]: ok([{ id: 'td_9', title: 'Book the ferry', status: 'open', due_at: null }]),
      [`portal_api GET ${PX}/commitments`]: ok([]),
      [`portal_api GET ${PX}/plate`]: fail({ status: 500, detail: 'down' }),
      [`portal_api PATCH ${PX}/todos/td_9`]: fail({ status: 409, detail: 'the list is locked for maintenance' }),
    },
  });

  test('a refused tick puts the to-do back', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: /^Work/ }).click();
    await page.getByRole('tab', { name: 'Commitments' }).click();
    await page.getByRole('button', { name: 'Tick off “Book the ferry”' }).click();
    await expect(page.getByText('The list is locked for maintenance.')).toBeVisible();
    await expect(line(page, 'Book the ferry')).toBeVisible();
    // Without the service's action list, the sheet offers its own buttons.
    await line(page, 'Book the ferry').getByRole('button', { name: 'Book the ferry', exact: true }).click();
    await expect(page.getByRole('dialog').getByRole('button', { name: 'Done', exact: true })).toBeVisible();
    await expect(page.getByRole('dialog').getByRole('button', { name: 'Tell Pilot about this: Book the ferry' })).toBeVisible();
  });
});
