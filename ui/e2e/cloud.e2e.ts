import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';
import { shootBothSizes } from './shots';

async function openCloud(page: Page) {
  await page.keyboard.press('Control+4');
  await page.getByRole('tab', { name: 'Code' }).click();
  await page.getByRole('tab', { name: 'In the cloud' }).click();
  await expect(page.getByRole('heading', { name: 'In the cloud' })).toBeVisible();
}


test.describe('cloud projects in the demo', () => {
  test.beforeEach(async ({ page, context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await enterDemo(page);
  });

  test('a new project gets its computer ready, sends its notes once as the first message and shows the turn', async ({ page }) => {
    await openCloud(page);
    const rows = page.locator('.cloud-project');
    await expect(rows).toHaveCount(2);
    await expect(rows.first()).toContainText('Running');
    await expect(rows.nth(1)).toContainText('Asleep');
    await shootBothSizes(page, 'cloud-list');

    await page.getByRole('button', { name: 'New project' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New project' });
    await expect(dialog.getByLabel('Model')).toHaveValue('builtin');
    await expect(dialog.getByRole('option', { name: 'My Ollama key (add it on the projects page)' })).toBeDisabled();
    await dialog.getByLabel('Name').fill('Offsite site');
    await dialog.getByLabel(/What should it build/).fill('Refuse booking dates in the past');
    await shootBothSizes(page, 'cloud-new');
    await dialog.getByRole('button', { name: 'Create' }).click();

    await expect(page.getByRole('heading', { name: 'Getting its computer ready' })).toBeVisible();
    await expect(page.locator('.bar .pill')).toHaveText('Starting');
    await shootBothSizes(page, 'cloud-starting');
    await expect(page.locator('.bar .pill')).toHaveText('Running');
    const prompt = page.locator('.code-user');
    await expect(prompt).toHaveText('Refuse booking dates in the past');
    await expect(page.getByText('Bookings now refuse dates that have passed', { exact: false })).toBeVisible();
    await expect(page.locator('.code-step')).toHaveCount(4);
    await expect(page.locator('.code-step').nth(1)).toHaveClass(/open/);
    await expect(page.locator('.code-step').nth(1).locator('.diff-add').last()).toContainText('That date has passed');
    await page.locator('.code-step', { hasText: 'NOTES.md' }).getByRole('button').click();
    await expect(page.locator('.code-step', { hasText: 'NOTES.md' }).getByText('+Dates in the past are refused', { exact: false })).toBeVisible();
    await expect(page.locator('.code-step', { hasText: 'npm test' }).getByText('Done')).toBeVisible();

    // The files: hidden files and dependencies stay out; changed files are marked.
    const tree = page.locator('.cloud-tree');
    await expect(tree.getByText('src', { exact: true })).toBeVisible();
    await expect(tree.getByText('.env')).toHaveCount(0);
    await expect(tree.getByText('node_modules')).toHaveCount(0);
    await expect(tree.locator('.tree-row', { hasText: 'NOTES.md' }).getByTitle('Changed in this session')).toBeVisible();
    await tree.getByText('src', { exact: true }).click();
    await expect(tree.locator('.tree-row', { hasText: 'booking.ts' }).getByText('M')).toBeVisible();
    await shootBothSizes(page, 'cloud-session');

    // The notes were a first message once: coming back does not send them again.
    await page.getByRole('button', { name: 'All projects' }).click();
    await page.getByRole('button', { name: 'Offsite site' }).click();
    await expect(page.locator('.code-user')).toHaveCount(1);
  });

  test('plan then approve, stop, undo, a dropped file with spaces, the preview and the terminal', async ({ page }) => {
    await openCloud(page);
    await page.getByRole('button', { name: 'studio-site' }).click();
    await expect(page.getByRole('heading', { name: 'What should it build?' })).toBeVisible();
    await expect(page.getByLabel('Plan first, then I approve')).toBeChecked();
    await page.getByLabel('Prompt').fill('Refuse past dates');
    await page.getByLabel('Prompt').press('Control+Enter');
    await expect(page.getByText('Approve this plan?')).toBeVisible();
    await expect(page.getByText('Add a date check.', { exact: false })).toBeVisible();
    await expect(page.getByText('Ctrl+Enter to send')).toBeVisible();
    await shootBothSizes(page, 'cloud-plan');
    await page.getByRole('button', { name: 'Approve and start' }).click();
    await expect(page.locator('.code-user').nth(1)).toHaveText('Go ahead with the plan.');
    await expect(page.getByText('Bookings now refuse dates that have passed', { exact: false })).toBeVisible();
    await expect(page.getByText('Approve this plan?')).toHaveCount(0);

    // Stopping a running turn.
    await page.getByLabel('Prompt').fill('And the end date too');
    // Stop is pressed in the page the moment it shows: the demo's turn lasts about a second, which
    // the round trips of a click from here can outlast on a busy machine.
    await page.evaluate(() => new Promise<void>((pressed) => {
      const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === name);
      const watch = new MutationObserver(() => {
        const stop = button('Stop');
        if (!stop) return;
        watch.disconnect();
        stop.click();
        pressed();
      });
      watch.observe(document.body, { childList: true, subtree: true });
      button('Send')!.click();
    }));
    await expect(page.getByText('Stopped.', { exact: true })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Send' })).toBeVisible();

    // Undo from the second message puts its files back and takes back what came after.
    await page.getByRole('button', { name: 'Undo from here' }).nth(1).click();
    await expect(page.getByText('The files go back to how they were before this message, and what came after it is taken back.')).toBeVisible();
    await page.getByRole('button', { name: 'Undo', exact: true }).click();
    await expect(page.getByText('Undone')).toBeVisible();
    await expect(page.locator('.code-user')).toHaveCount(1);
    await expect(page.locator('.cloud-tree').getByText('NOTES.md')).toHaveCount(0);

    // A dropped file with a space in its name is written under its own name.
    const files = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['Bring snacks.\n'], 'my notes.txt', { type: 'text/plain' }));
      return dt;
    });
    await page.locator('.cloud-session').dispatchEvent('dragover', { dataTransfer: files });
    await expect(page.getByText('Drop to add to the project')).toBeVisible();
    await page.locator('.cloud-session').dispatchEvent('drop', { dataTransfer: files });
    await expect(page.getByText('my notes.txt added to the project')).toBeVisible();
    await page.locator('.cloud-tree').getByText('my notes.txt').click();
    const file = page.getByRole('dialog', { name: 'my notes.txt' });
    await expect(file.getByText('Bring snacks.')).toBeVisible();
    await file.getByRole('button', { name: 'Close' }).click();

    await page.getByRole('tab', { name: 'Preview' }).click();
    await expect(page.getByText('The live preview of what it’s building. It opens in your browser, signed in as you.')).toBeVisible();
    await expect(page.getByText('cp_3fa81c02d9.preview.vorn.molvari.tech')).toBeVisible();
    await page.getByRole('button', { name: 'Open in browser' }).click();
    await expect(page.getByText('The live preview isn’t part of the demo')).toBeVisible();

    // The terminal: a cleaned prompt, output, Ctrl-C, and a new one after it closed.
    await page.getByRole('tab', { name: 'Terminal' }).click();
    const out = page.getByLabel('Terminal output');
    await expect(out).toHaveText('vorn@project:~/project$ ');
    await expect(page.getByRole('tab', { name: 'Terminal •' })).toBeVisible();
    await page.getByLabel('Command').fill('ls');
    await page.getByLabel('Command').press('Enter');
    await expect(out).toContainText('dist  my notes.txt  node_modules  package.json  src\nvorn@project:~/project$ ');
    await page.getByRole('button', { name: 'Ctrl-C' }).click();
    await expect(out).toContainText('^C');
    await shootBothSizes(page, 'cloud-terminal');
    await page.getByLabel('Command').fill('exit');
    await page.getByLabel('Command').press('Enter');
    await expect(page.getByText('The terminal closed.')).toBeVisible();
    await expect(page.getByLabel('Command')).toHaveCount(0);
    await page.getByRole('button', { name: 'Open a new one' }).click();
    await expect(page.getByLabel('Command')).toBeEnabled();
  });

  test('the key card, sleep and start, settings, sharing the preview, publishing, and deleting', async ({ page }) => {
    await openCloud(page);
    const key = page.getByLabel('Ollama API key');
    await key.fill('short');
    await page.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByText("That doesn't look like an Ollama API key.")).toBeVisible();
    await key.fill('ollama_0123456789abcdef');
    await page.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByText('Key saved')).toBeVisible();
    await expect(page.getByText('Your Ollama key is saved.')).toBeVisible();
    await page.getByRole('button', { name: 'Remove it' }).click();
    await expect(page.getByText('Your projects go back to Vorn’s built-in model.')).toBeVisible();
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await expect(page.getByLabel('Ollama API key')).toBeVisible();

    // An asleep project starts by itself once; put to sleep, it stays asleep.
    await page.getByRole('button', { name: 'fjordlys-booking' }).click();
    await expect(page.getByRole('heading', { name: 'Getting its computer ready' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Starting…' })).toBeDisabled();
    await expect(page.locator('.bar .pill')).toHaveText('Running');
    await page.getByRole('button', { name: 'Sleep' }).click();
    await expect(page.getByRole('heading', { name: 'Asleep' })).toBeVisible();
    await expect(page.getByText('Start it to pick up where you left off.', { exact: false })).toBeVisible();
    await shootBothSizes(page, 'cloud-asleep');
    await expect(page.locator('.bar .pill')).toHaveText('Asleep');

    // Settings: rename, then the name shows everywhere.
    await page.getByRole('button', { name: 'Project', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Project' });
    await expect(settings.getByLabel('Notes for the agent')).toHaveValue('The studio’s public site.');
    await settings.getByLabel('Name').fill('Fjordlys bookings');
    await shootBothSizes(page, 'cloud-settings');
    await settings.getByRole('button', { name: 'Save' }).click();
    await expect(page.locator('.code-crumbs')).toContainText('Fjordlys bookings');
    await page.getByRole('button', { name: 'Start', exact: true }).first().click();
    await expect(page.locator('.bar .pill')).toHaveText('Running');

    // Sharing the preview.
    await page.getByRole('tab', { name: 'Preview' }).click();
    await page.getByRole('button', { name: 'Share preview' }).click();
    const share = page.getByRole('dialog', { name: 'Share “Fjordlys bookings preview”' });
    await expect(share.getByText('Not shared with anyone yet.')).toBeVisible();
    await share.getByLabel('Share privately with').fill('not an address');
    await share.getByRole('button', { name: 'Invite' }).click();
    await expect(page.getByText('Enter their email address')).toBeVisible();
    await share.getByLabel('Share privately with').fill('ana@example.com');
    await share.getByRole('button', { name: 'Invite' }).click();
    await expect(page.getByText('Invite sent to ana@example.com')).toBeVisible();
    await expect(share.getByText('Invited, not opened yet')).toBeVisible();
    await share.getByLabel('Share privately with').fill('ana@example.com');
    await share.getByRole('button', { name: 'Invite' }).click();
    await expect(page.getByText('ana@example.com is already invited')).toBeVisible();
    await page.getByRole('button', { name: 'Send again' }).click();
    await share.getByLabel('Or make a link that works for').selectOption('30');
    await share.getByRole('button', { name: 'Create link' }).click();
    await expect(page.getByText('Link created and copied')).toBeVisible();
    await expect(share.getByLabel('Your new link')).toHaveValue(/access=/);
    await expect(share.getByText(/^Share link, works until/)).toBeVisible();
    await shootBothSizes(page, 'cloud-share');
    await share.getByRole('button', { name: 'Stop link' }).click();
    await expect(page.getByText('They can’t open it any more')).toBeVisible();
    await expect(share.getByText(/^Share link/)).toHaveCount(0);
    await share.getByRole('button', { name: 'Done' }).click();

    // Publishing from the project; one address could not be invited.
    await page.getByRole('button', { name: 'Publish' }).click();
    const publish = page.getByRole('dialog', { name: 'Publish' });
    await expect(publish.getByLabel('Name')).toHaveValue('Fjordlys bookings');
    await publish.getByLabel('Name').fill('fjordlys-bookings');
    await publish.getByLabel(/Share privately with/).fill('ana@example.com, not-an-address');
    await shootBothSizes(page, 'cloud-publish');
    await publish.getByRole('button', { name: 'Publish' }).click();
    await expect(page.getByText('Published at fjordlys-bookings.apps.vorn.molvari.tech. Address copied. Couldn’t invite not-an-address')).toBeVisible();
    await expect(page.locator('.toast-info')).toBeVisible();
    await expect(publish).toHaveCount(0);
    await page.getByRole('button', { name: 'Publish' }).click();
    await expect(page.getByRole('dialog', { name: 'Publish a new version of fjordlys-bookings.apps.vorn.molvari.tech' })).toBeVisible();
    await expect(page.getByRole('dialog').getByLabel('Name', { exact: true })).toHaveCount(0);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'All projects' }).click();
    await expect(page.locator('.cloud-project', { hasText: 'Fjordlys bookings' })).toContainText('Published at fjordlys-bookings.apps.vorn.molvari.tech');
    await page.getByRole('button', { name: 'Fjordlys bookings' }).click();

    // Deleting the project goes back to the list without it.
    await page.getByRole('button', { name: 'Project', exact: true }).click();
    await page.getByRole('button', { name: 'Delete this project' }).click();
    await expect(page.getByText('Its computer, files and addresses go for good.')).toBeVisible();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await expect(page.getByRole('heading', { name: 'In the cloud' })).toBeVisible();
    await expect(page.locator('.cloud-project')).toHaveCount(1);
    await expect(page.locator('.cloud-project')).toContainText('studio-site');
  });
});
