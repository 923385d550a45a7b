import type { Page } from '@playwright/test';
import { enterDemo, expect, openSettingsByShortcut, test } from './fixtures';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const NOT_YET = 'This screen arrives with a coming update of Vorn.';
const PLACES: Array<[string, string[]]> = [
  ['Today', ['Today', 'Road ahead', 'History']], ['Chat', []],
  ['Work', ['Commitments', 'Running', 'Scheduled', 'Goals', 'Projects']],
  ['Library', ['Documents', 'Dashboards', 'Files', 'Apps', 'Code']],
  ['Assistant', ['What it knows', 'Connections', 'Businesses', 'Routines', 'Help']],
];

const sidebar = (page: Page) => page.getByRole('navigation', { name: 'Vorn' });
const headerTabs = (page: Page) => page.locator('header.bar').getByRole('tablist').first();

test('a place\'s code, and the demo\'s stand-in service, load only once they are shown', async ({ page }) => {
  const scripts: string[] = [];
  page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
  const loaded = (module: string) => scripts.some((path) => path.startsWith(`/assets/${module}-`));
  await page.goto('/');
  await expect(page.getByRole('button', { name: 'Try the demo' })).toBeVisible();
  expect(['Shell', 'fakeService'].filter(loaded), 'loaded by the sign-in').toEqual([]);
  await page.getByRole('button', { name: 'Try the demo' }).click();
  await expect(page.getByText('Demo: nothing is sent anywhere')).toBeVisible();
  await sidebar(page).getByRole('button', { name: /^Today/ }).click();
  await expect(headerTabs(page).getByRole('tab', { name: /^Today/ })).toHaveAttribute('aria-selected', 'true');
  const elsewhere = ['CodeSection', 'SettingsPage', 'CodeEditor', 'DocTiptap', 'roadScene'];
  expect(elsewhere.filter(loaded), 'loaded by Chat and Today').toEqual([]);
  await openSettingsByShortcut(page);
  await page.keyboard.press('Control+4');
  await headerTabs(page).getByRole('tab', { name: 'Code' }).click();
  await expect(page.getByRole('heading', { name: 'Coding engines' })).toBeVisible();
  expect(['SettingsPage', 'CodeSection'].filter((m) => !loaded(m)), 'not loaded once shown').toEqual([]);
});

test.describe('finding every place', () => {
  test.beforeEach(async ({ page }) => enterDemo(page));

  test('every place and tab of the sidebar shows its screen', async ({ page }) => {
    const notYet: string[] = [];
    const visit = async (key: string) => {
      await expect(page.locator('.main .pane-body, .main .settings-page, .main section, .main .skeleton').first()).toBeVisible();
      if (await page.getByText(NOT_YET).count()) notYet.push(key);
    };
    for (const [place, tabs] of PLACES) {
      await sidebar(page).getByRole('button', { name: new RegExp(`^${place}`) }).click();
      if (!tabs.length) await visit(place);
      for (const tab of tabs) {
        await page.locator('header.bar').getByRole('tablist').first().getByRole('tab', { name: new RegExp(`^${tab}`) }).click();
        await visit(`${place}/${tab}`);
        if (tab === 'Code') await page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name: 'Documents' }).click();
      }
    }
    await openSettingsByShortcut(page);
    await visit('Settings');
    await page.getByRole('tab', { name: 'Organisation' }).click();
    await visit('Settings/Organisation');
    expect(notYet).toEqual([]);
  });

  test('from the Code page every other Library tab is one click away', async ({ page }) => {
    await page.keyboard.press('Control+4');
    await page.getByRole('tab', { name: 'Code' }).click();
    await expect(page.getByRole('heading', { name: 'Coding engines' })).toBeVisible();
    // Library, by its key, opens on Documents again rather than only ever leading back to Code.
    await page.keyboard.press('Control+1');
    await page.keyboard.press('Control+4');
    await expect(page.locator('header.bar').getByRole('tab', { name: 'Documents', exact: true })).toHaveAttribute('aria-selected', 'true');
    await page.locator('header.bar').getByRole('tab', { name: 'Code', exact: true }).click();
    await expect(page.getByRole('heading', { name: 'Coding engines' })).toBeVisible();
    const links = page.getByRole('navigation', { name: 'Library' });
    for (const tab of ['Documents', 'Dashboards', 'Files', 'Apps']) {
      await links.getByRole('button', { name: tab }).click();
      await expect(page.locator('header.bar').getByRole('tab', { name: tab, exact: true })).toHaveAttribute('aria-selected', 'true');
      await page.locator('header.bar').getByRole('tab', { name: 'Code', exact: true }).click();
    }
    await page.setViewportSize({ width: 960, height: 620 });
    await page.screenshot({ path: `${SCREENSHOTS}/code-header-960.png` });
  });

  test('the header’s tabs sit in one place whether or not Today was shown first', async ({ page }) => {
    // Where the tabs start, not how wide they are: Running's count comes and goes with the demo's work.
    const place = async () => {
      const box = (await headerTabs(page).boundingBox())!;
      return { x: box.x, y: box.y, height: box.height };
    };
    await page.keyboard.press('Control+3');
    const before = await place();
    await page.keyboard.press('Control+1');
    await expect(page.getByRole('heading', { name: 'Today', level: 1 })).toBeVisible();
    await page.keyboard.press('Control+3');
    expect(await place()).toEqual(before);
  });

  test('the palette lists every active to-do and reaches a tab by its words', async ({ page }) => {
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Search and commands' });
    await expect(palette.locator('.palette-group', { hasText: 'Commitments' })).toBeVisible();
    // The open to-do and the suggested one, each in the Commitments group.
    const listed = await palette.getByRole('listbox').evaluate((list) => {
      let group = '';
      return [...list.querySelectorAll('.palette-group, [role="option"]')].flatMap((el) => {
        if (el.classList.contains('palette-group')) group = el.textContent ?? '';
        return group === 'Commitments' && el.getAttribute('role') === 'option' ? [el.textContent] : [];
      });
    });
    expect(listed).toEqual(expect.arrayContaining(['Sign the lease renewal for the workshop', 'Reply to the ceramics supplier about glaze samples']));
    const input = palette.getByRole('combobox');
    await input.fill('go to pages');
    await expect(palette.getByRole('option').first()).toContainText('Dashboards');
    await input.press('Enter');
    await expect(page.locator('header.bar').getByRole('tab', { name: 'Dashboards', exact: true })).toHaveAttribute('aria-selected', 'true');
  });

  test('chat’s choice cards and the Code side panel fit the smallest window', async ({ page }) => {
    await page.setViewportSize({ width: 960, height: 620 });
    await page.keyboard.press('Control+2');
    const cards = page.locator('.choice-cards').first();
    await expect(cards).toBeVisible();
    const box = (await cards.boundingBox())!;
    await cards.scrollIntoViewIfNeeded();
    const pane = (await page.locator('.conversation').boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(pane.x + pane.width + 1);
    await page.screenshot({ path: `${SCREENSHOTS}/chat-choices-960.png` });

    await page.keyboard.press('Control+4');
    await page.getByRole('tab', { name: 'Code' }).click();
    await page.getByRole('button', { name: /studio-site/ }).click();
    await expect(page.getByRole('heading', { name: 'What should it build or change?' })).toBeVisible();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    // The side panel's own tabs stay whole inside it.
    const side = (await page.locator('.code-side').boundingBox())!;
    const sideTabs = (await page.locator('.code-side > .segmented').boundingBox())!;
    expect(sideTabs.x + sideTabs.width).toBeLessThanOrEqual(side.x + side.width);
    await page.locator('.code-side').getByRole('tab', { name: 'Terminal' }).click();
    const terminal = page.locator('.code-terminal-out');
    await expect(terminal.getByRole('button', { name: 'ls -la' })).toBeVisible();
    expect(await terminal.evaluate((el) => el.scrollWidth - el.clientWidth)).toBeLessThanOrEqual(0);
    await page.screenshot({ path: `${SCREENSHOTS}/code-workspace-960.png` });
  });
});
