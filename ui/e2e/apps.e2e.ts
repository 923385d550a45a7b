import type { Page } from '@playwright/test';
import { emitNative, enterDemo, expect, test } from './fixtures';
import { fail, ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const toast = (page: Page) => page.locator('.toasts');
const zip = (name: string) => ({ name, mimeType: 'application/zip', buffer: Buffer.from('PK\u0003\u0004') });

async function openApps(page: Page) {
  await enterDemo(page);
  await page.keyboard.press('Control+4');
  await page.locator('header.bar').getByRole('tab', { name: 'Apps' }).click();
  await expect(page.getByRole('heading', { name: 'Apps', level: 1 })).toBeVisible();
}

test.describe('hosted apps in the demo', () => {
  test('an app is published from a zip, its address taken from the name; a taken address is refused', async ({ page }) => {
    await openApps(page);
    await expect(page.locator('.apps-card').first()).toContainText('fjordlys-moodboard.apps.vorn.molvari.tech');
    await page.getByRole('button', { name: 'Publish an app' }).click();
    const dialog = page.getByRole('dialog', { name: 'Publish an app' });
    await dialog.getByRole('textbox', { name: 'Name', exact: true }).fill('Board Pack 2025!');
    await expect(dialog.getByRole('textbox', { name: 'Address', exact: true })).toHaveValue('board-pack-2025');
    await dialog.getByLabel('The built site').setInputFiles(zip('site.tar.gz'));
    await expect(dialog.getByRole('alert')).toHaveText('Choose the .zip of your build');
    await dialog.getByLabel('The built site').setInputFiles(zip('dist.zip'));
    await expect(dialog.getByRole('alert')).toHaveCount(0);
    await page.screenshot({ path: `${SCREENSHOTS}/apps-publish.png` });
    await dialog.getByRole('button', { name: 'Publish', exact: true }).click();
    await expect(toast(page)).toContainText('Published at board-pack-2025.apps.vorn.molvari.tech');
    await expect(page.locator('.apps-card').first()).toContainText('Board Pack 2025!');
    await expect(page.locator('.apps-card').first()).toContainText('from Vorn Desktop.');

    await page.getByRole('button', { name: 'Publish an app' }).click();
    await dialog.getByRole('textbox', { name: 'Name', exact: true }).fill('Fjordlys moodboard');
    await dialog.getByLabel('The built site').setInputFiles(zip('dist.zip'));
    await dialog.getByRole('button', { name: 'Publish', exact: true }).click();
    await expect(dialog.getByRole('alert')).toContainText('Fjordlys-moodboard.apps.vorn.molvari.tech is taken');
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    const first = page.locator('.apps-card').first();
    await first.getByRole('button', { name: 'Update' }).click();
    const update = page.getByRole('dialog', { name: 'Update Board Pack 2025!' });
    await expect(update).toContainText('It replaces what’s at board-pack-2025.apps.vorn.molvari.tech; who can open it stays the same.');
    await update.getByLabel('The built site').setInputFiles(zip('dist.zip'));
    await update.getByRole('button', { name: 'Publish the update' }).click();
    await expect(toast(page)).toContainText('Update published');

    await first.getByRole('link', { name: 'Open' }).click();
    await expect(toast(page)).toContainText('Apps don’t open in the demo');
  });

  test('an app is shared privately and by link, then deleted', async ({ page }) => {
    await openApps(page);
    const card = page.locator('.apps-card', { hasText: 'Fjordlys moodboard' });
    await card.getByRole('button', { name: 'Share' }).click();
    const share = page.getByRole('dialog', { name: 'Share “Fjordlys moodboard”' });
    await share.getByLabel('Share privately with').fill('not an address');
    await share.getByRole('button', { name: 'Invite' }).click();
    await expect(toast(page)).toContainText('Enter their email address');
    await share.getByLabel('Share privately with').fill('ines@fjordlys.example');
    await share.getByLabel('Share privately with').press('Enter');
    await expect(toast(page)).toContainText('Invite sent to ines@fjordlys.example');
    await share.getByLabel('Share privately with').fill('ines@fjordlys.example');
    await share.getByRole('button', { name: 'Invite' }).click();
    await page.getByRole('dialog', { name: /is already invited/ }).getByRole('button', { name: 'Send again' }).click();
    await expect(toast(page)).toContainText('Invite sent to ines@fjordlys.example');

    await share.getByRole('button', { name: 'Make a link' }).click();
    await expect(toast(page)).toContainText('Link created');
    await expect(share.getByLabel('The new link')).toHaveValue(/fjordlys-moodboard\.apps\.vorn\.molvari\.tech\?access=/);
    // An address keeps its monospace whichever places were shown before this one.
    await expect(share.getByLabel('The new link')).toHaveCSS('font-family', /^"?JetBrains Mono/);
    await expect(share.locator('.apps-grants li')).toHaveCount(2);
    await share.getByText('Anyone with the address').click();
    await expect(toast(page)).toContainText('Anyone with the address can open it now');
    await page.screenshot({ path: `${SCREENSHOTS}/apps-share.png` });
    await share.getByRole('button', { name: 'Remove ines@fjordlys.example' }).click();
    await expect(toast(page)).toContainText('They can’t open it any more');
    await expect(share.locator('.apps-grants li')).toHaveCount(1);
    await share.getByRole('button', { name: 'Done' }).click();
    await expect(card).toContainText('Anyone with the address');

    await card.getByRole('button', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete “Fjordlys moodboard”?' });
    await expect(confirm).toContainText('fjordlys-moodboard.apps.vorn.molvari.tech stops working for everyone, and its invites and links with it.');
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await expect(toast(page)).toContainText('App deleted');
    await expect(page.getByText('No apps yet')).toBeVisible();
  });

  for (const [width, height, scheme] of [[1280, 820, 'light'], [960, 620, 'dark']] as const) {
    test(`the tab looks finished at ${width} x ${height} in ${scheme}`, async ({ page }) => {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      await openApps(page);
      await expect(page.locator('.apps-card')).toHaveCount(1);
      await page.screenshot({ path: `${SCREENSHOTS}/apps-${width}-${scheme}.png` });
      const overflow = await page.locator('.pane-body').evaluate((el) => el.scrollWidth - el.clientWidth);
      expect(overflow).toBeLessThanOrEqual(0);
    });
  }
});

test.describe('hosted apps inside the desktop shell', () => {
  const app = {
    id: 'app_1', name: 'Quote tool', label: 'quote-tool', url: 'https://quote-tool.apps.vorn.molvari.tech', visibility: 'private',
    source: 'box:bx_1', files: 1, bytes: 2048, deployed_at: null, error: 'index.html is missing',
  };

  test.describe('with hosting off', () => {
    test.use({ native: { ...signedInShell(), 'portal_api GET /apps': ok({ enabled: false, apps: [] }) } });

    test('says publishing is not set up and offers no publishing', async ({ page }) => {
      await page.goto('/');
      await expect(page.locator('.agent-name', { hasText: 'Pilot' })).toBeVisible();
      await emitNative(page, 'deep-link', { section: 'library', id: 'apps' });
      await expect(page.getByText('Not set up yet')).toBeVisible();
      await expect(page.getByText('Publishing apps isn’t switched on for your organisation yet. Your administrator will let you know when it is.')).toBeVisible();
      await expect(page.getByRole('button', { name: 'Publish an app' })).toBeDisabled();
    });
  });

  test.describe('with an app whose sharing the service refuses', () => {
    test.use({
      native: {
        ...signedInShell(),
        'portal_api GET /apps': ok({ enabled: true, apps: [app] }),
        'portal_api GET /apps/app_1/access': ok([]),
        'portal_api PATCH /apps/app_1': fail({ status: 400, detail: 'public apps are turned off for your organisation' }),
      },
    });

    test('shows where it came from and its failed publish, and keeps its visibility when a change fails', async ({ page }) => {
      await page.goto('/');
      await expect(page.locator('.agent-name', { hasText: 'Pilot' })).toBeVisible();
      await emitNative(page, 'deep-link', { section: 'library', id: 'apps' });
      const card = page.locator('.apps-card');
      await expect(card).toContainText('Published not yet, 1 file, 2 KB, from a coding session.');
      await expect(card).toContainText('The last publish didn’t work: index.html is missing');
      await card.getByRole('button', { name: 'Share' }).click();
      const share = page.getByRole('dialog', { name: 'Share “Quote tool”' });
      await share.getByText('Anyone with the address').click();
      await expect(page.locator('.toasts')).toContainText('Public apps are turned off for your organisation.');
      await expect(share.getByRole('radio', { name: /Only me/ })).toBeChecked();
    });
  });
});
