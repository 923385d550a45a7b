import type { Page } from '@playwright/test';
import { emitNative, enterDemo, expect, followLink, nativeCalls, test } from './fixtures';
import { appState, fileRead, ok } from './mockBridge';

test('a starter joins the draft in the composer, which stays through leaving and coming back', async ({ page }) => {
  await enterDemo(page);
  await page.keyboard.press('Control+2');
  const composer = page.getByLabel('Message Juniper');
  await composer.fill('Book the venue for Friday');
  let expected = 'Book the venue for Friday';
  const starters = [
    { item: 'Sign the lease renewal for the workshop', action: 'Hand off to Juniper', starter: 'Take this on for me: ' },
    { item: 'Send Ines the moodboard for the lobby', action: 'Reply to Ines Vale', starter: 'Email Ines Vale about this: ' },
  ];
  for (const { item, action, starter } of starters) {
    await page.keyboard.press('Control+3');
    await page.getByRole('tab', { name: 'Commitments' }).click();
    await page.locator('.cm-line').filter({ hasText: item }).getByRole('button', { name: item, exact: true }).click();
    await page.getByRole('button', { name: action }).click();
    expected = `${expected.trimEnd()}\n\n${starter}`;
    await expect(composer).toHaveValue(expected);
  }
  await page.keyboard.press('Control+1');
  await page.keyboard.press('Control+2');
  await expect(composer).toHaveValue(expected);
});

test('attachments chosen in the composer stay through leaving Chat and coming back', async ({ page }) => {
  await enterDemo(page);
  await page.keyboard.press('Control+2');
  await page.locator('.composer input[type="file"]').setInputFiles({ name: 'plan.txt', mimeType: 'text/plain', buffer: Buffer.from('Friday') });
  await page.getByRole('button', { name: 'Choose from your library or Drive' }).click();
  const picker = page.getByRole('dialog', { name: 'Choose files' });
  await picker.getByRole('checkbox', { name: /Fjordlys brief\.pdf/ }).check();
  await picker.getByRole('button', { name: 'Add files' }).click();
  await page.keyboard.press('Control+1');
  await expect(page.locator('.composer')).toHaveCount(0);
  await page.keyboard.press('Control+2');
  await expect(page.locator('.composer .file-chip')).toHaveText(['plan.txt', 'Fjordlys brief.pdf']);
});

const lastUnsavedReport = async (page: Page) => (await nativeCalls(page, 'set_unsaved_edits')).at(-1);

test.describe('unsaved edits in the Code editor', () => {
  test.use({
    native: {
      app_state: appState({ demo: true }),
      folders_list: ok([{ id: 'fld_1', name: 'site', path: '/home/ada/site' }]),
      fs_tree: ok([{ name: 'index.html', path: 'index.html', dir: false, size: 12 }]),
      fs_read: fileRead('index.html', '<h1>Hi</h1>\n'),
      fs_write: fileRead('index.html', '<h1>Hi</h1>\n<p>mine</p>'),
    },
  });

  test('stay open through a link and a place key, and quitting asks first', async ({ page }) => {
    const openFolder = async () => {
      const folder = page.getByRole('button', { name: /site/ }).first();
      await followLink(page, 'code', folder);
      await folder.click();
    };
    await page.goto('/');
    await openFolder();
    const editor = page.locator('.cm-content');
    await page.locator('.tree-row', { hasText: 'index.html' }).click();
    await expect(editor).toContainText('<h1>Hi</h1>');
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('<p>mine</p>');
    const unsaved = page.getByRole('button', { name: 'Close index.html (unsaved changes)' });
    await expect(unsaved).toBeVisible();

    const waysOut = [
      () => emitNative(page, 'deep-link', { section: 'chat', id: null }),
      () => emitNative(page, 'menu', 'go:today'),
    ];
    for (const leave of waysOut) {
      await leave();
      await expect(editor).toHaveCount(0);
      await openFolder();
      await expect(unsaved).toBeVisible();
      await expect(editor).toContainText('<p>mine</p>');
    }

    // The window hands Quit to the page while edits are unsaved; keeping them asks again next time.
    await expect.poll(() => lastUnsavedReport(page)).toEqual({ unsaved: true });
    const question = page.getByRole('dialog', { name: 'Quit with unsaved changes?' });
    await emitNative(page, 'menu', 'quit');
    await expect(question).toContainText('index.html has changes that aren’t saved.');
    await question.getByRole('button', { name: 'Cancel' }).click();
    await expect(question).toHaveCount(0);
    await expect.poll(async () => (await nativeCalls(page, 'set_unsaved_edits')).length).toBeGreaterThan(1);
    expect(await nativeCalls(page, 'app_quit')).toEqual([]);
    await expect(unsaved).toBeVisible();
    await emitNative(page, 'menu', 'quit');
    await question.getByRole('button', { name: 'Quit' }).click();
    await expect.poll(() => nativeCalls(page, 'app_quit')).toHaveLength(1);

    // Saved, nothing is left to ask about.
    await editor.click();
    await page.keyboard.press('Control+s');
    await expect(page.getByRole('button', { name: 'Close index.html', exact: true })).toBeVisible();
    await expect.poll(() => lastUnsavedReport(page)).toEqual({ unsaved: false });
  });
});
