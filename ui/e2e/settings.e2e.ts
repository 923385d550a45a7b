import type { Page } from '@playwright/test';
import { emitNative, enterDemo, expect, nativeCalls, openSettingsByShortcut, test } from './fixtures';
import { appState, fail, ok } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const DEMO_BANNER = 'Demo: nothing is sent anywhere';
const openSettings = async (page: Page) => {
  await expect(page.getByText(DEMO_BANNER)).toBeVisible();
  await openSettingsByShortcut(page);
};
const group = (page: Page, name: string) => page.getByRole('region', { name });
const toast = (page: Page) => page.locator('.toasts');

test.describe('settings in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await openSettings(page);
  });

  test('options and the Ollama key are kept after a reload', async ({ page }) => {
    const mcp = page.getByRole('switch', { name: 'Let Claude Code use my own MCP servers' });
    const starter = page.getByRole('switch', { name: 'Start new projects with Next.js for Vorn hosting' });
    await expect(mcp).toHaveAttribute('aria-checked', 'false');
    await expect(starter).toHaveAttribute('aria-checked', 'true');
    await mcp.click();
    await starter.click();
    await expect(mcp).toHaveAttribute('aria-checked', 'true');

    const code = group(page, 'Code');
    await code.getByLabel('Ollama API key').fill('short');
    await code.getByRole('button', { name: 'Save' }).click();
    await expect(toast(page)).toContainText('That doesn’t look like an Ollama API key');
    await code.getByLabel('Ollama API key').fill('  ollama-key-0123456789  ');
    await code.getByRole('button', { name: 'Save' }).click();
    await expect(toast(page)).toContainText('Ollama key saved in the keychain');
    await expect(code.getByText('Saved', { exact: true })).toBeVisible();

    await page.reload();
    await openSettings(page);
    await expect(mcp).toHaveAttribute('aria-checked', 'true');
    await expect(starter).toHaveAttribute('aria-checked', 'false');
    await expect(code.getByRole('button', { name: 'Remove' })).toBeVisible();
    await code.getByRole('button', { name: 'Remove' }).click();
    await expect(toast(page)).toContainText('Ollama key removed');
    await expect(code.getByLabel('Ollama API key')).toBeVisible();
  });

  test('the navigation marks the chosen group and the page draws in both palettes', async ({ page }) => {
    const nav = page.getByRole('navigation', { name: 'Settings groups' });
    await expect(nav.getByRole('button')).toContainText(['Juniper', 'Preferences', 'Websites and computer', 'Notifications', 'Sign-in security',
      'Phones and devices', 'Support access', 'Your organisation', 'Your data', 'Code', 'Advanced', 'Send feedback', 'Leave the demo']);
    await expect(page.getByText('Your assistant. Signed in as Maren Holt, Holt & Aske Studio (demo).')).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SCREENSHOTS}/settings-top.png` });
    await nav.getByRole('button', { name: 'Sign-in security' }).click();
    await expect(nav.getByRole('button', { name: 'Sign-in security' })).toHaveAttribute('aria-current', 'true');
    await expect(group(page, 'Sign-in security').getByText('Your password alone signs you in.')).toBeInViewport();
    const paneTop = (await page.locator('.settings-pane').boundingBox())!.y;
    expect(Math.abs((await group(page, 'Sign-in security').boundingBox())!.y - paneTop - 20)).toBeLessThan(2);
    await page.screenshot({ path: `${SCREENSHOTS}/settings-security.png` });
    await nav.getByRole('button', { name: 'Advanced' }).click();
    await expect(nav.getByRole('button', { name: 'Advanced' })).toHaveAttribute('aria-current', 'true');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: `${SCREENSHOTS}/settings-advanced-dark.png` });
  });

  test('two-factor is turned on in three steps and the password change is checked', async ({ page }) => {
    const security = group(page, 'Sign-in security');
    await security.getByRole('button', { name: 'Turn on two-factor' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Your password').fill('wrong');
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await expect(dialog.getByRole('alert')).toHaveText('Your password isn’t right.');
    await dialog.getByLabel('Your password').fill('demo-password');
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await expect(dialog.getByRole('heading', { name: 'Scan with your authenticator app' })).toBeVisible();
    await expect(dialog.getByText('JBSWY3DPEHPK3PXP')).toBeVisible();
    await page.screenshot({ path: `${SCREENSHOTS}/settings-two-factor.png` });
    await dialog.getByLabel('The code it shows').fill(' 123456 ');
    await dialog.getByRole('button', { name: 'Turn on' }).click();
    await expect(dialog.getByRole('list', { name: 'Recovery codes' }).getByRole('listitem')).toHaveCount(10);
    await page.keyboard.press('Escape'); // the codes stay until the person says they saved them
    await expect(dialog).toBeVisible();
    await dialog.getByRole('button', { name: 'I’ve saved them' }).click();
    await expect(security.getByText('10 recovery codes left.')).toBeVisible();
    await expect(security.getByText('On', { exact: true })).toBeVisible();

    await security.getByLabel('Current password').fill('wrong');
    await security.getByLabel('New password', { exact: true }).fill('123456789');
    await security.getByLabel('New password again').fill('123456789');
    await security.getByRole('button', { name: 'Change password' }).click();
    await expect(security.getByRole('alert')).toHaveText('Choose a new password with at least 10 characters.');
    await security.getByLabel('New password', { exact: true }).fill('a longer sentence');
    await security.getByLabel('New password again').fill('a longer sentence');
    await security.getByRole('button', { name: 'Change password' }).click();
    await expect(security.getByRole('alert')).toHaveText('Your current password is not correct.');
    await security.getByLabel('Current password').fill('demo-password');
    await security.getByRole('button', { name: 'Change password' }).click();
    await expect(toast(page)).toContainText('Password changed');
    await expect(security.getByLabel('Current password')).toHaveValue('');
  });

  test('assistant preferences save one change at a time', async ({ page }) => {
    const prefs = group(page, 'Preferences');
    await expect(prefs.getByRole('tablist', { name: 'Reach me first on' })).toBeVisible();
    await prefs.getByRole('radio', { name: /^Active/ }).click();
    await expect(toast(page)).toContainText('Saved');
    await expect(prefs.getByRole('radio', { name: /^Active/ })).toHaveAttribute('aria-checked', 'true');
    await prefs.getByRole('switch', { name: 'Ask me before sending email' }).click();
    await expect(prefs.getByRole('switch', { name: 'Ask me before sending email' })).toHaveAttribute('aria-checked', 'false');
    const nameField = page.getByLabel('Your assistant’s name');
    await expect(page.getByRole('button', { name: 'Rename' })).toBeDisabled();
    await nameField.fill('  Juniper   Two ');
    await page.getByRole('button', { name: 'Rename' }).click();
    await expect(toast(page)).toContainText('Your assistant is now called Juniper Two');
    await expect(page.getByRole('navigation', { name: 'Settings groups' }).getByRole('button').first()).toHaveText('Juniper Two');
  });

  test('leaving the demo returns to the sign-in screen', async ({ page }) => {
    await page.getByRole('button', { name: 'Leave the demo' }).click();
    await expect(page.getByRole('dialog', { name: 'Leave the demo?' })).toBeVisible();
    await page.getByRole('button', { name: 'Leave', exact: true }).click();
    await expect(page.getByRole('heading', { name: 'Sign in to Vorn' })).toBeVisible();
    await page.reload();
    await expect(page.getByRole('heading', { name: 'Sign in to Vorn' })).toBeVisible();
  });
});

test.describe('settings inside the desktop shell', () => {
  test.use({
    native: {
      app_state: appState({ demo: true, updater: true, version: '0.2.34' }),
      update_check: ok({ configured: true, available: false }),
      settings_set_server: [fail('Vorn needs a secure (https) address'), ok(null)],
    },
  });

  test('the address form shows the native sentence, then signs out to the new address', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByText(DEMO_BANNER)).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'settings', id: 'advanced' });
    await expect(page.getByRole('navigation', { name: 'Settings groups' }).getByRole('button', { name: 'Advanced' })).toHaveAttribute('aria-current', 'true');
    const advanced = group(page, 'Advanced');
    await expect(advanced.getByText('Vorn Desktop 0.2.34')).toBeVisible();
    await expect(advanced.getByText('Up to date')).toBeVisible();
    const address = advanced.getByLabel('Vorn address (leave empty for Vorn)');
    await expect(address).toHaveAttribute('placeholder', 'vorn.molvari.tech');
    await address.fill('http://vorn.example.org');
    await advanced.getByRole('button', { name: 'Use', exact: true }).click();
    await expect(toast(page)).toContainText('Vorn needs a secure (https) address');
    await address.fill(' http://localhost:8080 ');
    await advanced.getByRole('button', { name: 'Use', exact: true }).click();
    // Signing out begins a fresh page (this shell answers with the demo again).
    await expect(page.getByRole('heading', { name: 'Chat', level: 1 })).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'settings', id: 'advanced' });
    await address.fill('   ');
    await advanced.getByRole('button', { name: 'Use', exact: true }).click();
    await expect(page.getByRole('heading', { name: 'Chat', level: 1 })).toBeVisible();
    expect(await nativeCalls(page, 'settings_set_server')).toEqual([
      { address: 'http://vorn.example.org' }, { address: 'http://localhost:8080' }, { address: null },
    ]);
    expect((await nativeCalls(page, 'auth_sign_out')).length).toBeGreaterThanOrEqual(2);
  });
});
