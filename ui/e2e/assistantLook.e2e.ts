import { enterDemo, expect, openSettingsByShortcut, test } from './fixtures';

test('a renamed assistant and its new look show everywhere at once and stay after a reload', async ({ page }) => {
  await enterDemo(page);
  await openSettingsByShortcut(page);
  const name = page.getByLabel('Your assistant’s name');
  await name.fill('  Wren   Bay ');
  await page.getByRole('button', { name: 'Rename' }).click();
  await expect(page.locator('.toasts')).toContainText('Your assistant is now called Wren Bay');
  const sidebar = page.getByRole('navigation', { name: 'Vorn' });
  await expect(sidebar.locator('.agent-name')).toHaveText('Wren Bay');

  await page.getByRole('radio', { name: 'Ocean' }).click();
  await page.getByRole('tab', { name: 'Square', exact: true }).click();
  const avatar = sidebar.locator('.avatar').first();
  await expect(avatar).toHaveCSS('background-color', 'rgb(214, 229, 238)');
  await expect(avatar).toHaveCSS('border-radius', `${34 * 0.18}px`);

  await page.reload();
  await expect(sidebar.locator('.agent-name')).toHaveText('Wren Bay');
  await expect(avatar).toHaveCSS('background-color', 'rgb(214, 229, 238)');
  await page.keyboard.press('Control+2');
  const inChat = page.locator('.conversation .avatar').first();
  await expect(inChat).toHaveText('WB');
  await expect(inChat).toHaveCSS('background-color', 'rgb(214, 229, 238)');
  const roundness = await inChat.evaluate((el) => parseFloat(getComputedStyle(el).borderRadius) / el.getBoundingClientRect().width);
  expect(roundness).toBeCloseTo(0.18);
  await expect(page.getByRole('textbox', { name: 'Message Wren Bay' })).toBeVisible();
});
