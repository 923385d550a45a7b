import type { Page } from '@playwright/test';
import { ok, signedInShell } from './mockBridge';
import { enterDemo, expect, nativeCalls, test } from './fixtures';

const SHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const viewer = (page: Page) => page.locator('.dialog.viewer');

test.describe('chat files in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await page.keyboard.press('Control+2');
  });

  test('chosen library files travel as a block the message hides, and file chips open the viewer', async ({ page }) => {
    await page.getByRole('button', { name: 'Choose from your library or Drive' }).click();
    const picker = page.getByRole('dialog', { name: 'Choose files' });
    await expect(picker.getByText('Files of a walled business aren’t shown: choose that business for this first.')).toBeVisible();
    await picker.getByLabel('Search by name').fill('zzz');
    await expect(picker.getByText('Nothing in the library by that name.')).toBeVisible();
    await picker.getByLabel('Search by name').fill('');
    await expect(picker.getByText('Recently added to your library')).toBeVisible();
    await picker.getByRole('checkbox', { name: /Fjordlys brief\.pdf/ }).check();
    // A connected drive opens to the files it has indexed.
    await picker.getByRole('button', { name: 'Studio Google' }).click();
    await picker.getByRole('checkbox', { name: /Indexed/ }).first().check();
    await expect(picker.getByText('2 chosen')).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/picker.png` });
    await picker.getByRole('button', { name: 'Add files' }).click();
    await expect(page.getByLabel('Chosen files').locator('.file-chip')).toHaveCount(2);

    await page.getByLabel('Message Juniper').fill('Compare these suppliers');
    await page.getByLabel('Message Juniper').press('Enter');
    const sent = page.locator('.msg-user').last();
    await expect(sent.locator('.bubble')).toHaveText('Compare these suppliers');
    await expect(sent.getByText('2 files chosen')).toBeVisible();
    // While the reply runs, the main conversation carries the busy mark.
    await expect(page.locator('[title="Juniper is working here"]')).toBeVisible();
    await expect(page.getByRole('button', { name: 'lighting-suppliers.md' })).toBeVisible();
    await expect(sent.getByText('[Files I chose')).toHaveCount(0);
    await expect(page.locator('[title="Juniper is working here"]')).toHaveCount(0);

    // A text file: its text, selectable; Download only says so in the demo, and Open in app is absent.
    await page.getByRole('button', { name: 'lighting-suppliers.md' }).click();
    await expect(viewer(page).locator('.viewer-text')).toContainText('Three suppliers can deliver before June.');
    await expect(viewer(page).getByRole('button', { name: 'Open in app' })).toHaveCount(0);
    await viewer(page).getByRole('button', { name: 'Download' }).click();
    await expect(page.getByText('Files aren’t saved in the demo')).toBeVisible();
    await viewer(page).getByRole('button', { name: 'Close' }).click();

    // A spreadsheet: column letters past Z, numbers aligned as numbers, and the cut and empty sheets said in words.
    await page.getByRole('button', { name: 'studio-2026.xlsx' }).click();
    await expect(viewer(page).locator('td.num').first()).toHaveText('$14,000.00');
    await expect(viewer(page).getByRole('cell', { name: 'Workshop and studio' })).not.toHaveClass(/num/);
    await page.screenshot({ path: `${SHOTS}/viewer-sheet.png` });
    await viewer(page).getByRole('tab', { name: 'By week' }).click();
    await expect(viewer(page).getByRole('columnheader', { name: 'AA', exact: true })).toBeVisible();
    await expect(viewer(page).getByRole('columnheader', { name: 'AB', exact: true })).toHaveCount(0);
    await expect(viewer(page).getByText('Only the first rows are shown. Download it for the rest.')).toBeVisible();
    await viewer(page).getByRole('tab', { name: 'Notes' }).click();
    await expect(viewer(page).getByText('This sheet is empty.')).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(viewer(page)).toHaveCount(0);
  });

  test('"Hand something off" opens from the composer', async ({ page }) => {
    await page.getByRole('button', { name: 'Hand something off' }).click();
    await expect(page.getByRole('dialog', { name: 'Hand something off' }).getByLabel('What should Juniper do?')).toBeVisible();
  });
});

const AGENT = '/agents/ag_1/proxy';
test.describe('the file viewer with the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      [`portal_api GET ${AGENT}/transcript`]: ok([
        { id: 'm1', role: 'assistant', text: 'The minutes are ready.', channel: 'web', created_at: 1_780_000_000, files: ['notes/minutes.md', 'tools/setup.exe'] },
      ]),
      // In turn: the text file, then the program.
      [`portal_api GET ${AGENT}/files/preview`]: [
        ok({ name: 'minutes.md', bytes: 2048, kind: 'text', text: '# Minutes', note: 'Converted from Markdown.' }),
        ok({ name: 'setup.exe', bytes: 5_400_000, kind: 'none', why: 'programs aren’t previewed' }),
      ],
      portal_save: [ok(true), { ok: false, error: 'the save dialog closed' }],
      portal_view: ok(false),
    },
  });

  test('Download goes through the native save, and Open in app through the native opener', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: 'minutes.md' }).click();
    await expect(viewer(page).getByText('2 KB')).toBeVisible();
    await expect(viewer(page).getByText('Converted from Markdown.')).toBeVisible();
    await viewer(page).getByRole('button', { name: 'Download' }).click();
    await expect(page.getByText('minutes.md saved')).toBeVisible();
    expect(await nativeCalls(page, 'portal_save')).toEqual([{ path: `${AGENT}/files/download?path=notes%2Fminutes.md`, name: 'minutes.md' }]);
    await viewer(page).getByRole('button', { name: 'Download' }).click();
    await expect(page.getByText('The file wasn’t saved.')).toBeVisible();
    await viewer(page).getByRole('button', { name: 'Open in app' }).click();
    await expect(page.getByText('This kind of file can’t be opened from here. Download it instead.')).toBeVisible();
    await viewer(page).getByRole('button', { name: 'Close' }).click();

    await page.getByRole('button', { name: 'setup.exe' }).click();
    await expect(viewer(page).getByText('This file can’t be shown here')).toBeVisible();
    await expect(viewer(page).getByText('Programs aren’t previewed. Download it to open it on your computer.')).toBeVisible();
    await expect(viewer(page).getByText('5.1 MB')).toBeVisible();
    await expect(viewer(page).getByRole('button', { name: 'Open in app' })).toHaveCount(0);
  });
});
