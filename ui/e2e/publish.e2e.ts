import type { Page } from '@playwright/test';
import { enterDemo, expect, nativeCalls, test } from './fixtures';
import { ok, signedInShell } from './mockBridge';
import { shootBothSizes } from './shots';

async function openPublish(page: Page) {
  await page.keyboard.press('Control+4');
  await page.getByRole('tab', { name: 'Code' }).click();
  await page.getByRole('button', { name: /studio-site/ }).click();
  await page.getByRole('button', { name: 'Publish', exact: true }).click();
  return page.getByRole('dialog', { name: 'Publish' });
}


test.describe('publishing a folder in the demo', () => {
  test.beforeEach(async ({ page, context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await enterDemo(page);
  });

  test('publishes the built folder, then offers an update of the same app and deletes it after asking', async ({ page }) => {
    const dialog = await openPublish(page);
    const name = dialog.getByLabel('Name (part of its address)');
    await expect(name).toHaveValue('studio-site');
    await expect(dialog.getByText('Puts the built site on your Vorn, which hosts it at its own address.', { exact: false })).toBeVisible();
    await expect(dialog.getByText('fjordlys-moodboard.apps.vorn.molvari.tech')).toBeVisible();
    await expect(dialog.getByText('Invited', { exact: true })).toBeVisible();

    // Typing an existing app's name turns this into an update with that app's visibility.
    await name.fill('fjordlys-moodboard');
    await expect(dialog.getByRole('button', { name: 'Publish update' })).toBeVisible();
    await expect(dialog.getByLabel('Who can open it')).toHaveValue('invite');
    await expect(dialog.getByText('Puts a new version at fjordlys-moodboard.apps.vorn.molvari.tech.', { exact: false })).toBeVisible();
    await dialog.getByLabel('Who can open it').selectOption('public');
    await name.fill('studio-site');
    await expect(dialog.getByLabel('Who can open it')).toHaveValue('public');
    await dialog.getByLabel('Who can open it').selectOption('private');

    await dialog.getByRole('button', { name: 'Publish', exact: true }).click();
    await expect(dialog.getByText('Published 3 files (left out 1 hidden or private)')).toBeVisible();
    await expect(dialog.getByLabel('Address', { exact: true })).toHaveValue('https://studio-site.apps.vorn.molvari.tech');
    await dialog.getByRole('button', { name: 'Copy' }).first().click();
    await expect(page.getByText('Link copied')).toBeVisible();
    await dialog.getByRole('button', { name: 'Open' }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as Record<string, unknown>).__vornOpenedLink)).toBe('https://studio-site.apps.vorn.molvari.tech');
    await expect(dialog.getByRole('button', { name: 'Publish update' })).toBeVisible();
    await shootBothSizes(page, 'publish-local');

    // The name is remembered for the folder.
    await dialog.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Publish', exact: true }).click();
    await expect(dialog.getByLabel('Name (part of its address)')).toHaveValue('studio-site');
    await dialog.getByRole('button', { name: 'Publish update' }).click();
    await expect(dialog.getByText('Published 3 files', { exact: false })).toBeVisible();

    await dialog.getByRole('button', { name: 'Delete studio-site' }).click();
    await expect(dialog.getByText('Delete studio-site?')).toBeVisible();
    await expect(dialog.getByText('studio-site.apps.vorn.molvari.tech stops working for everyone', { exact: false })).toBeVisible();
    await shootBothSizes(page, 'publish-delete');
    await dialog.getByRole('button', { name: 'Keep it' }).click();
    await dialog.getByRole('button', { name: 'Delete studio-site' }).click();
    await dialog.getByRole('button', { name: 'Delete app' }).click();
    await expect(page.getByText('studio-site deleted')).toBeVisible();
    await expect(dialog.getByLabel('Address', { exact: true })).toHaveCount(0);
    await expect(dialog.getByRole('button', { name: 'Delete studio-site' })).toHaveCount(0);
  });

  test('the native rules answer bad names and folders with their sentences', async ({ page }) => {
    const dialog = await openPublish(page);
    const cases: Array<[string, string, string]> = [
      ['Studio Site', '', "The app's name can use lowercase letters, numbers and single dashes (up to 40)."],
      ['a--b', '', "The app's name can use lowercase letters, numbers and single dashes (up to 40)."],
      ['studio', '../elsewhere', 'Path must be inside the folder.'],
      ['studio', 'src', 'The folder has no index.html.'],
      ['studio', 'README.md', 'Choose a folder to publish.'],
    ];
    for (const [name, folder, sentence] of cases) {
      await dialog.getByLabel('Name (part of its address)').fill(name);
      await dialog.getByLabel('Built folder').fill(folder);
      await dialog.getByRole('button', { name: 'Publish', exact: true }).click();
      await expect(dialog.getByRole('alert')).toHaveText(sentence);
    }
  });
});

test.describe('publishing when the service has it switched off', () => {
  const OFF = "Publishing isn't switched on for this Vorn yet: its app hosting still has to be set up.";
  test.use({
    native: {
      ...signedInShell(),
      folders_list: ok([{ id: 'fld_1', name: 'My App!', path: '/home/ada/My App!' }]),
      agents_detect: ok([]),
      publish_unavailable: ok(OFF),
      apps_list: { ok: false, error: 'Your published apps couldn\'t be listed just now' },
    },
  });

  test('the sentence is shown, publishing is off, and a failed list offers to try again', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: /^Library/ }).click();
    await page.getByRole('tab', { name: 'Code' }).click();
    await page.getByRole('button', { name: /My App!/ }).click();
    await page.getByRole('button', { name: 'Publish', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Publish' });
    await expect(dialog.getByLabel('Name (part of its address)')).toHaveValue('my-app');
    await expect(dialog.getByText(OFF)).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Publish', exact: true })).toBeDisabled();
    await expect(dialog.getByText("Your published apps couldn't be listed just now.")).toBeVisible();
    await dialog.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(async () => (await nativeCalls(page, 'apps_list')).length).toBe(2);
  });
});
