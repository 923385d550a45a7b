import type { Page } from '@playwright/test';
import { enterDemo, expect, nativeCalls, test } from './fixtures';
import { fail, ok, signedInShell } from './mockBridge';

const SHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const runs = (page: Page) => page.getByRole('navigation', { name: 'Work' });
const detail = (page: Page) => page.locator('.run-detail');

async function openRunning(page: Page) {
  await enterDemo(page);
  await page.keyboard.press('Control+3');
  await page.getByRole('tab', { name: /Running/ }).click();
}

test.describe('Work › Running in the demo', () => {
  test.beforeEach(async ({ page }) => openRunning(page));

  test('lists runs, opens one, and shows its steps, files, result and approvals', async ({ page }) => {
    await expect(runs(page).getByText('2 in progress')).toBeVisible();
    await expect(runs(page).getByRole('button', { name: /Morning brief/ })).toHaveCount(0);
    // The first run in progress is shown until another is chosen.
    await expect(detail(page).getByRole('heading', { name: 'Compare three lighting suppliers' })).toBeVisible();
    await runs(page).getByRole('button', { name: /Prepare the revised Fjordlys quote/ }).click();
    await expect(detail(page).getByText('Waiting for your approval below.')).toBeVisible();
    await expect(detail(page).getByText('3 steps so far')).toBeVisible();
    await expect(detail(page).getByText('Fjordlys quote v1.pdf')).toBeVisible();
    await expect(detail(page).getByText('· Uploaded')).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/running.png` });

    await runs(page).getByRole('button', { name: /Renew the studio’s contents insurance/ }).click();
    await expect(detail(page).getByText('Premium: NOK 18 400 (up 6 %)')).toBeVisible();
    await expect(detail(page).getByText('4 steps', { exact: true })).toBeVisible();
    await expect(detail(page).getByRole('button', { name: 'Follow up' })).toBeVisible();
    await expect(detail(page).getByRole('button', { name: 'Cancel' })).toHaveCount(0);

    await runs(page).getByRole('button', { name: /Chase unpaid invoices/ }).click();
    await expect(detail(page).getByText('The accounting inbox stopped answering halfway through.')).toBeVisible();
    await expect(detail(page).getByText(/· attempt 2/)).toBeVisible();
  });

  test('an approval decided from the run, and the already-decided answers in words', async ({ page }) => {
    await runs(page).getByRole('button', { name: /Prepare the revised Fjordlys quote/ }).click();
    const card = detail(page).getByRole('article').filter({ hasText: 'Send the revised quote' });
    await card.getByRole('button', { name: 'Approve' }).click();
    await expect(page.getByText('Approved. Juniper is on it.')).toBeVisible();
    await expect(card.getByText('Done')).toBeVisible();
    await expect(detail(page).getByText('Waiting for your approval below.')).toHaveCount(0);

    // Another device decided these while this one still showed them waiting.
    await runs(page).getByRole('button', { name: /Renew the studio’s contents insurance/ }).click();
    const renewal = detail(page).getByRole('article').filter({ hasText: 'signed renewal' });
    await renewal.getByRole('button', { name: 'Approve' }).click();
    await expect(page.getByText('This was already approved, and it’s done.')).toBeVisible();
    const share = detail(page).getByRole('article').filter({ hasText: 'Share the policy' });
    await share.getByRole('button', { name: 'Don’t send' }).click();
    await expect(page.getByText('No such approval.')).toBeVisible();
  });

  test('cancelling asks first; continuing needs no note, following up does', async ({ page }) => {
    await runs(page).getByRole('button', { name: /Compare three lighting suppliers/ }).click();
    await detail(page).getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByRole('dialog', { name: 'Cancel “Compare three lighting suppliers”?' })).toContainText('Juniper stops working on it now.');
    await page.getByRole('button', { name: 'Cancel the work' }).click();
    await expect(page.getByText('Cancelled', { exact: true }).first()).toBeVisible();
    await expect(detail(page).locator('.pill')).toHaveText('Cancelled');

    await detail(page).getByRole('button', { name: 'Continue' }).click();
    const carryOn = page.getByRole('dialog', { name: 'Continue “Compare three lighting suppliers”' });
    await expect(carryOn.getByText('Anything to add first? (optional)')).toBeVisible();
    await carryOn.getByRole('button', { name: 'Continue' }).click();
    await expect(page.getByText('Juniper is carrying on')).toBeVisible();
    await expect(detail(page).locator('.pill')).toHaveText('Working');
    // The follow-up shows the same words: they must be its own, not this toast still on screen.
    await expect(page.getByText('Juniper is carrying on')).toHaveCount(0);

    await runs(page).getByRole('button', { name: /Renew the studio’s contents insurance/ }).click();
    await detail(page).getByRole('button', { name: 'Follow up' }).click();
    const followUp = page.getByRole('dialog', { name: 'Follow up on “Renew the studio’s contents insurance”' });
    await expect(followUp.getByRole('button', { name: 'Follow up' })).toBeDisabled();
    await followUp.getByLabel('What else should be done?').fill('Send the policy to the accountant too');
    await followUp.getByRole('button', { name: 'Follow up' }).click();
    await expect(page.getByText('Juniper is carrying on')).toBeVisible();
  });

  test('hands something off with library files, and the new run goes from Working to Done', async ({ page }) => {
    await page.getByRole('button', { name: 'Hand something off' }).click();
    const dialog = page.getByRole('dialog', { name: 'Hand something off' });
    await expect(dialog.getByText('Juniper works on it in the background and tells you when it’s done.')).toBeVisible();
    await dialog.getByLabel('Title').fill('Summarise the lighting quotes');
    await dialog.getByLabel('What should Juniper do?').fill('One page, cheapest first, for Ines.');
    await dialog.getByRole('button', { name: 'Library or Drive' }).click();
    const picker = page.getByRole('dialog', { name: 'Choose files' });
    await expect(picker.getByText('Recently added to your library')).toBeVisible();
    await picker.getByRole('checkbox').first().check();
    await expect(picker.getByText('1 chosen')).toBeVisible();
    await picker.getByRole('button', { name: 'Add files' }).click();
    await expect(dialog.locator('.chosen-chips .file-chip')).toHaveCount(1);
    await page.screenshot({ path: `${SHOTS}/hand-off.png` });

    // Files were chosen for one business: choosing another starts again.
    await dialog.getByLabel('Business').selectOption({ label: 'Holt & Aske Studio' });
    await expect(page.getByText('Choose the files again for this business')).toBeVisible();
    await expect(dialog.locator('.chosen-chips .file-chip')).toHaveCount(0);
    await dialog.getByRole('button', { name: 'Library or Drive' }).click();
    const forBusiness = page.getByRole('dialog', { name: 'Choose files for Holt & Aske Studio' });
    await forBusiness.getByRole('checkbox', { name: /Fjordlys brief\.pdf/ }).check();
    await forBusiness.getByRole('button', { name: 'Add files' }).click();

    await dialog.getByRole('button', { name: 'Start' }).click();
    await expect(page.getByText('Juniper is on it')).toBeVisible();
    await expect(detail(page).getByRole('heading', { name: 'Summarise the lighting quotes' })).toBeVisible();
    await expect(detail(page).getByText('Fjordlys brief.pdf')).toBeVisible();
    await expect(detail(page).locator('.pill')).toHaveText('Working');
    await expect(detail(page).locator('.pill')).toHaveText('Done');
  });
});

test.describe('the approval card on Today', () => {
  test('shows the message, its details and the decision', async ({ page }) => {
    await enterDemo(page);
    await page.keyboard.press('Control+1');
    const card = page.getByRole('article').filter({ hasText: 'Send the revised quote' });
    await expect(card.getByText('Here is the revised quote with the new lobby lighting.')).toBeVisible();
    await card.getByRole('button', { name: 'Don’t send' }).click();
    await expect(page.getByText('Rejected. Nothing was sent.')).toBeVisible();
    await page.getByRole('tab', { name: 'History' }).click();
    const decided = page.getByRole('article').filter({ hasText: 'Send the revised quote' });
    await expect(decided.getByText('Rejected')).toBeVisible();
    await decided.getByRole('button', { name: 'Show message' }).click();
    await expect(decided.getByText('Here is the revised quote with the new lobby lighting.')).toBeVisible();
    const raw = page.getByRole('article').filter({ hasText: 'email_send: send the signed renewal' });
    await raw.getByRole('button', { name: 'Show details' }).click();
    await expect(raw.getByText('fornyelse@havbris.example')).toBeVisible();
  });
});

const PX = '/agents/ag_1/proxy';
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
test.describe('an approval with the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      [`portal_api GET ${PX}/approvals`]: ok([{
        id: 'apr_b', action: 'browser_action', status: 'pending', created_at: 1_780_000_000, run_id: null,
        summary: 'Pay the venue deposit on hallen.example\n\nScreenshot: shots/pay.png',
        payload: JSON.stringify({ pinned: { screenshot: 'shots/pay.png' } }),
      }]),
      [`portal_api POST ${PX}/approvals/apr_b`]: fail({ status: 0, detail: 'error sending request' }),
      portal_blob: ok({ mime: 'image/png', data_b64: PNG }),
    },
  });

  test('shows the pinned page, and an unreachable service may not have taken the decision', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: /^Today/ }).click();
    const card = page.getByRole('article').filter({ hasText: 'Pay the venue deposit' });
    await expect(card.getByText('Act on a website')).toBeVisible();
    await expect(card.getByText('Screenshot:')).toHaveCount(0);
    await expect(card.getByRole('img', { name: 'The page when you were asked' })).toBeVisible();
    await expect(card.getByText('The page when you were asked. Nothing is done until you approve.')).toBeVisible();
    expect(await nativeCalls(page, 'portal_blob')).toContainEqual({ path: `${PX}/files/download?path=shots%2Fpay.png` });
    await card.getByRole('button', { name: 'Approve' }).click();
    await expect(page.getByText('Couldn’t reach Vorn, so it may not have been approved. Check again once you’re online.')).toBeVisible();
    await expect(card.getByRole('button', { name: 'Approve' })).toBeEnabled();
    await expect(card.getByText('Waiting for you')).toBeVisible();
  });
});
