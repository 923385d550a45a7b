import type { Locator } from '@playwright/test';
import { enterDemo, expect, runFromPalette, test } from './fixtures';

// Whether the tab shows whole within its strip's view.
const whole = (tab: Locator) =>
  tab.evaluate((el) => {
    const strip = el.parentElement!.getBoundingClientRect();
    const { left, right } = el.getBoundingClientRect();
    return left >= strip.left - 1 && right <= strip.right + 1;
  });

// The default window at 300 %: the place's tabs are wider than the window and scroll sideways.
test.use({ viewport: { width: 426, height: 264 }, deviceScaleFactor: 3 });

test('a tab reached by the keyboard or chosen from elsewhere shows whole in a strip that scrolls sideways', async ({ page }) => {
  await enterDemo(page);
  await runFromPalette(page, 'Projects');
  const strip = page.getByRole('tablist', { name: 'Work' });
  await expect.poll(() => strip.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
  await expect.poll(() => whole(strip.getByRole('tab', { name: /^Projects/ }))).toBe(true);
  await runFromPalette(page, 'Commitments');
  await expect.poll(() => whole(strip.getByRole('tab', { name: /^Commitments/ }))).toBe(true);

  await strip.getByRole('tab', { name: /^Scheduled/ }).click();
  await page.keyboard.press('Tab');
  const goals = strip.getByRole('tab', { name: /^Goals/ });
  await expect(goals).toBeFocused();
  await expect.poll(() => whole(goals)).toBe(true);
});
