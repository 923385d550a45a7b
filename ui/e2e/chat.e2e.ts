import { enterDemo, expect, test } from './fixtures';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';

test.describe('Chat in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await page.keyboard.press('Control+2');
  });

  test('sends a message, shows the working steps and the reply', async ({ page }) => {
    const list = page.getByRole('navigation', { name: 'Conversations' });
    await expect(list.getByRole('button', { name: /Main conversation/ })).toHaveAttribute('aria-current', 'page');
    await expect(page.getByText('All three ship within six weeks.')).toBeVisible();
    await expect(page.getByRole('radio', { name: /Fjell lounge chair/ })).toBeVisible();

    const box = page.getByLabel('Message Juniper');
    await box.fill('Please research lighting suppliers for the lobby');
    await box.press('Enter');
    await expect(page.locator('.msg-user .bubble').last()).toHaveText('Please research lighting suppliers for the lobby');
    await expect(page.getByText('Searching the web').first()).toBeVisible();
    await expect(page.locator('.conversation-head')).toContainText('Working on it: searching the web');
    await expect(page.getByText(/I looked at five sources/)).toBeVisible();
    await expect(page.locator('.working')).toHaveCount(0);
    // Once the transcript holds the message it shows once, not twice.
    await expect(page.locator('.msg-user .bubble').filter({ hasText: 'research lighting' })).toHaveCount(1);
    await page.screenshot({ path: `${SCREENSHOTS}/chat.png` });

    // A choice goes back as its summary.
    await page.getByRole('radio', { name: /Strand easy chair/ }).click();
    await page.getByRole('button', { name: 'One more' }).click();
    await page.getByRole('button', { name: 'Send your choice' }).click();
    await expect(page.getByText('You chose 2 × Strand easy chair, ash')).toBeVisible();
  });

  test('/code opens Code and sends nothing; side conversations start, open and archive', async ({ page }) => {
    const box = page.getByLabel('Message Juniper');
    await box.fill('/code fix the login page');
    await box.press('Enter');
    await expect(page.getByRole('heading', { name: 'Code', level: 1 })).toBeVisible();
    await expect(page.locator('.msg-user')).toHaveCount(0);

    await page.keyboard.press('Control+2');
    await page.getByLabel('Focus', { exact: true }).selectOption({ label: 'Holt & Aske Studio' });
    await expect(page.getByText('Focused on Holt & Aske Studio')).toBeVisible();
    await page.getByRole('button', { name: 'New side conversation' }).click();
    await page.getByLabel('What it’s about').fill('Hiring a studio manager');
    await page.getByLabel('Business', { exact: true }).selectOption({ label: 'Holt & Aske Studio' });
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await expect(page.locator('.conversation-head h2')).toHaveText('Hiring a studio manager');
    await expect(page.getByText('Talk about this here without filling up your main conversation. Juniper works on it with Holt & Aske Studio’s information.')).toBeVisible();
    await page.screenshot({ path: `${SCREENSHOTS}/chat-side.png` });

    const list = page.getByRole('navigation', { name: 'Conversations' });
    await list.getByRole('button', { name: /Walled conversation/ }).click();
    await expect(page.getByText('A walled conversation')).toBeVisible();
    // Putting the focus on its business opens it.
    await page.getByRole('button', { name: 'Focus on Harbour Trust board' }).click();
    await expect(page.locator('.conversation-head h2')).toHaveText('Board pack, March');
    await expect(page.getByText('A walled conversation')).toHaveCount(0);

    await list.getByRole('button', { name: /Hiring a studio manager/ }).click();
    await page.getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('button', { name: 'Archive' }).click();
    await page.getByRole('dialog', { name: 'Archive this conversation?' }).getByRole('button', { name: 'Archive' }).click();
    await expect(page.getByText('Conversation archived')).toBeVisible();
    await expect(list.getByRole('button', { name: /Hiring a studio manager/ })).toHaveCount(0);
    await expect(list.getByRole('button', { name: /Main conversation/ })).toHaveAttribute('aria-current', 'page');
  });
});
