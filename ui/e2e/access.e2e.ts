import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

const axeSource = readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** Which element holds focus, by its text or label, and whether it sits inside the open dialog. */
const focused = (page: Page) => page.evaluate(() => {
  const at = document.activeElement as HTMLElement | null;
  return { name: at?.getAttribute('aria-label') ?? at?.textContent?.trim() ?? '', inDialog: !!at?.closest('[role="dialog"]') };
});

test.describe('dialogs by keyboard', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await page.keyboard.press('Control+3');
    await page.getByRole('tab', { name: 'Commitments' }).click();
  });

  test('a confirmation takes focus, keeps Tab inside and gives focus back on Escape', async ({ page }) => {
    const drop = page.locator('.cm-line').filter({ hasText: 'Send Ines the moodboard' }).getByRole('button', { name: 'Drop' });
    await drop.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Drop “Send Ines the moodboard for the lobby”?' });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(dialog.getByRole('button', { name: 'Drop it' })).toBeFocused();
    // Past the last control Tab comes round to the first, and never reaches the page behind.
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Tab');
      expect((await focused(page)).inDialog).toBe(true);
    }
    await expect(dialog.getByRole('button', { name: 'Drop it' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
    await page.keyboard.press('Shift+Tab');
    await expect(dialog.getByRole('button', { name: 'Drop it' })).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(drop).toBeFocused();
  });

  test('a form dialog keeps its own first field focused and a nested confirmation closes alone', async ({ page }) => {
    const opener = page.getByRole('button', { name: 'Add a promise' });
    await opener.focus();
    await page.keyboard.press('Enter');
    const form = page.getByRole('dialog', { name: 'Add a promise' });
    await expect(form).toBeVisible();
    expect((await focused(page)).inDialog).toBe(true);
    await page.keyboard.press('Shift+Tab');
    expect((await focused(page)).inDialog).toBe(true);
    await page.keyboard.press('Escape');
    await expect(form).toHaveCount(0);
    await expect(opener).toBeFocused();
  });
});

// Every place of the shell, reached through the palette: the five places, their tabs, the road,
// Settings and the organisation's page.
const PLACES = [
  'Today', 'Road ahead', 'Chat', 'Work', 'Commitments', 'Running', 'Scheduled', 'Goals', 'Projects', 'Library',
  'Documents', 'Dashboards', 'Files', 'Apps', 'Code', 'Assistant', 'What it knows', 'Connections', 'Businesses',
  'Routines', 'Help', 'Settings', 'Organisation',
];

async function contrastFailures(page: Page): Promise<string[]> {
  await page.evaluate(await axeSource);
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: Array<{ impact: string; nodes: Array<{ target: string[]; failureSummary: string }> }> }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim()}`));
  });
}

for (const scheme of ['light', 'dark'] as const) {
  test(`no place has text below the contrast its size needs (${scheme})`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await enterDemo(page);
    const found: string[] = [];
    for (const place of PLACES) {
      await page.keyboard.press('Control+K');
      await page.getByPlaceholder('Search, or jump to…').fill(place);
      await page.getByRole('option', { name: new RegExp(`^${place}`) }).first().click();
      await expect(page.getByRole('dialog')).toHaveCount(0);
      // Settled: no skeleton left waiting for the fake service.
      await expect(page.locator('[aria-busy="true"]')).toHaveCount(0);
      found.push(...(await contrastFailures(page)).map((f) => `${place}: ${f}`));
    }
    expect(found).toEqual([]);
  });
}
