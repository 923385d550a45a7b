import { test as base, expect, type Locator, type Page } from '@playwright/test';
import { installMockBridge, type MockAnswers } from './mockBridge';

type Fixtures = {
  /** Answers of a mock desktop shell; null runs the interface as in a plain browser. */
  native: MockAnswers | null;
  problems: string[];
};

/** Every test fails on a console error or a content-policy violation. */
export const test = base.extend<Fixtures>({
  native: [null, { option: true }],
  problems: [
    async ({ page, native }, use) => {
      const problems: string[] = [];
      page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
      page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      await page.exposeFunction('__reportViolation', (text: string) => problems.push(`policy: ${text}`));
      await page.addInitScript(() =>
        document.addEventListener('securitypolicyviolation', (e) =>
          (window as unknown as { __reportViolation: (t: string) => void }).__reportViolation(`${e.violatedDirective} ${e.blockedURI}`),
        ),
      );
      if (native) await page.addInitScript(installMockBridge, native);
      await use(problems);
      expect(problems, 'console errors or policy violations').toEqual([]);
    },
    { auto: true },
  ],
});

export { expect };

export async function emitNative(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, p]) => (window as unknown as { __mock: { emit: (e: string, p: unknown) => void } }).__mock.emit(e, p), [event, payload] as const);
}

export async function nativeCalls(page: Page, name: string): Promise<Array<Record<string, unknown>>> {
  return page.evaluate(
    (n) => (window as unknown as { __mock: { calls: Array<{ name: string; args: Record<string, unknown> }> } }).__mock.calls
      .filter((c) => c.name === n)
      .map((c) => c.args),
    name,
  );
}

/** Starts the demo from the sign-in screen and waits for the shell. */
export async function enterDemo(page: Page): Promise<void> {
  await page.goto('/');
  await page.getByRole('button', { name: 'Try the demo' }).click();
  await expect(page.getByText('Demo: nothing is sent anywhere')).toBeVisible();
}

/** Opens Settings with its shortcut, pressed again while the shell is not yet listening for it. */
export async function openSettingsByShortcut(page: Page): Promise<void> {
  const heading = page.getByRole('heading', { name: 'Settings', level: 1 });
  await expect(async () => {
    await page.keyboard.press('Control+,');
    await expect(heading).toBeVisible({ timeout: 2_000 });
  }).toPass();
}

/** Follows a `vorn:` link to `section` until `shown` appears: the first may come before the shell listens. */
export async function followLink(page: Page, section: string, shown: Locator): Promise<void> {
  await expect(async () => {
    await emitNative(page, 'deep-link', { section, id: null });
    await expect(shown).toBeVisible({ timeout: 2_000 });
  }).toPass();
}

/** Goes to a place or runs a command through the palette (Ctrl+K), by the start of its label. */
export async function runFromPalette(page: Page, label: string): Promise<void> {
  await page.keyboard.press('Control+K');
  await page.getByPlaceholder('Search, or jump to…').fill(label);
  await page.getByRole('option', { name: new RegExp(`^${label}`) }).first().click();
}
