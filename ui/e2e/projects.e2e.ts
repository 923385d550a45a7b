import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const toast = (page: Page) => page.locator('.toasts');

async function openProjects(page: Page) {
  await enterDemo(page);
  await page.keyboard.press('Control+3');
  await page.locator('header.bar').getByRole('tab', { name: 'Projects' }).click();
  await expect(page.getByRole('heading', { name: 'Projects', level: 1 })).toBeVisible();
}

test.describe('work projects in the demo', () => {
  test('a new project gathers from mail, takes items and rules, opens a conversation and is removed', async ({ page }) => {
    await openProjects(page);
    await expect(page.getByRole('button', { name: /Fjordlys/ })).toContainText('1 decision, 1 conversation, 1 person');
    await page.getByRole('button', { name: 'New project' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New project' });
    await dialog.getByLabel('Name').fill('Harbour launch');
    await dialog.getByLabel('Who is involved?').fill('Ada Berg\nada@harbour.example; Tor');
    await dialog.getByLabel('Words to look for').fill('quay, pier');
    await dialog.getByRole('button', { name: 'Make it' }).click();
    await expect(toast(page)).toContainText('Made. Juniper is going through your mail for it.');
    await expect(page.getByRole('heading', { name: 'Harbour launch', level: 1, exact: true })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Gathering…' })).toBeDisabled();
    await expect(page.getByText('Juniper is going back through your mail, chat and Drive.')).toBeVisible();
    // The demo's gather finds an open point a few seconds later; the page polls while gathering.
    await expect(page.getByRole('button', { name: 'Gather again' })).toBeVisible();
    await expect(page.getByText(/^Gathered/)).toBeVisible();
    const open = page.getByRole('region', { name: 'Open points' });
    await expect(open.getByText('Found in your mail')).toBeVisible();

    await page.getByRole('region', { name: 'Decisions' }).getByRole('button', { name: 'Add a decision' }).click();
    const add = page.getByRole('dialog', { name: 'Add a decision' });
    await add.getByLabel('What did you decide?').fill('Open on 1 June');
    await add.getByLabel('When').fill('2026-03-02');
    await add.getByRole('button', { name: 'Add' }).click();
    await expect(page.getByRole('region', { name: 'Decisions' })).toContainText('Open on 1 June2 Mar 2026');

    const rules = page.getByRole('region', { name: 'When… then' });
    await expect(rules).toContainText('Tell Juniper what to do each time someone on this project emails you.');
    await rules.getByRole('button', { name: 'Add a rule' }).click();
    const rule = page.getByRole('dialog', { name: 'Add a rule' });
    await rule.getByLabel('Anyone I named on this project').uncheck();
    await rule.getByLabel('Then').fill('Draft a reply with the latest plan');
    await expect(rule.getByRole('button', { name: 'Switch it on' })).toBeDisabled();
    await rule.getByLabel('These addresses').fill('ada@harbour.example');
    await rule.getByRole('button', { name: 'Switch it on' }).click();
    await expect(toast(page)).toContainText('Rule is on');
    await expect(rules).toContainText('When an email comes from ada@harbour.example');
    await expect(rules).toContainText('Hasn’t run yet');
    await rules.getByRole('button', { name: 'Switch off' }).click();
    await expect(rules).toContainText('Switched off');
    await page.screenshot({ path: `${SCREENSHOTS}/project-page.png`, fullPage: true });

    await page.getByRole('button', { name: 'Talk about it' }).click();
    // The conversation's own title: its empty state, shown a moment later, names the project too.
    await expect(page.locator('.conversation-head').getByRole('heading', { name: 'Harbour launch', exact: true })).toBeVisible();
    await page.getByRole('navigation', { name: 'Vorn' }).getByRole('button', { name: /^Work/ }).click();
    await page.locator('header.bar').getByRole('tab', { name: 'Projects' }).click();
    await page.getByRole('button', { name: /Harbour launch/ }).click();
    await page.getByRole('button', { name: 'Remove project' }).click();
    const confirm = page.getByRole('dialog', { name: 'Remove Harbour launch?' });
    await expect(confirm).toContainText('Your emails and files are untouched, and anything Juniper remembered under it stays.');
    await confirm.getByRole('button', { name: 'Remove project' }).click();
    await expect(page.getByRole('heading', { name: 'Projects', level: 1 })).toBeVisible();
    await expect(page.getByRole('button', { name: /Harbour launch/ })).toHaveCount(0);
  });

  test('a linked item shows what is tied to it, and the page looks finished small and dark', async ({ page }) => {
    await openProjects(page);
    await page.getByRole('button', { name: /Fjordlys/ }).click();
    await page.getByRole('button', { name: 'Gather again' }).click();
    await expect(page.getByRole('button', { name: '1 linked' })).toBeVisible();
    await page.getByRole('button', { name: '1 linked' }).click();
    await expect(page.getByText('Showing what is tied to Who signs off the Fjordlys budget?')).toBeVisible();
    await expect(page.getByRole('region', { name: 'Decisions' }).getByText('Oak over walnut')).toHaveCount(0);
    await page.getByRole('button', { name: 'Show everything' }).click();
    await expect(page.getByRole('region', { name: 'Decisions' }).getByText('Oak over walnut')).toBeVisible();
    await page.screenshot({ path: `${SCREENSHOTS}/project-1280-light.png` });
    await page.setViewportSize({ width: 960, height: 620 });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: `${SCREENSHOTS}/project-960-dark.png` });
    const overflow = await page.locator('.pane-body').evaluate((el) => el.scrollWidth - el.clientWidth);
    expect(overflow).toBeLessThanOrEqual(0);
  });
});
