import type { Page } from '@playwright/test';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';

/** Pictures of the page as it stands: full size in light, and the smallest window in dark. */
export async function shootBothSizes(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png` });
  await page.setViewportSize({ width: 960, height: 620 });
  await page.emulateMedia({ colorScheme: 'dark' });
  // Colours ease over; the picture is taken once they have settled.
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${SCREENSHOTS}/${name}-small-dark.png` });
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.emulateMedia({ colorScheme: 'light' });
}
