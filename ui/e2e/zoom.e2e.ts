import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { enterDemo, expect, runFromPalette, test } from './fixtures';

const PLACES = [
  'Today', 'Road ahead', 'Chat', 'Work', 'Commitments', 'Running', 'Scheduled', 'Goals', 'Projects', 'Library',
  'Documents', 'Dashboards', 'Files', 'Apps', 'Code', 'Assistant', 'What it knows', 'Connections', 'Businesses',
  'Routines', 'Help', 'Settings', 'Organisation',
];

// The same measure the real window's zoom walk takes.
const layoutFaults = readFileSync(new URL('./layoutFaults.js', import.meta.url), 'utf8');

const cutContent = (page: Page) => page.evaluate(`(${layoutFaults})()`) as Promise<string[]>;
const chatKeepsFocus = readFileSync(new URL('./chatKeepsFocus.js', import.meta.url), 'utf8');
const keptFocus = (page: Page) => page.evaluate(`(${chatKeepsFocus})()`) as Promise<{ measured: boolean; fault: string | null }>;

// Dialogs that hold a strip of choices or a text area above their actions: laid out as a column, they
// are where a short window squashes what they hold.
const DIALOGS: Array<{ name: string; open: (page: Page) => Promise<void> }> = [
  { name: 'Send feedback', open: (page) => runFromPalette(page, 'Send feedback') },
  {
    name: 'Hand something off',
    open: async (page) => {
      await runFromPalette(page, 'Running');
      await page.getByRole('button', { name: 'Hand something off' }).first().click();
    },
  },
];

// Every zoom step the menu offers: 110 % to 200 % in the smallest window (960 × 620), where it
// stops, and the steps past 200 % in the default one (1280 × 820 less its menu bar), up to 300 %:
// a page of the view's size divided by the zoom, at that density.
const WINDOWS = [
  ...[1.1, 1.25, 1.5, 1.75, 2].map((zoom) => ({ width: 960, height: 620, zoom })),
  ...[2, 2.5, 3].map((zoom) => ({ width: 1280, height: 793, zoom })),
];

for (const { width, height, zoom } of WINDOWS) {
  const viewport = { width: Math.floor(width / zoom), height: Math.floor(height / zoom) };
  test.describe(`${width} × ${height} at ${Math.round(zoom * 100)} %`, () => {
    test.use({ viewport, deviceScaleFactor: zoom });

    test('every place and dialog keeps its controls within reach and its text readable', async ({ page }) => {
      await enterDemo(page);
      const found: string[] = [];
      for (const place of PLACES) {
        await runFromPalette(page, place);
        await expect(page.getByRole('dialog')).toHaveCount(0);
        await expect(page.locator('[aria-busy="true"]')).toHaveCount(0);
        // Today's widest lines, the ideas with their three actions, arrive after the rest of the place.
        if (place === 'Today') await expect(page.getByText(/^An idea from/).first()).toBeVisible();
        found.push(...(await cutContent(page)).map((f) => `${place}: ${f}`));
        if (place === 'Chat') {
          const kept = await keptFocus(page);
          if (kept.fault) found.push(`Chat: ${kept.fault}`);
          // A short page scrolls the header with the conversation: there it must be measured.
          if (viewport.height <= 560 && !kept.measured) found.push('Chat: focus kept in view was not measured');
        }
      }
      for (const dialog of DIALOGS) {
        await dialog.open(page);
        await expect(page.getByRole('dialog', { name: dialog.name })).toBeVisible();
        found.push(...(await cutContent(page)).map((f) => `“${dialog.name}”: ${f}`));
        await page.keyboard.press('Escape');
        await expect(page.getByRole('dialog')).toHaveCount(0);
      }
      expect(found).toEqual([]);
    });
  });
}
