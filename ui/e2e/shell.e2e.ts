import type { Page } from '@playwright/test';
import { emitNative, enterDemo, expect, nativeCalls, test } from './fixtures';
import { appState, fail, ok } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const heading = (page: Page, name: string) => page.getByRole('heading', { name, level: 1 });
const selectedTab = (page: Page) => page.locator('header.bar').getByRole('tablist').first().getByRole('tab', { selected: true });

test.describe('demo in a plain browser', () => {
  test.beforeEach(async ({ page }) => enterDemo(page));

  test('the palette finds a section and opens it', async ({ page }) => {
    await page.keyboard.press('Control+K');
    const input = page.getByPlaceholder('Search, or jump to…');
    await input.fill('go to run');
    await expect(page.getByRole('listbox').getByRole('option').first()).toHaveText('RunningWork');
    await input.press('Enter');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(heading(page, 'Work')).toBeVisible();
    await expect(selectedTab(page)).toHaveText(/Running/);
    await expect(page.getByRole('navigation', { name: 'Work' })).toBeVisible();

    await page.keyboard.press('Control+K');
    await input.fill('zzz');
    await expect(page.getByText('Nothing matches “zzz”')).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
  });

  test('keyboard shortcuts switch places, each opening its first tab', async ({ page }) => {
    const places: Array<[string, string, string]> = [
      ['Control+3', 'Work', 'Commitments'],
      ['Control+4', 'Library', 'Documents'],
      ['Control+5', 'Assistant', 'What it knows'],
    ];
    for (const [keys, place, tab] of places) {
      await page.keyboard.press(keys);
      await expect(heading(page, place)).toBeVisible();
      await expect(selectedTab(page)).toHaveText(tab);
    }
  });

  test('behind an open dialog the shortcuts that leave do nothing, and Ctrl+K toggles the palette', async ({ page }) => {
    await page.keyboard.press('Control+3');
    await page.getByRole('button', { name: 'Add a promise' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add a promise' });
    await dialog.getByRole('textbox').first().fill('Send the lease back');
    for (const keys of ['Control+2', 'Control+1', 'Control+N', 'Control+Comma', 'Control+K']) await page.keyboard.press(keys);
    await expect(dialog.getByRole('textbox').first()).toHaveValue('Send the lease back');
    await expect(page.getByRole('dialog')).toHaveCount(1);
    await expect(heading(page, 'Work')).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);

    // With no dialog open they work as before.
    await page.keyboard.press('Control+2');
    await expect(heading(page, 'Chat')).toBeVisible();
    await page.keyboard.press('Control+K');
    await expect(page.getByPlaceholder('Search, or jump to…')).toBeFocused();
    await page.keyboard.press('Control+K');
    await expect(page.getByRole('dialog')).toHaveCount(0);
  });

  test('Today carries the waiting count and the palette offers the demo’s items', async ({ page }) => {
    // Two approvals, a suggested to-do, an unconfirmed promise, a suggested reopening, a proposed goal,
    // an account to fix and the monthly review.
    await expect(page.getByRole('button', { name: /Today/ })).toContainText('8 waiting');
    await page.keyboard.press('Control+K');
    await page.getByPlaceholder('Search, or jump to…').fill('lobby');
    await expect(page.getByRole('listbox').getByRole('option')).toHaveText(['Lobby concept for Fjordlys', 'Fjordlys lobby: concept notes']);
    await page.getByPlaceholder('Search, or jump to…').fill('board pack');
    await expect(page.getByText('Nothing matches “board pack”')).toBeVisible(); // a locked conversation stays out
  });

  test('feedback is sent from the palette', async ({ page }) => {
    await page.keyboard.press('Control+K');
    await page.getByPlaceholder('Search, or jump to…').fill('feedback');
    await page.keyboard.press('Enter');
    await expect(page.getByRole('heading', { name: 'Send feedback' })).toBeVisible();
    await expect(page.getByText('Your earlier feedback (1)')).toBeVisible();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await expect(page.getByText('Say a little more about it.')).toBeVisible();
    await page.getByLabel('Your feedback').fill('The palette could remember my last search.');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await expect(page.getByText('Thanks. Your feedback was sent.')).toBeVisible();
    const sent = await page.evaluate(() => (window as unknown as { __vornLastFeedback: Record<string, unknown> }).__vornLastFeedback);
    expect(sent).toMatchObject({ kind: 'bug', page: 'chat', client: 'desktop 0.2.0 (macos)', agent_id: 'ag_demo', assistant_logs: true });
    expect(typeof sent.screenshot).toBe('string');
  });

  test('screenshots of the shell in both palettes', async ({ page }) => {
    await page.keyboard.press('Control+1');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SCREENSHOTS}/shell-light.png` });
    await page.keyboard.press('Control+K');
    await page.getByPlaceholder('Search, or jump to…').fill('do');
    await page.screenshot({ path: `${SCREENSHOTS}/shell-palette.png`, animations: 'disabled' });
    await page.keyboard.press('Escape');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: `${SCREENSHOTS}/shell-dark.png` });
  });
});

test.describe('demo inside the desktop shell', () => {
  test.use({
    native: {
      app_state: appState({ demo: true, updater: true }),
      update_check: ok({ configured: true, available: true, version: '0.3.0' }),
      update_install: fail('the download was interrupted'),
      messages_status: ok({ on: true, problem: 'Vorn can’t read the Messages database: grant Full Disk Access' }),
    },
  });
  test.beforeEach(async ({ page }) => {
    await page.goto('/');
    await expect(page.getByText('Demo: nothing is sent anywhere')).toBeVisible();
  });

  test('a page loaded again because its web process ended says so', async ({ page }) => {
    await emitNative(page, 'interface-restored', { reason: 'crashed' });
    await expect(page.getByText('The window stopped unexpectedly and was opened again.')).toBeVisible();
  });

  test('menu events open places, and unknown ones change nothing', async ({ page }) => {
    await emitNative(page, 'menu', 'go:library');
    await expect(heading(page, 'Library')).toBeVisible();
    await page.getByRole('tab', { name: 'Apps' }).click();
    await emitNative(page, 'menu', 'go:settings');
    await expect(heading(page, 'Settings')).toBeVisible();
    await emitNative(page, 'menu', 'go:library');
    await expect(selectedTab(page)).toHaveText('Apps'); // the tab last used in Library
    await emitNative(page, 'menu', 'go:nowhere');
    await emitNative(page, 'menu', 'go:constructor');
    await expect(selectedTab(page)).toHaveText('Apps');
    await emitNative(page, 'menu', 'go:reminders');
    await expect(selectedTab(page)).toHaveText('Scheduled');
    await emitNative(page, 'menu', 'search');
    await expect(page.getByPlaceholder('Search, or jump to…')).toBeFocused();
    await page.keyboard.press('Escape');
    // Menu items do nothing behind a dialog: the palette must be gone first.
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await emitNative(page, 'menu', 'new-conversation');
    await expect(heading(page, 'Chat')).toBeVisible();
  });

  // The palette opened by the menu, and right in the commit that shows it (a busy page: the commit
  // outlasts the scheduler's slice, so what waits for the next task runs later) something arrives.
  const onPaletteShown = (page: Page, arriving: 'Escape' | 'go:settings') =>
    page.evaluate((what) => {
      const mock = (window as unknown as { __mock: { emit: (e: string, p: unknown) => void } }).__mock;
      const field = () => document.querySelector<HTMLInputElement>('input[placeholder="Search, or jump to…"]');
      document.addEventListener('focusin', function shown() {
        if (!field() || document.activeElement !== field()) return;
        document.removeEventListener('focusin', shown);
        const busyUntil = performance.now() + 20;
        while (performance.now() < busyUntil);
        queueMicrotask(() => {
          if (what === 'Escape') field()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
          else mock.emit('menu', what);
        });
      });
      mock.emit('menu', 'search');
    }, arriving);

  test('the palette holds the keyboard and the menu from the moment it shows', async ({ page }) => {
    await emitNative(page, 'menu', 'go:library');
    await expect(heading(page, 'Library')).toBeVisible();
    await onPaletteShown(page, 'Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await onPaletteShown(page, 'go:settings');
    await expect(page.getByPlaceholder('Search, or jump to…')).toBeFocused();
    await expect(heading(page, 'Library')).toBeVisible(); // behind the palette the menu went nowhere
  });

  test('deep links open their page', async ({ page }) => {
    await emitNative(page, 'deep-link', { section: 'docs', id: 'doc_1' });
    await expect(heading(page, 'Library')).toBeVisible();
    await expect(selectedTab(page)).toHaveText('Documents');
    await emitNative(page, 'deep-link', { section: 'browser', id: 'x' });
    await expect(heading(page, 'Library')).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'browser', id: 'brw_0123456789ab' });
    await expect(heading(page, 'Browser')).toBeVisible();
  });

  test('a deep link waits while a dialog holds typed text, and goes once it closes', async ({ page }) => {
    await emitNative(page, 'menu', 'go:work');
    await page.getByRole('button', { name: 'Add a promise' }).click();
    const field = page.getByRole('dialog', { name: 'Add a promise' }).getByRole('textbox').first();
    await field.fill('Send the lease back');
    await emitNative(page, 'deep-link', { section: 'today', id: null });
    await emitNative(page, 'deep-link', { section: 'docs', id: 'doc_1' });
    await expect(page.getByText('The link opens when you close this dialog.').first()).toBeVisible();
    await expect(field).toHaveValue('Send the lease back');
    await expect(heading(page, 'Work')).toBeVisible();
    // Closed, the dialog lets the last link through.
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(heading(page, 'Library')).toBeVisible();
    await expect(selectedTab(page)).toHaveText('Documents');
  });

  test('without the page handling them, shortcuts stay with the application menu', async ({ page }) => {
    await page.keyboard.press('Control+3');
    await page.keyboard.press('Control+K');
    await expect(heading(page, 'Chat')).toBeVisible();
    await expect(page.getByRole('dialog')).toHaveCount(0);
  });

  test('the menu toggles the palette, and goes nowhere while a dialog is open', async ({ page }) => {
    await emitNative(page, 'menu', 'search');
    await expect(page.getByPlaceholder('Search, or jump to…')).toBeFocused();
    await emitNative(page, 'menu', 'search');
    await expect(page.getByRole('dialog')).toHaveCount(0);

    await emitNative(page, 'menu', 'go:work');
    await page.getByRole('button', { name: 'Add a promise' }).click();
    const field = page.getByRole('dialog', { name: 'Add a promise' }).getByRole('textbox').first();
    await field.fill('Send the lease back');
    for (const id of ['go:chat', 'go:settings', 'new-conversation', 'search']) await emitNative(page, 'menu', id);
    await expect(field).toHaveValue('Send the lease back');
    await expect(page.getByRole('dialog')).toHaveCount(1);
    await expect(heading(page, 'Work')).toBeVisible();
  });

  test('the update prompt, the Messages warning and the badge reach the shell', async ({ page }) => {
    await page.getByRole('button', { name: 'Restart to update to 0.3.0' }).click();
    await expect(page.getByText('Couldn’t update: The download was interrupted.')).toBeVisible();
    expect(await nativeCalls(page, 'update_install')).toHaveLength(1);

    await expect(page.getByText('Messages has stopped')).toBeVisible();
    await expect(page.getByText(/macOS is no longer letting Vorn read Messages/)).toBeVisible();
    await page.getByRole('button', { name: 'Open the setting' }).click();
    expect(await nativeCalls(page, 'messages_open_settings')).toEqual([{ what: 'disk' }]);

    // The demo's status counts two pending approvals and one unread notice.
    await expect.poll(() => nativeCalls(page, 'set_badge')).toContainEqual({ count: 3 });
    expect(await nativeCalls(page, 'page_frame_live')).toEqual([{ live: false }]);
  });
});
