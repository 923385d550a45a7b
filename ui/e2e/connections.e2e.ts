import type { Page } from '@playwright/test';
import { emitNative, enterDemo, expect, nativeCalls, test } from './fixtures';
import { appState, fail, linuxBrowserStatus, linuxFilesStatus, linuxMessagesStatus, ok, signedInShell } from './mockBridge';

const SHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const side = (page: Page) => page.getByRole('navigation', { name: 'Connections' });
const pane = (page: Page) => page.getByRole('region', { name: 'Connection' });

async function openConnections(page: Page) {
  await page.getByRole('button', { name: /^Assistant/ }).click();
  await page.getByRole('tab', { name: /Connections/ }).click();
  await expect(page.getByRole('heading', { name: 'It reads from' })).toBeVisible();
}

async function shoot(page: Page, name: string) {
  for (const [scheme, size] of [['light', { width: 1280, height: 820 }], ['dark', { width: 960, height: 620 }]] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.setViewportSize(size);
    await page.screenshot({ path: `${SHOTS}/${name}-${scheme}-${size.width}.png` });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize({ width: 1280, height: 820 });
}

test.describe('Assistant › Connections in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await openConnections(page);
  });

  test('the browser switch turns on, connects, and turns off', async ({ page }) => {
    await expect(page.getByText('arrives with a coming update')).toHaveCount(0);
    // Messages is Apple's, and this is Linux: the list says so rather than promise iMessages.
    await expect(side(page).getByRole('button', { name: /Messages on this computer/ })).toContainText('Apple’s Messages app, on a Mac only');
    await side(page).getByRole('button', { name: /Browser on this computer/ }).click();
    // In a plain browser the demo can't know this computer's browser, so its stand-in says it is made up.
    await expect(pane(page).getByText('In the demo, a made-up Chromium 146.0.7680.80 stands for the browser on this computer.')).toBeVisible();
    await expect(pane(page).getByText('This is the demo: the switch only pretends.', { exact: false })).toBeVisible();
    const sw = pane(page).getByRole('switch', { name: 'Let Juniper use Chromium on this computer' });
    await expect(sw).toBeEnabled();
    await expect(pane(page).getByText('Off. Juniper can’t use a browser on this computer.')).toBeVisible();
    await sw.click();
    // The toast says so too: the switch only pretends.
    await expect(page.getByText('On in the demo only: the switch pretends, and Juniper can’t really use Chromium here.')).toBeVisible();
    await expect(page.getByText('Juniper can now use Chromium on this computer')).toHaveCount(0);
    // The demo "connects" a moment later and says so with its change event; its pill stays the demo's.
    await expect(pane(page).getByText('On in the demo', { exact: true })).toBeVisible();
    await expect(pane(page).getByText('On in the demo only. Juniper can’t really open Chromium here.')).toBeVisible();
    await expect(pane(page).getByText('On, connected', { exact: true })).toHaveCount(0);
    await expect(sw).toHaveAttribute('aria-checked', 'true');
    await shoot(page, 'connections-browser');
    await sw.click();
    await expect(page.getByText('Browser on this computer turned off')).toBeVisible();
    await expect(sw).toHaveAttribute('aria-checked', 'false');
  });

  test('without Chromium the switch is disabled and says why', async ({ page }) => {
    await page.evaluate(() => ((window as unknown as Record<string, unknown>).__vornComputerBrowser = { chrome: null, others: [] }));
    await side(page).getByRole('button', { name: /Browser on this computer/ }).click();
    await expect(pane(page).getByText('Chromium isn’t installed on this computer. Install it, then turn this on.')).toBeVisible();
    await expect(pane(page).getByRole('switch')).toBeDisabled();
  });

  test('Files: on, a suggested folder added, a refused folder explained, the record listed', async ({ page }) => {
    await page.evaluate(() => ((window as unknown as Record<string, unknown>).__vornComputerFiles = {
      record: [{ at: Math.floor(Date.now() / 1000), op: 'search', what: 'lease', outcome: 'ok', n: 3 },
        { at: Math.floor(Date.now() / 1000), op: 'read', what: 'id_ed25519', outcome: 'not_allowed', n: null }],
    }));
    await side(page).getByRole('button', { name: /Files on this computer/ }).click();
    await pane(page).getByRole('switch', { name: 'Let Juniper search the folders you choose on this computer' }).click();
    await expect(page.getByText('On in the demo only: the switch pretends, and Juniper can’t really search folders on this computer.')).toBeVisible();
    await expect(pane(page).getByText('On, with no folder chosen. Juniper can’t find anything until you choose one.')).toBeVisible();
    await expect(pane(page).getByText('This is the demo: no folder chooser opens. Each button adds a made-up folder, kept in the demo only.')).toBeVisible();
    await expect(pane(page).getByText('opens the desktop’s folder chooser', { exact: false })).toHaveCount(0);
    await pane(page).getByRole('button', { name: 'Documents' }).click();
    await expect(pane(page).getByText('made up for the demo')).toBeVisible();
    await expect(pane(page).getByText('On, 1 folder. Juniper can search it when you ask.')).toBeVisible();
    expect(await page.evaluate(() => (window as unknown as Record<string, unknown>).__vornComputerFilesAsked)).toEqual(['Documents']);

    await page.evaluate(() => ((window as unknown as Record<string, unknown>).__vornComputerFilesPick = '.ssh'));
    await pane(page).getByRole('button', { name: 'Choose a folder' }).click();
    await expect(pane(page).getByText('That folder wasn’t added')).toBeVisible();
    await expect(pane(page).getByText(/Vorn never looks in that folder/)).toBeVisible();

    await expect(pane(page).getByText('3 results', { exact: false })).toBeVisible();
    await expect(pane(page).getByText(/refused: never shown or read · Today, /)).toBeVisible();
    await shoot(page, 'connections-files');

    await pane(page).getByRole('button', { name: 'Remove Documents' }).click();
    await expect(page.getByText('Documents removed')).toBeVisible();
    await expect(pane(page).getByText('No folder chosen yet.')).toBeVisible();
  });

  test('Files and drives: the drive accounts, and a folder uploaded', async ({ page }) => {
    await side(page).getByRole('button', { name: /Files and drives/ }).click();
    const google = pane(page).getByRole('region', { name: 'Google Drive' });
    await expect(google.getByText('Studio Google')).toBeVisible();
    await expect(google.getByRole('button', { name: 'Add another Google Drive' })).toBeVisible();
    await pane(page).getByLabel('Files to upload').setInputFiles([
      { name: 'board pack.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 demo') },
      { name: 'notes.md', mimeType: 'text/markdown', buffer: Buffer.from('# Notes') },
    ]);
    await expect(pane(page).getByText('2 files', { exact: true })).toBeVisible();
    await pane(page).getByRole('button', { name: 'Upload and index' }).click();
    await expect(pane(page).getByRole('status')).toContainText('indexed.');
    await shoot(page, 'connections-drives');
    await google.getByRole('button', { name: 'Files' }).click();
    await expect(pane(page).getByRole('article', { name: 'Studio Google' })).toBeVisible();
  });

  test('Messages shows that it needs a Mac', async ({ page }) => {
    await side(page).getByRole('button', { name: /Messages on this computer/ }).click();
    await expect(pane(page).getByText('Not on Linux')).toBeVisible();
    await expect(pane(page).getByText(/isn’t available on Linux/)).toBeVisible();
    await expect(pane(page).getByRole('button', { name: 'Turn on' })).toHaveCount(0);
    await shoot(page, 'connections-messages');
  });

  test('Today’s “Fix in Connections” lands on the account that needs reconnecting', async ({ page }) => {
    await page.keyboard.press('Control+1');
    await page.getByRole('button', { name: 'Fix in Connections' }).click();
    await expect(page.getByRole('heading', { name: 'It reads from' })).toBeVisible();
    await expect(page.getByRole('tab', { name: /Connections/ })).toHaveAttribute('aria-selected', 'true');
    await expect(pane(page).getByRole('article', { name: 'Harbour Trust Outlook' }).getByText('Needs reconnecting')).toBeVisible();
  });

  test('an account card’s buttons stay where they are while its files arrive', async ({ page }) => {
    // The files are read after the card shows; a press aimed at a button meanwhile must land on it.
    // The list of accounts is waited for first: with the clock held it would never come.
    const studio = side(page).getByRole('button', { name: /Studio Google/ });
    await expect(studio).toBeVisible();
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await studio.click();
    const google = pane(page).getByRole('article', { name: 'Studio Google' });
    const actions = ['Test connection', 'Sync now', 'Remove'].map((name) => google.getByRole('button', { name }));
    await expect(actions[0]).toBeVisible();
    await expect(google.getByRole('region', { name: 'Indexed files' })).toHaveCount(0);
    const before = await Promise.all(actions.map((a) => a.boundingBox()));
    await page.clock.runFor(1_000);
    await expect(google.getByRole('link', { name: 'Fjordlys lobby floor plan.pdf' })).toBeVisible();
    expect(await Promise.all(actions.map((a) => a.boundingBox()))).toEqual(before);
  });

  test('an account card: test, sync, turn off and on, remove', async ({ page }) => {
    // The account that needs the person comes first and is shown first.
    await expect(side(page).getByRole('button').first()).toContainText('Harbour Trust Outlook');
    const card = pane(page).getByRole('article', { name: 'Harbour Trust Outlook' });
    await expect(card.getByText('Juniper lost access to this account.')).toBeVisible();
    await card.getByRole('button', { name: 'Test connection' }).click();
    await expect(card.getByRole('status')).toHaveText('The sign-in expired: reconnect the account.');

    await side(page).getByRole('button', { name: /Studio Google/ }).click();
    const google = pane(page).getByRole('article', { name: 'Studio Google' });
    await google.getByRole('button', { name: 'Test connection' }).click();
    await expect(google.getByRole('status')).toHaveText('Connection works. Signed in as maren@holtaske.studio. 1840 messages in the inbox.');
    await google.getByRole('button', { name: 'Sync now' }).click();
    await expect(google.getByRole('status')).toHaveText('+3 new items');
    await expect(google.getByRole('link', { name: 'Fjordlys lobby floor plan.pdf' })).toBeVisible();
    await expect(google.getByText(/12 passages/)).toBeVisible();
    await google.getByRole('button', { name: 'Index now' }).click();
    await expect(google.getByRole('status')).toHaveText('Indexed 3 new items.');
    await google.getByRole('switch', { name: 'Keep my recent files indexed' }).click();
    await expect(google.getByRole('status')).toHaveText('Background indexing is off. Files already indexed stay searchable.');
    await shoot(page, 'connections-account');
    await google.getByRole('button', { name: 'Turn off' }).click();
    await expect(page.getByText('Studio Google turned off')).toBeVisible();
    await expect(google.getByRole('button', { name: 'Sync now' })).toBeDisabled();
    await expect(page.getByText('1 connected')).toBeVisible();
    await google.getByRole('button', { name: 'Turn on' }).click();
    await expect(page.getByText('Studio Google turned on')).toBeVisible();

    await side(page).getByRole('button', { name: /Harbour Trust Outlook/ }).click();
    await card.getByRole('button', { name: 'Reconnect' }).click();
    await expect(page.getByText('Harbour Trust Outlook (Microsoft 365) is connected.')).toBeVisible();
    // The returning account is selected and marked new before anything else is chosen.
    await expect(card.getByRole('status')).toHaveText('New');
    await side(page).getByRole('button', { name: /Studio Google/ }).click();

    await google.getByRole('button', { name: 'Remove' }).click();
    await page.getByRole('dialog', { name: 'Remove Studio Google?' }).getByRole('button', { name: 'Remove account' }).click();
    await expect(page.getByText('Studio Google removed, and its access ended at Google')).toBeVisible();
    await expect(side(page).getByRole('button', { name: /Studio Google/ })).toHaveCount(0);
  });
});

test.describe('connecting an account in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await openConnections(page);
    await page.getByRole('button', { name: 'Connect an account' }).first().click();
  });

  test('a mailbox: a refused password, then connected under a new business and selected', async ({ page }) => {
    await pane(page).getByRole('region', { name: 'Any email (IMAP)' }).getByRole('button', { name: 'Enter details' }).click();
    const form = pane(page).getByRole('form', { name: 'Connect any email account' });
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect(form.getByText('Enter the email address or username for this mailbox.')).toBeVisible();
    await form.getByRole('button', { name: 'Fastmail' }).click();
    await form.getByLabel('Email address or username').fill('maren@fastmail.example');
    await form.getByLabel('Password').fill('wrong');
    await form.getByLabel('Name for this account').fill('Private mail');
    await form.getByLabel('Business').selectOption({ label: 'New business…' });
    await form.getByLabel('Business name').fill('Été & Co');
    await shoot(page, 'connections-imap');
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect(form.getByRole('alert')).toHaveText(
      'Could not connect. The mailbox refused that password. If the provider asks for an app password, create a fresh one.');
    await form.getByLabel('Password').fill('right-one');
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect(page.getByText('Private mail connected')).toBeVisible();
    const card = pane(page).getByRole('article', { name: 'Private mail' });
    await expect(card.getByText('Connected. The first sync is running in the background.')).toBeVisible();
    await expect(card.getByText(/Été & Co/)).toBeVisible();
    await expect(side(page).getByRole('button', { name: /Private mail/ })).toHaveAttribute('aria-current', 'true');

    await card.getByRole('button', { name: 'Change password' }).click();
    const dialog = page.getByRole('dialog', { name: 'New password for Private mail' });
    await dialog.getByRole('button', { name: 'Save password' }).click();
    await expect(dialog.getByText('Enter the new password.')).toBeVisible();
    await dialog.getByLabel('New password').fill('fresh-app-password');
    await dialog.getByRole('button', { name: 'Save password' }).click();
    await expect(card.getByRole('status')).toHaveText('Password saved.');

    await card.getByRole('button', { name: 'Edit' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit account' });
    await edit.getByLabel('Nickname').fill('Home mail');
    await edit.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByText('Account updated')).toBeVisible();
    await expect(pane(page).getByRole('article', { name: 'Home mail' })).toBeVisible();
  });

  test('a Slack token that is refused, and the sign-in cards', async ({ page }) => {
    await expect(pane(page).getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
    await shoot(page, 'connections-connect');
    await pane(page).getByRole('button', { name: 'Paste a Slack token instead' }).click();
    const form = pane(page).getByRole('form', { name: 'Connect Slack with a token' });
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect(form.getByText('Paste the Slack user token.')).toBeVisible();
    await form.getByLabel('User token').fill('xoxb-not-a-user-token');
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect(form.getByRole('alert')).toHaveText('Could not connect. Slack didn’t accept that token. It should start with xoxp-.');
  });
});

const CONNECTED = {
  id: 'acc_new', provider: 'google', label: 'Lind Works mail', email: 'ada@lindworks.example', status: 'active', capabilities: ['email', 'calendar'],
  last_sync: null, items_synced: 0,
};

test.describe('a browser sign-in with the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/accounts': ok([]),
      'portal_api GET /oauth/providers': ok({ google: true, microsoft: false, slack: true }),
      'portal_api GET /agents/ag_1/proxy/contexts': ok([]),
      messages_status: ok(linuxMessagesStatus()),
    },
  });

  test('Microsoft sign-in off offers IMAP; Google sign-in ends connected and selected', async ({ page }) => {
    await page.goto('/');
    await openConnections(page);
    await expect(pane(page).getByText('No accounts yet')).toHaveCount(0);
    await expect(side(page).getByText('No accounts yet')).toBeVisible();
    const microsoft = pane(page).getByRole('region', { name: 'Microsoft' });
    await expect(microsoft.getByText('Ask your administrator to enable this')).toBeVisible();
    await expect(microsoft.getByRole('button', { name: 'Connect Outlook with IMAP instead' })).toBeVisible();

    await pane(page).getByRole('button', { name: 'Sign in with Google' }).click();
    await pane(page).getByLabel('Nickname').fill('Lind Works mail');
    await pane(page).getByRole('button', { name: 'Continue to Google' }).click();
    const waiting = page.getByRole('dialog', { name: 'Finish in your browser' });
    await expect(waiting).toBeVisible();
    expect(await nativeCalls(page, 'connect_start')).toEqual([
      { agentId: 'ag_1', provider: 'google', contextId: null, label: 'Lind Works mail', loginHint: null }]);
    await page.evaluate((account) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock
      .answer('portal_api GET /agents/ag_1/proxy/accounts', { ok: true, value: [account] }), CONNECTED);
    await emitNative(page, 'account-connected', { provider: 'google', label: 'Lind Works mail', context_id: null, error: null });
    await expect(waiting).toHaveCount(0);
    await expect(page.getByText('Lind Works mail (Google Workspace) is connected.')).toBeVisible();
    await expect(pane(page).getByRole('article', { name: 'Lind Works mail' })).toBeVisible();
    await expect(side(page).getByRole('button', { name: /Lind Works mail/ })).toHaveAttribute('aria-current', 'true');

    await emitNative(page, 'account-connected', { provider: 'slack', label: null, context_id: null, error: '' });
    await expect(page.getByText('That account wasn’t connected.')).toBeVisible();
    await expect(page.getByText('The sign-in didn’t finish. Try again.')).toBeVisible();
  });
});

test.describe('the demo inside the desktop window', () => {
  test.use({
    native: {
      app_state: [appState(), appState({ demo: true })],
      mac_browser_status: ok(linuxBrowserStatus({ chrome: { name: 'Chromium', version: '156.0.7722.4' } })),
      messages_status: ok(linuxMessagesStatus()),
    },
  });

  test('reads which Chromium is installed here, and switches only the demo’s', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: 'Try the demo' }).click();
    await expect(page.getByText('Demo: nothing is sent anywhere')).toBeVisible();
    await openConnections(page);
    await side(page).getByRole('button', { name: /Browser on this computer/ }).click();
    await expect(pane(page).getByText('Chromium 156.0.7722.4 was found on this computer.')).toBeVisible();
    await pane(page).getByRole('switch', { name: 'Let Juniper use Chromium on this computer' }).click();
    await expect(pane(page).getByText('On in the demo', { exact: true })).toBeVisible();
    await expect(pane(page).getByText('This is the demo: the switch only pretends.', { exact: false })).toBeVisible();
    expect(await nativeCalls(page, 'mac_browser_status')).toEqual([{}]);
    expect(await nativeCalls(page, 'mac_browser_set')).toEqual([]);
  });
});

test.describe('the browser panel with the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/accounts': ok([]),
      mac_browser_status: ok(linuxBrowserStatus({ connected: true, assistant_here: true, in_use: true, session: 'brw_0123456789ab', on: true, assistant: 'ag_1' })),
      mac_browser_front: ok(false),
      messages_status: ok(linuxMessagesStatus()),
    },
  });

  test('in use: “Show the window” brings it forward, or says it has closed', async ({ page }) => {
    await page.goto('/');
    await openConnections(page);
    await expect(pane(page).getByText('Connect an account')).toBeVisible();
    await side(page).getByRole('button', { name: /Browser on this computer/ }).click();
    await expect(pane(page).getByText('In use now. Pilot has a Chromium window open on this computer.')).toBeVisible();
    await pane(page).getByRole('button', { name: 'Show the window' }).click();
    await expect(page.getByText('That Chromium window has already closed')).toBeVisible();
    expect(await nativeCalls(page, 'mac_browser_front')).toEqual([{ session: 'brw_0123456789ab' }]);
    await side(page).getByRole('button', { name: /Messages on this computer/ }).click();
    await expect(pane(page).getByText('Not on Linux')).toBeVisible();
  });
});

/** What the mock desktop shell answers from now on. */
async function answer(page: Page, name: string, result: unknown) {
  await page.evaluate(([n, r]) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer(n as string, r), [name, result] as const);
}

test.describe('the panels for this computer with the desktop shell', () => {
  const now = Math.floor(Date.now() / 1000);
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/accounts': ok([]),
      mac_browser_status: ok(linuxBrowserStatus()),
      mac_files_status: ok(linuxFilesStatus({
        on: true, assistant: 'ag_1', connected: true, assistant_here: true, suggested: ['Downloads'],
        folders: [
          { id: 'f1', name: 'Documents', place: '~/Documents', state: 'ok' },
          { id: 'f2', name: 'Taxes', place: '/srv/taxes', state: 'permission' },
          { id: 'f3', name: 'Old drafts', place: '~/Old drafts', state: 'missing' },
        ],
        vorn: { on: true, device: 'studio', this_device: true, connected: true, folders: 3 },
        record: [
          { at: now, assistant: 'ag_1', op: 'fetch', what: 'lease.pdf', outcome: 'ok', n: 52224 },
          { at: now, assistant: 'ag_1', op: 'read', what: '.ssh/id_ed25519', outcome: 'not_allowed', n: null },
        ],
      })),
      mac_files_add_folder: fail('Vorn never looks in that folder (a Library, hidden folders, and where keys and passwords are kept).'),
      messages_status: ok(linuxMessagesStatus()),
    },
  });

  test('the browser: turned on as the native side answers, a refused switch, and Chromium missing', async ({ page }) => {
    await page.goto('/');
    await openConnections(page);
    await side(page).getByRole('button', { name: /Browser on this computer/ }).click();
    await expect(pane(page).getByText('Chromium 146.0.7680.80 was found on this computer.')).toBeVisible();
    await expect(pane(page).getByText('Off. Pilot can’t use a browser on this computer.')).toBeVisible();

    const on = linuxBrowserStatus({ on: true, assistant: 'ag_1', vorn: { on: true, device: 'studio', this_device: true, connected: false } });
    await answer(page, 'mac_browser_set', ok(on));
    await answer(page, 'mac_browser_status', ok(on));
    const sw = pane(page).getByRole('switch', { name: 'Let Pilot use Chromium on this computer' });
    await sw.click();
    await expect(page.getByText('Pilot can now use Chromium on this computer')).toBeVisible();
    expect(await nativeCalls(page, 'mac_browser_set')).toEqual([{ on: true, assistant: 'ag_1' }]);
    await expect(pane(page).getByText('On, connecting to Vorn. If this stays, check this computer’s internet connection.')).toBeVisible();
    // The link's watcher says when it connects.
    await answer(page, 'mac_browser_status', ok({ ...on, connected: true, assistant_here: true }));
    await emitNative(page, 'mac-browser-changed', {});
    await expect(pane(page).getByText('On, connected', { exact: true })).toBeVisible();
    await expect(pane(page).getByText('On, connected. Pilot can open Chromium here when you ask.')).toBeVisible();

    await answer(page, 'mac_browser_set', fail('couldn’t write the settings file: No space left on device'));
    await sw.click();
    const refused = pane(page).getByRole('alert').filter({ hasText: 'It wasn’t turned off' });
    await expect(refused).toContainText('Couldn’t write the settings file: No space left on device');
    await expect(sw).toHaveAttribute('aria-checked', 'true');

    await answer(page, 'mac_browser_status', ok(linuxBrowserStatus({
      chrome: null, others: ['Microsoft Edge'], problem: { kind: 'no_chrome', text: 'Chromium isn\'t installed on this computer' },
    })));
    await emitNative(page, 'mac-browser-changed', {});
    await expect(pane(page).getByText('Chromium isn’t installed. Edge and Brave aren’t supported yet.')).toBeVisible();
    await expect(sw).toBeDisabled();
    await expect(sw).toHaveAttribute('aria-checked', 'false');
  });

  test('the browser: on for another assistant, turned off somewhere else, and off before Vorn was told', async ({ page }) => {
    await page.goto('/');
    await openConnections(page);
    await answer(page, 'mac_browser_status', ok(linuxBrowserStatus({ on: true, assistant: 'ag_2', connected: true, assistant_here: true })));
    await side(page).getByRole('button', { name: /Browser on this computer/ }).click();
    await expect(pane(page).getByText('Off. Pilot can’t use a browser on this computer.')).toBeVisible();
    await expect(pane(page).getByText('The browser on this computer is on for another of your assistants. Turning it on here moves it to Pilot.')).toBeVisible();

    const elsewhere = linuxBrowserStatus({ on: true, assistant: 'ag_1', problem: { kind: 'turned_off', text: 'The browser on this computer was turned off, or turned on from another computer' } });
    await answer(page, 'mac_browser_set', ok(elsewhere));
    await answer(page, 'mac_browser_status', ok(elsewhere));
    await pane(page).getByRole('switch', { name: 'Let Pilot use Chromium on this computer' }).click();
    await expect(pane(page).getByText('Needs attention', { exact: true })).toBeVisible();
    const problem = pane(page).getByRole('alert').filter({ hasText: 'It was turned off somewhere else' });
    await expect(problem).toContainText('It was turned off for Pilot, or turned on from another computer. Turn it on again to use this computer, or switch it off here.');
    const connected = linuxBrowserStatus({ on: true, assistant: 'ag_1', connected: true, assistant_here: true });
    await answer(page, 'mac_browser_set', ok(connected));
    await answer(page, 'mac_browser_status', ok(connected));
    await problem.getByRole('button', { name: 'Turn on again' }).click();
    await expect(pane(page).getByText('On, connected', { exact: true })).toBeVisible();
    expect(await nativeCalls(page, 'mac_browser_set')).toEqual([{ on: true, assistant: 'ag_1' }, { on: true, assistant: 'ag_1' }]);

    const notice = 'It\'s off on this computer. Vorn couldn\'t be told just now, and will be when it\'s reachable.';
    await answer(page, 'mac_browser_set', ok(linuxBrowserStatus({ notice })));
    await answer(page, 'mac_browser_status', ok(linuxBrowserStatus()));
    await pane(page).getByRole('switch', { name: 'Let Pilot use Chromium on this computer' }).click();
    await expect(page.getByText('Browser on this computer turned off')).toBeVisible();
    await expect(pane(page).getByRole('note').filter({ hasText: 'Vorn hasn’t been told yet' })).toContainText(notice);
    expect((await nativeCalls(page, 'mac_browser_set')).at(-1)).toEqual({ on: false, assistant: null });
  });

  test('Files: folders the system keeps out, a refused folder explained, the record, and Messages unsupported', async ({ page }) => {
    await page.goto('/');
    await openConnections(page);
    await side(page).getByRole('button', { name: /Files on this computer/ }).click();
    await expect(pane(page).getByText('On, 3 folders. Pilot can search them when you ask.')).toBeVisible();
    await expect(pane(page).getByRole('alert').filter({ hasText: 'This computer doesn’t let Vorn into Taxes' })).toBeVisible();
    await expect(pane(page).getByText('/srv/taxes · Vorn isn’t allowed in')).toBeVisible();
    await expect(pane(page).getByText('~/Old drafts · not there any more')).toBeVisible();
    await expect(pane(page).getByText('Old drafts', { exact: true })).toBeVisible();

    await pane(page).getByRole('button', { name: 'Downloads', exact: true }).click();
    const refused = pane(page).getByRole('alert').filter({ hasText: 'That folder wasn’t added' });
    await expect(refused).toContainText('Vorn never looks in that folder (a Library, hidden folders, and where keys and passwords are kept).');
    expect(await nativeCalls(page, 'mac_files_add_folder')).toEqual([{ suggested: 'Downloads' }]);

    const record = pane(page).getByRole('region', { name: 'What it looked at' });
    await expect(record.getByRole('listitem').first()).toContainText(/Fetched lease\.pdf 51\.0 KB · Today, \d\d:\d\d/);
    await expect(record.getByRole('listitem').nth(1)).toContainText('Read .ssh/id_ed25519 refused: never shown or read');
    await shoot(page, 'connections-files-native');

    await side(page).getByRole('button', { name: /Messages on this computer/ }).click();
    await expect(pane(page).getByText('Not on Linux')).toBeVisible();
    await expect(pane(page).getByRole('button', { name: 'Turn on' })).toHaveCount(0);
  });
});

test.describe('a removal the service refuses', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/accounts': ok([{ id: 'acc_m', provider: 'imap', label: 'Home mail', email: 'ada@home.example', status: 'active', capabilities: ['email'] }]),
      'portal_api DELETE /agents/ag_1/proxy/accounts/acc_m': fail({ status: 409, detail: 'the account is being synced; try again in a minute' }),
      messages_status: ok(linuxMessagesStatus()),
    },
  });

  test('keeps the dialog open with the reason', async ({ page }) => {
    await page.goto('/');
    await openConnections(page);
    await pane(page).getByRole('article', { name: 'Home mail' }).getByRole('button', { name: 'Remove' }).click();
    const dialog = page.getByRole('dialog', { name: 'Remove Home mail?' });
    await dialog.getByRole('button', { name: 'Remove account' }).click();
    await expect(dialog.getByText('That didn’t work.')).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Remove account' })).toBeEnabled();
  });
});

test.describe('access the providers have not ended, with the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/accounts': ok([{ id: 'acc_g', provider: 'google', label: 'Lind Works mail', email: 'ada@lindworks.example', status: 'active', capabilities: ['email'] }]),
      'portal_api GET /agents/ag_1/proxy/accounts/revocations': ok([
        { id: 'r1', label: 'Old Gmail', provider: 'google', retrying: true, advice: null },
        { id: 'r2', label: null, provider: 'slack', retrying: false, advice: 'End it yourself under Settings › Apps in Slack.' },
      ]),
      'portal_api DELETE /agents/ag_1/proxy/accounts/acc_g': ok({
        removed: true, revoked: false, retrying: true, can_revoke: true, why: 'Google did not answer', advice: 'You can end it yourself in your Google Account, under Security.',
      }),
      messages_status: ok(linuxMessagesStatus()),
    },
  });

  test('the banners for unfinished revocations, and a removal whose access was not ended', async ({ page }) => {
    await page.goto('/');
    await openConnections(page);
    await expect(page.getByRole('alert').filter({ hasText: 'Old Gmail: access not ended at Google' }))
      .toContainText('Removed here, but Google has not confirmed yet that Vorn’s access has ended. Still trying.');
    const slack = page.getByRole('alert').filter({ hasText: 'Slack: access not ended at Slack' });
    await expect(slack).toContainText('Removed here, but Slack never confirmed that Vorn’s access has ended, and Vorn has stopped trying.');
    await expect(slack).toContainText('End it yourself under Settings › Apps in Slack.');

    await pane(page).getByRole('article', { name: 'Lind Works mail' }).getByRole('button', { name: 'Remove' }).click();
    await page.getByRole('dialog', { name: 'Remove Lind Works mail?' }).getByRole('button', { name: 'Remove account' }).click();
    const banner = page.getByRole('alert').filter({ hasText: 'Lind Works mail was removed, but its access was not ended at Google.' });
    await expect(banner).toContainText('Its sign-in and everything collected from it were deleted here.');
    await expect(banner).toContainText('Google did not confirm that Vorn’s access has ended (Google did not answer).');
    await expect(banner).toContainText('Vorn keeps trying for about a day');
    await expect(banner).toContainText('You can end it yourself in your Google Account, under Security.');
    await shoot(page, 'connections-revocations');
  });
});
