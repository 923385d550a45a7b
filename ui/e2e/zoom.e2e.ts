import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

const PLACES = [
  'Today', 'Road ahead', 'Chat', 'Work', 'Commitments', 'Running', 'Scheduled', 'Goals', 'Projects', 'Library',
  'Documents', 'Dashboards', 'Files', 'Apps', 'Code', 'Assistant', 'What it knows', 'Connections', 'Businesses',
  'Routines', 'Help', 'Settings', 'Organisation',
];

// The same measure the real window's zoom walk takes.
const layoutFaults = readFileSync(new URL('./layoutFaults.js', import.meta.url), 'utf8');

const cutContent = (page: Page) => page.evaluate(`(${layoutFaults})()`) as Promise<string[]>;

// 200 % zoom in a 1280 × 820 window and in a 960 × 620 one leaves the page 640 × 410 and 480 × 310
// CSS pixels at twice the density.
for (const viewport of [{ width: 640, height: 410 }, { width: 480, height: 310 }]) {
  test.describe(`${viewport.width} × ${viewport.height}`, () => {
    test.use({ viewport, deviceScaleFactor: 2 });

    test('at 200 % every place keeps its controls within reach and its text readable', async ({ page }) => {
      await enterDemo(page);
      const found: string[] = [];
      for (const place of PLACES) {
        await page.keyboard.press('Control+K');
        await page.getByPlaceholder('Search, or jump to…').fill(place);
        await page.getByRole('option', { name: new RegExp(`^${place}`) }).first().click();
        await expect(page.getByRole('dialog')).toHaveCount(0);
        await expect(page.locator('[aria-busy="true"]')).toHaveCount(0);
        // Today's widest lines, the ideas with their three actions, arrive after the rest of the place.
        if (place === 'Today') await expect(page.getByText(/^An idea from/).first()).toBeVisible();
        found.push(...(await cutContent(page)).map((f) => `${place}: ${f}`));
      }
      expect(found).toEqual([]);
    });
  });
}
