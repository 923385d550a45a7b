import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

// The screens of background work and files, at the window's usual and smallest sizes, light and dark:
// nothing may overflow the window, and the pictures are kept for a person to look at.
const SHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const SIZES = [{ width: 1280, height: 820 }, { width: 960, height: 620 }];
const SCHEMES = ['light', 'dark'] as const;

async function fitsTheWindow(page: Page) {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  expect(overflow).toBeLessThanOrEqual(0);
}

for (const size of SIZES) {
  for (const scheme of SCHEMES) {
    test(`work and files at ${size.width}×${size.height}, ${scheme}`, async ({ page }) => {
      const tag = `${size.width}-${scheme}`;
      await page.setViewportSize(size);
      await page.emulateMedia({ colorScheme: scheme });
      await enterDemo(page);
      await page.keyboard.press('Control+3');
      await page.getByRole('tab', { name: /Running/ }).click();
      await page.getByRole('navigation', { name: 'Work' }).getByRole('button', { name: /Prepare the revised Fjordlys quote/ }).click();
      await expect(page.getByText('Waiting for your approval below.')).toBeVisible();
      await fitsTheWindow(page);
      await page.screenshot({ path: `${SHOTS}/looks-running-${tag}.png` });
      await page.getByRole('navigation', { name: 'Work' }).getByRole('button', { name: /Renew the studio/ }).click();
      await expect(page.locator('.run-result')).toBeVisible();
      await page.screenshot({ path: `${SHOTS}/looks-run-done-${tag}.png` });

      await page.getByRole('button', { name: 'Hand something off' }).first().click();
      await expect(page.getByRole('dialog', { name: 'Hand something off' })).toBeVisible();
      await fitsTheWindow(page);
      await page.screenshot({ path: `${SHOTS}/looks-hand-off-${tag}.png` });
      await page.keyboard.press('Escape');

      await page.keyboard.press('Control+2');
      await page.getByLabel('Message Juniper').fill('Show me the lobby concepts');
      await page.getByLabel('Message Juniper').press('Enter');
      await page.getByRole('button', { name: 'lobby-concepts.pdf' }).click();
      const viewer = page.locator('.dialog.viewer');
      await expect(viewer.getByText('1 of 20')).toBeVisible();
      await expect(viewer.locator('.viewer-page')).toHaveCount(6);
      await viewer.getByRole('button', { name: 'Show more pages' }).click();
      await expect(viewer.locator('.viewer-page')).toHaveCount(18);
      await viewer.getByRole('button', { name: 'Show more pages' }).click();
      await expect(viewer.locator('.viewer-page')).toHaveCount(20);
      await expect(viewer.getByRole('button', { name: 'Show more pages' })).toHaveCount(0);
      await fitsTheWindow(page);
      await page.screenshot({ path: `${SHOTS}/looks-viewer-pages-${tag}.png` });
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'chair-oak.jpg' }).click();
      await expect(viewer.getByRole('img', { name: 'chair-oak.jpg' })).toBeVisible();
      await page.screenshot({ path: `${SHOTS}/looks-viewer-image-${tag}.png` });
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: 'Choose from your library or Drive' }).click();
      await expect(page.getByText('Recently added to your library')).toBeVisible();
      await fitsTheWindow(page);
      await page.screenshot({ path: `${SHOTS}/looks-picker-${tag}.png` });
      await page.keyboard.press('Escape');

      await page.keyboard.press('Control+1');
      await expect(page.getByRole('article').filter({ hasText: 'Send the revised quote' })).toBeVisible();
      await fitsTheWindow(page);
      await page.screenshot({ path: `${SHOTS}/looks-today-${tag}.png` });
      await page.getByRole('tab', { name: 'History' }).click();
      await expect(page.getByRole('article').first()).toBeVisible();
      await fitsTheWindow(page);
      await page.screenshot({ path: `${SHOTS}/looks-history-${tag}.png` });
    });
  }
}
