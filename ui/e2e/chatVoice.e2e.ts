import { walkBrowser } from './browser';
import { enterDemo, expect, test } from './fixtures';

// Chromium's fake microphone stands in for a real one.
test.use({
  permissions: ['microphone'],
  launchOptions: {
    executablePath: walkBrowser,
    args: [
      '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    ],
  },
});

test.describe('voice notes in the demo', () => {
  test('a recording is sent and replaced by what was heard', async ({ page }) => {
    await enterDemo(page);
    await page.keyboard.press('Control+2');
    await page.getByRole('button', { name: 'Record a voice note' }).click();
    await expect(page.getByText(/Recording 0:0[1-9]/)).toBeVisible();
    await page.getByRole('button', { name: 'Stop and send the voice note' }).click();
    await expect(page.getByText('Listening and thinking')).toBeVisible();
    await expect(page.locator('.msg-user .bubble').last()).toContainText('What does my Thursday look like?');
    await expect(page.getByText(/This is the demo, so nothing is really sent/)).toBeVisible();
  });
});
