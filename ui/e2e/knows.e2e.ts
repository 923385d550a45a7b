import type { Page } from '@playwright/test';
import { enterDemo, expect, nativeCalls, test } from './fixtures';
import { ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const toast = (page: Page) => page.locator('.toasts');
const knowsTab = (page: Page, name: string) => page.getByRole('tablist', { name: 'What it knows' }).getByRole('tab', { name });

async function openAssistantTab(page: Page, tab: string) {
  await enterDemo(page);
  await page.keyboard.press('Control+5');
  await page.getByRole('tablist', { name: 'Assistant' }).getByRole('tab', { name: tab }).click();
}

async function shoot(page: Page, name: string) {
  await page.evaluate(() => document.fonts.ready);
  for (const [w, h] of [[1280, 820], [960, 620]]) {
    for (const scheme of ['light', 'dark'] as const) {
      await page.setViewportSize({ width: w, height: h });
      await page.emulateMedia({ colorScheme: scheme });
      await page.screenshot({ path: `${SCREENSHOTS}/${name}-${w}-${scheme}.png`, animations: 'disabled' });
    }
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.emulateMedia({ colorScheme: 'light' });
}

test.describe('what the assistant knows', () => {
  test('memories: kinds, review, still true, remembering, correcting, forgetting, the profile and persona', async ({ page }) => {
    await openAssistantTab(page, 'What it knows');
    const show = page.getByRole('group', { name: 'Show' });
    await expect(show.getByRole('button')).toHaveText(['All 6', 'Preferences 1', 'People 1', 'Standing instructions 1', 'Facts 1', 'Decisions 1', 'Projects 1', 'May be out of date 2']);
    await expect(page.getByText('2 memories may be out of date. Not confirmed in over four months. Say what’s still true, correct the rest.')).toBeVisible();
    await expect(page.getByText('Always kept in mind')).toBeVisible();
    await expect(page.getByText('Read in an email or document')).toBeVisible();
    await shoot(page, 'knows-memory');

    // Reviewing: the old decision is never called out of date; confirming both leaves the filter for all.
    await page.getByRole('button', { name: 'Review' }).click();
    const rows = page.locator('.memory');
    await expect(rows).toHaveCount(2);
    await expect(page.getByRole('region', { name: 'Decisions' })).toHaveCount(0);
    await rows.first().getByRole('button', { name: 'Still true' }).click();
    await expect(toast(page)).toContainText('Marked as still true');
    await expect(rows).toHaveCount(1);
    await rows.first().getByRole('button', { name: 'Still true' }).click();
    await expect(rows).toHaveCount(6);
    await expect(show.getByRole('button', { name: /All/ })).toHaveAttribute('aria-pressed', 'true');

    // Remembering something new, then correcting it; the correction is kept in its history.
    const remember = page.getByLabel('Tell Juniper something to remember');
    await expect(page.getByRole('button', { name: 'Remember this' })).toBeDisabled();
    await remember.fill('Ola books my travel.');
    await page.getByRole('combobox', { name: 'Type' }).selectOption('preference');
    await remember.press('Control+Enter');
    await expect(toast(page)).toContainText('Juniper will remember that');
    const fresh = page.locator('.memory', { hasText: 'Ola books my travel.' });
    await expect(fresh).toContainText('Added by you in the app');
    await fresh.getByRole('button', { name: 'Correct' }).click();
    const editing = page.locator('.memory', { has: page.getByLabel('Correct this memory') });
    await editing.getByLabel('Correct this memory').fill('Ola books all my travel and hotels.');
    await editing.getByRole('button', { name: 'Save' }).click();
    await expect(toast(page)).toContainText('Corrected. Juniper will use the new version from now on.');
    const corrected = page.locator('.memory', { hasText: 'Ola books all my travel and hotels.' });
    await expect(corrected.getByText('Corrected once')).toBeVisible();
    await page.getByLabel('Search memories').fill('all my travel');
    await expect(rows).toHaveCount(1);
    await page.getByLabel('Search memories').fill('nothing like this');
    await expect(page.getByText('No memories match “nothing like this”.')).toBeVisible();
    await page.getByLabel('Search memories').fill('');
    await corrected.getByRole('button', { name: 'Forget' }).click();
    await expect(page.getByRole('dialog')).toContainText('Juniper will no longer remember: “Ola books all my travel and hotels.”');
    await page.getByRole('dialog').getByRole('button', { name: 'Forget' }).click();
    await expect(toast(page)).toContainText('Forgotten');
    await expect(corrected).toHaveCount(0);

    // The profile and the read-only persona.
    await page.getByRole('region', { name: 'Your profile' }).getByRole('button', { name: 'Edit' }).click();
    const editor = page.getByRole('dialog', { name: 'Your profile' });
    await editor.getByRole('textbox').fill('- Runs a studio\n- Prefers short emails');
    await page.keyboard.press('Escape');
    await expect(editor).toBeVisible(); // changes keep it open
    await editor.getByRole('button', { name: 'Save profile' }).click();
    await expect(toast(page)).toContainText('Profile saved');
    await expect(page.getByRole('region', { name: 'Your profile' }).getByRole('listitem')).toHaveText(['Runs a studio', 'Prefers short emails']);
    await page.getByText('How Juniper is set up to work').click();
    await expect(page.getByText('Juniper is calm, brief and warm.', { exact: false })).toBeVisible();
  });

  test('skills: teaching numbers the steps, a taken name gets the next slug, editing and deleting', async ({ page }) => {
    await openAssistantTab(page, 'What it knows');
    await knowsTab(page, 'Skills').click();
    await expect(page.getByRole('button', { name: /Supplier quotes/ })).toContainText('Used 4 times, refined 1 time');
    await page.getByRole('button', { name: 'Teach Juniper' }).click();
    await expect(page.getByLabel('Name')).toBeFocused();
    await page.getByLabel('Name').fill('Supplier quotes');
    await page.getByRole('button', { name: 'Teach Juniper' }).click();
    await expect(toast(page)).toContainText('Add at least one step');
    await expect(page.getByLabel('Steps')).toBeFocused();
    await page.getByLabel('When to use it').fill('When a supplier sends prices');
    await page.getByLabel('Steps').fill('1) Check lead time\n- Compare with last year\n\n3. Reply by Friday');
    await page.getByRole('button', { name: 'Teach Juniper' }).click();
    await expect(toast(page)).toContainText('Juniper learned “Supplier quotes”');
    const pane = page.getByRole('article', { name: 'Supplier quotes' });
    await expect(pane.getByRole('listitem')).toHaveText(['Check lead time', 'Compare with last year', 'Reply by Friday']);
    await expect(pane).toContainText('When a supplier sends prices');
    await expect(page.getByRole('navigation', { name: 'Skills' }).getByRole('button', { name: /Supplier quotes/ })).toHaveCount(2);
    await shoot(page, 'knows-skills');

    await pane.getByRole('button', { name: 'Edit' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit Supplier quotes' });
    await editor.getByLabel('Name', { exact: true }).fill('');
    await editor.getByLabel('Short description').fill('Prices from suppliers');
    await editor.getByRole('button', { name: 'Save skill' }).click();
    await expect(toast(page)).toContainText('Skill saved');
    await expect(pane.getByRole('heading', { name: 'Supplier quotes' })).toBeVisible(); // a blank name keeps the old one
    await expect(pane).toContainText('Prices from suppliers');
    await expect(pane).toContainText('Version 2.');

    await pane.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete skill' }).click();
    await expect(toast(page)).toContainText('Skill deleted');
    await expect(page.getByRole('navigation', { name: 'Skills' }).getByRole('button', { name: /Supplier quotes/ })).toHaveCount(1);
  });

  test('reference files: an upload with one refused file, search, view and remove', async ({ page }) => {
    await openAssistantTab(page, 'What it knows');
    await knowsTab(page, 'Reference files').click();
    await expect(page.locator('.file-line')).toHaveCount(1); // the board's papers are behind its wall
    await page.getByLabel('Choose files').setInputFiles([
      { name: 'pricing.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') },
      { name: 'setup.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') },
    ]);
    await expect(page.getByText('Added 1. This one couldn’t be read: setup.exe.')).toBeVisible();
    await expect(page.locator('.file-line')).toHaveCount(2);
    await page.getByLabel('Search documents').fill('harbour');
    await expect(page.locator('.file-line')).toHaveCount(1);
    await expect(page.locator('.file-line').first()).toContainText('The lobby should feel like harbour light at dusk.');
    await page.getByLabel('Search documents').fill('zzz');
    await expect(page.getByText('No documents match “zzz”.')).toBeVisible();
    await page.getByLabel('Search documents').fill('');
    const brief = page.locator('.file-line', { hasText: 'Fjordlys brief.pdf' });
    await expect(brief).toContainText('Uploaded');
    await expect(brief).toContainText('Studio');
    await shoot(page, 'knows-files');
    await brief.getByRole('button', { name: 'View' }).click();
    await expect(page.getByRole('dialog')).toContainText('fjordlys-brief.pdf');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Remove pricing.pdf' }).click();
    await expect(page.getByRole('dialog')).toContainText('Juniper will no longer use this document. The original file is not affected.');
    await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
    await expect(toast(page)).toContainText('Removed');
    await expect(page.locator('.file-line')).toHaveCount(1);
  });

  test('businesses: added, walled off, refused removal while walled, focused', async ({ page }) => {
    await openAssistantTab(page, 'Businesses');
    await page.getByRole('button', { name: 'Add a business' }).click();
    await page.getByLabel('Name').fill('Fjord Café');
    await page.getByLabel('Kind').selectOption('role');
    await page.getByLabel(/Description/).fill('Silent partner');
    await page.getByRole('button', { name: 'Add business' }).click();
    await expect(toast(page)).toContainText('Business added');
    const cafe = page.getByRole('listitem', { name: 'Fjord Café' });
    await expect(cafe).toContainText('Role');
    await cafe.getByRole('switch', { name: 'Wall off Fjord Café' }).click();
    await expect(page.getByRole('dialog')).toContainText('Juniper won’t use Fjord Café’s email, files, memories or conversations');
    await page.getByRole('dialog').getByRole('button', { name: 'Wall off' }).click();
    await expect(toast(page)).toContainText('Fjord Café is walled off');
    await expect(cafe.getByText('Walled')).toBeVisible();
    await cafe.getByRole('button', { name: 'Remove Fjord Café' }).click();
    await expect(toast(page)).toContainText('Turn the wall off Fjord Café first, so what’s behind it comes into view on purpose.');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await cafe.getByRole('button', { name: 'Focus' }).click();
    await expect(toast(page)).toContainText('Focused; the conversation started fresh');
    await expect(page.getByText('Juniper is focused on Fjord Café: it uses only that and general information.')).toBeVisible();
    await shoot(page, 'businesses');
    await page.getByRole('button', { name: 'Clear focus' }).click();
    await expect(toast(page)).toContainText('Focus cleared');
    await cafe.getByRole('switch', { name: 'Wall off Fjord Café' }).click();
    await expect(toast(page)).toContainText('Fjord Café is no longer walled');
    await cafe.getByRole('button', { name: 'Remove Fjord Café' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
    await expect(toast(page)).toContainText('Fjord Café removed');
    await expect(cafe).toHaveCount(0);
  });

  test('Library › Files lists what the assistant made and opens it in the viewer', async ({ page }) => {
    await enterDemo(page);
    await page.keyboard.press('Control+4');
    await page.getByRole('tablist', { name: 'Library' }).getByRole('tab', { name: 'Files' }).click();
    const lines = page.locator('.file-line');
    await expect(lines).toHaveCount(4);
    await expect(lines.first()).toContainText(/chair-(oak|ash|walnut)\.jpg/);
    await expect(page.locator('.file-line', { hasText: 'lobby-concepts.pdf' })).toContainText('1.2 MB');
    await shoot(page, 'library-files');
    await page.locator('.file-line', { hasText: 'lobby-concepts.pdf' }).getByRole('button', { name: 'Download' }).click();
    await expect(toast(page)).toContainText('Files aren’t saved in the demo');
    await page.locator('.file-line', { hasText: 'lobby-concepts.pdf' }).getByRole('button', { name: 'View' }).click();
    await expect(page.getByRole('dialog')).toContainText('lobby-concepts.pdf');
  });
});

test.describe('Library › Files inside the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/files': ok([
        { path: 'outbox/board-pack.pdf', bytes: 2048, modified: Math.round(Date.now() / 1000) + 7200 },
        { path: 'outbox/q3.xlsx', bytes: 512, modified: Math.round(Date.now() / 1000) - 7200 },
      ]),
      portal_save: ok(true),
    },
  });

  test('a download is saved through the shell under its own name; a made time ahead of ours reads as now', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: /^Library/ }).click();
    await page.getByRole('tablist', { name: 'Library' }).getByRole('tab', { name: 'Files' }).click();
    const pack = page.locator('.file-line', { hasText: 'board-pack.pdf' });
    await expect(page.locator('.file-line').first()).toContainText('board-pack.pdf');
    await expect(pack).toContainText('2 KB · just now');
    await expect(page.locator('.file-line', { hasText: 'q3.xlsx' })).toContainText('Sheet');
    await pack.getByRole('button', { name: 'Download' }).click();
    await expect(toast(page)).toContainText('board-pack.pdf saved');
    expect(await nativeCalls(page, 'portal_save')).toEqual([{ path: '/agents/ag_1/proxy/files/download?path=outbox%2Fboard-pack%2Epdf', name: 'board-pack.pdf' }]);
  });
});
