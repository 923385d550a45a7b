import type { Locator, Page } from '@playwright/test';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { enterDemo, expect, nativeCalls, openSettingsByShortcut, test } from './fixtures';
import { ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const toast = (page: Page) => page.locator('.toasts');
const pane = (page: Page, name: string) => page.getByRole('region', { name, exact: true });
const channelList = (page: Page) => page.getByRole('navigation', { name: 'Channels' });

/** Reads a QR code the way a phone would: from the pixels the browser drew. */
async function scan(code: Locator): Promise<string | null> {
  const png = PNG.sync.read(await code.screenshot());
  return jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data ?? null;
}

async function shoot(page: Page, name: string) {
  await page.evaluate(() => document.fonts.ready);
  for (const [w, h] of [[1280, 820], [960, 620]]) {
    for (const scheme of ['light', 'dark'] as const) {
      await page.setViewportSize({ width: w, height: h });
      await page.emulateMedia({ colorScheme: scheme });
      await page.screenshot({ path: `${SCREENSHOTS}/${name}-${w}-${scheme}.png`, animations: 'disabled' });
    }
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.emulateMedia({ colorScheme: 'light' });
}

async function openPhone(page: Page) {
  await enterDemo(page);
  await page.keyboard.press('Control+1');
  await page.getByRole('region', { name: 'Connect your phone' }).getByRole('button', { name: 'Connect your phone' }).click();
  await expect(page.getByRole('heading', { name: 'It reaches you on' })).toBeVisible();
}

test.describe('the phone page', () => {
  test('Today leads here; the pairing code rotates; WhatsApp links through its QR code to paired; Settings lists it', async ({ page }) => {
    await openPhone(page);
    const code = page.getByRole('img', { name: /^Pairing code / });
    await expect(code).toHaveText('hq7e4mzk');
    await expect(code).toHaveAttribute('aria-label', 'Pairing code h q 7 e 4 m z k');
    await expect(page.getByText('Proactive messages go to the Vorn app on your phone, as notifications.', { exact: false })).toBeVisible();
    await expect(channelList(page).getByRole('button')).toContainText(['WhatsApp', 'Telegram', 'Text messages (SMS)', 'Email briefs', 'Slack', 'iMessage', 'Phone calls']);
    await expect(channelList(page).getByRole('button', { name: /WhatsApp/ })).toContainText('Recommended · Not set up');
    await shoot(page, 'phone-whatsapp');

    await page.getByRole('button', { name: 'Rotate code' }).click();
    await expect(page.getByRole('dialog')).toContainText('The current code stops working straight away. Phones that are already paired stay paired.');
    await page.getByRole('dialog').getByRole('button', { name: 'Rotate code' }).click();
    await expect(toast(page)).toContainText('New pairing code ready');
    await expect(code).not.toHaveText('hq7e4mzk');

    const whatsapp = pane(page, 'WhatsApp');
    await whatsapp.getByRole('button', { name: 'Use my WhatsApp' }).click();
    await expect(whatsapp.getByText('Starting WhatsApp')).toBeVisible();
    const picture = whatsapp.getByRole('img', { name: 'WhatsApp link code. Scan it with WhatsApp.' });
    await expect(picture).toBeVisible();
    await expect(whatsapp.getByText(/^Ready to scan\. A fresh code in about \d+ s$/)).toBeVisible();
    expect(await scan(picture)).toMatch(/^vorn-demo-link:\d+$/);
    await expect(whatsapp.locator('.phone-pane-head')).toContainText('Scan the QR code with your WhatsApp');
    await expect(channelList(page).getByRole('button', { name: /WhatsApp/ })).toContainText('Recommended · Linking');
    await shoot(page, 'phone-whatsapp-qr');
    await expect(whatsapp.getByRole('heading', { name: 'Linked to your WhatsApp' })).toBeVisible();
    await expect(toast(page)).toContainText('WhatsApp is paired');
    await expect(whatsapp.getByRole('heading', { name: 'WhatsApp is paired' })).toBeVisible();
    await whatsapp.getByRole('button', { name: 'Done' }).click();
    await expect(whatsapp).toContainText(/Paired as Maren Holt, \+4791234567, since \d+ \w+\./);
    await expect(whatsapp.getByRole('switch', { name: 'Include groups' })).toBeDisabled();
    await shoot(page, 'phone-whatsapp-paired');
    await whatsapp.getByRole('button', { name: 'Make primary' }).click();
    await expect(toast(page)).toContainText('Proactive messages now go to WhatsApp');
    await expect(page.getByText('Proactive messages go to WhatsApp. Briefs, reminders and urgent alerts arrive there first.')).toBeVisible();

    await openSettingsByShortcut(page);
    const devices = page.getByRole('region', { name: 'Phones and devices' });
    await expect(devices.getByText('Talk to Juniper from WhatsApp, Telegram or another app you already use.')).toBeVisible();
    const rows = devices.locator('.settings-row', { hasText: 'Paired as Maren Holt' });
    await expect(rows).toContainText('WhatsApp');
    await expect(rows).toContainText('Primary');
    await expect(devices.locator('.settings-row', { hasText: 'Email briefs' })).toContainText('Briefs go to maren@holtaske.studio');
    await expect(devices.locator('.settings-row', { hasText: 'Text messages' })).toContainText('Waiting for your pairing code');
    await devices.scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${SCREENSHOTS}/settings-your-phone.png` });
    await devices.getByRole('button', { name: 'Connect your phone' }).click();
    await expect(page.getByRole('heading', { name: 'It reaches you on' })).toBeVisible();
  });

  test('WhatsApp on a number of its own: texted codes, linking by phone number, the click-to-chat code', async ({ page }) => {
    await openPhone(page);
    const whatsapp = pane(page, 'WhatsApp');
    await whatsapp.getByText('Or give Juniper a separate number, so it appears as its own contact').click();
    await expect(whatsapp).toContainText('Juniper already has a number: +4721000001');
    const codes = whatsapp.locator('.wa-codes li');
    await expect(codes).toHaveCount(1); // the guest-chat invitation carries a code too, but is no registration
    await expect(codes).toContainText('Your WhatsApp Business code: 318-204.');
    await expect(codes).toContainText('from WhatsApp');
    await whatsapp.getByRole('button', { name: 'I have a number. Show the QR code' }).click();
    await expect(whatsapp.getByRole('heading', { name: 'Scan it from the assistant’s phone' })).toBeVisible();
    await whatsapp.getByText('Can’t scan? Link with a phone number instead').click();
    const number = whatsapp.getByLabel('Juniper’s WhatsApp number, with country code');
    await number.fill('12-34');
    await whatsapp.getByRole('button', { name: 'Get a code' }).click();
    await expect(whatsapp.getByRole('alert')).toContainText('That didn’t work. Could not get a linking code: enter the number with its country code');
    await number.fill('+47 912 34 567');
    await whatsapp.getByRole('button', { name: 'Get a code' }).click();
    await expect(whatsapp.locator('.phone-code-inline.big')).toHaveText(/^[A-Z2-9]{4}-[A-Z2-9]{4}$/);
    await expect(whatsapp.getByRole('heading', { name: 'Linked as +4791234567 (Maren Holt)' })).toBeVisible();
    expect(await scan(whatsapp.getByRole('img', { name: 'QR code that opens WhatsApp with the code' }))).toBe('https://wa.me/4791234567?text=hq7e4mzk');
    await expect(toast(page)).toContainText('WhatsApp is paired');
    await whatsapp.getByRole('button', { name: 'Done' }).click();
    await whatsapp.getByRole('button', { name: 'Unlink device' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Unlink device' }).click();
    await expect(toast(page)).toContainText('WhatsApp unlinked');
    await expect(whatsapp.getByRole('button', { name: 'Use my WhatsApp' })).toBeVisible();
  });

  test('Telegram refuses a wrong token, then shows its bot with a code that scans; texts and email', async ({ page }) => {
    await openPhone(page);
    await channelList(page).getByRole('button', { name: /Telegram/ }).click();
    const telegram = pane(page, 'Telegram');
    await telegram.getByRole('button', { name: 'Save token' }).click();
    await expect(toast(page)).toContainText('Paste the bot token from @BotFather');
    await telegram.getByLabel('Bot token', { exact: true }).fill('12345');
    await telegram.getByRole('button', { name: 'Show Bot token' }).click();
    await expect(telegram.getByLabel('Bot token', { exact: true })).toHaveAttribute('type', 'text');
    await telegram.getByRole('button', { name: 'Save token' }).click();
    await expect(toast(page)).toContainText('Telegram did not accept that. See the message below.');
    await expect(telegram.getByRole('alert')).toContainText('Telegram did not accept that token.');
    await expect(telegram).toContainText('Needs attention');
    await telegram.getByLabel('Bot token', { exact: true }).fill('123456789:AAbbCCddEEffGGhhIIjjKK_-');
    await telegram.getByRole('button', { name: 'Save token' }).click();
    await expect(toast(page)).toContainText('Telegram saved');
    await expect(telegram.getByRole('heading', { name: 'Open the bot and tap Start' })).toBeVisible();
    await expect(telegram).toContainText('The bot is @juniper_vorn_bot.');
    expect(await scan(telegram.getByRole('img', { name: 'QR code that opens the bot' }))).toBe('https://t.me/juniper_vorn_bot?start=hq7e4mzk');
    await shoot(page, 'phone-telegram');

    await channelList(page).getByRole('button', { name: /Text messages/ }).click();
    const texts = pane(page, 'Text messages (SMS)');
    await expect(texts).toContainText('hq7e4mzk to +4721000001');
    await expect(texts.getByLabel('Incoming message webhook')).toHaveValue(/\/hooks\/ag_demo\/twilio$/);
    expect(await scan(texts.getByRole('img', { name: 'QR code that opens Messages with the code' }))).toBe('SMSTO:+4721000001:hq7e4mzk');

    await channelList(page).getByRole('button', { name: /Email briefs/ }).click();
    const email = pane(page, 'Email briefs');
    await expect(email).toContainText('Briefs go to maren@holtaske.studio');
    await email.getByRole('button', { name: 'Save' }).click();
    await expect(toast(page)).toContainText('Nothing changed');
    await email.getByLabel('Send to').fill('maren at studio');
    await email.getByRole('button', { name: 'Save' }).click();
    await expect(email.getByRole('alert')).toHaveText(/^Not saved\. Enter a valid email address/);
    await email.getByLabel('Send to').fill('briefs@holtaske.studio');
    await email.getByRole('button', { name: 'Save' }).click();
    await expect(toast(page)).toContainText('Email briefs saved');
    await expect(email).toContainText('Briefs go to briefs@holtaske.studio');
    await email.getByRole('button', { name: 'Send a test email' }).click();
    await expect(toast(page)).toContainText('Test email sent. It can take a minute to arrive.');

    await channelList(page).getByRole('button', { name: /Slack/ }).click();
    const slack = pane(page, 'Slack');
    await slack.getByRole('button', { name: 'Save' }).click();
    await expect(toast(page)).toContainText('Nothing changed');
    await slack.getByLabel('Bot token', { exact: true }).fill('xoxb-1');
    await slack.getByLabel('Channel').fill('#juniper');
    await slack.getByRole('button', { name: 'Save' }).click();
    await expect(toast(page)).toContainText('Slack saved');
    await expect(slack).toContainText('In Slack, open a direct message with Juniper and send hq7e4mzk.');
  });

  test('calls: the number, then the PIN field’s messages and saving it', async ({ page }) => {
    await openPhone(page);
    await channelList(page).getByRole('button', { name: /Phone calls/ }).click();
    const calls = pane(page, 'Phone calls');
    await expect(channelList(page).getByRole('button', { name: /Phone calls/ })).toContainText('Not set up');
    await calls.getByLabel('Your mobile number').fill('0047 12');
    await calls.getByRole('button', { name: 'Save number' }).click();
    await expect(calls.getByRole('alert')).toContainText('Not saved. Enter the number in international format');
    await calls.getByLabel('Your mobile number').fill('+47 912 34 567');
    await calls.getByRole('button', { name: 'Save number' }).click();
    await expect(toast(page)).toContainText('Number saved');
    await expect(calls).toContainText('Call this number to talk to Juniper:');
    await expect(calls).toContainText('+47 21 00 00 00');

    const pin = calls.getByLabel('Call PIN', { exact: true });
    const set = calls.getByRole('button', { name: 'Set PIN' });
    for (const [typed, line, ready] of [
      ['', 'The PIN is 6 to 10 digits, entered on your phone’s keypad.', false],
      ['12 34', '4 digits: 2 more needed (6 to 10 digits).', false],
      ['12a4', 'Digits only.', false],
      ['1', '1 digit: 5 more needed (6 to 10 digits).', false],
      ['48213', '5 digits: 1 more needed (6 to 10 digits).', false],
      ['482139', '6 digits: good.', true],
    ] as const) {
      await pin.fill(typed);
      await expect(calls.getByText(line, { exact: true })).toBeVisible();
      if (ready) await expect(set).toBeEnabled();
      else await expect(set).toBeDisabled();
    }
    await shoot(page, 'phone-calls');
    await set.click();
    await expect(toast(page)).toContainText('Call PIN saved');
    await expect(pin).toHaveValue('');
    await expect(pin).toHaveAttribute('placeholder', 'New PIN, 6 to 10 digits');
    await calls.getByRole('button', { name: 'Test call' }).click();
    await expect(toast(page)).toContainText('Juniper is calling you now');
    await calls.getByRole('switch', { name: 'Answer my calls' }).click();
    await expect(calls).toContainText('Calls are off.');
  });
});

test.describe('the phone page inside the desktop shell', () => {
  const channelsRecord = {
    pairing_code: '482913', primary: 'web', providers: { twilio: false, resend: false, whatsapp_bridge: true },
    channels: [
      { name: 'whatsapp', title: 'WhatsApp', configured: false, owner: null, mode: 'linked', link_mode: 'own', setup: {},
        link: { state: 'qr', qr: 'https://images.example/link.png' } },
      { name: 'sms', title: 'Text messages', configured: true, owner: null, setup: {} },
      { name: 'web', title: 'Vorn', configured: true, owner: null, setup: {} },
    ],
  };
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/channels': ok(channelsRecord),
      'portal_api GET /agents/ag_1/proxy/channels/whatsapp/link': ok({ state: 'qr', qr: 'https://images.example/link.png' }),
      'portal_api GET /agents/ag_1/calls': ok({ ready: false }),
    },
  });

  test('a stored link resumes, but a code that is not an image data address is never shown', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: /^Assistant/ }).click();
    await page.getByRole('tablist', { name: 'Assistant' }).getByRole('tab', { name: 'Connections' }).click();
    await page.getByRole('button', { name: /Your phone/ }).click();
    await expect(page.getByRole('img', { name: /^Pairing code / })).toHaveText('482913');
    await expect(page.getByText('Until a phone is paired, proactive messages from Pilot appear here in Vorn.')).toBeVisible();
    // Texts are not offered without their provider, nor the portal as a channel.
    await expect(channelList(page).getByRole('button')).toHaveText([/WhatsApp/, /Phone calls/]);
    const whatsapp = pane(page, 'WhatsApp');
    await expect(whatsapp.getByText('Starting WhatsApp')).toBeVisible();
    await expect.poll(async () => (await nativeCalls(page, 'portal_api')).filter((c) => String((c.req as { path?: string }).path).endsWith('/channels/whatsapp/link')).length)
      .toBeGreaterThan(1);
    await expect(whatsapp.getByRole('img', { name: 'WhatsApp link code. Scan it with WhatsApp.' })).toHaveCount(0);
    await expect(whatsapp.getByText('Starting WhatsApp')).toBeVisible();
    await channelList(page).getByRole('button', { name: /Phone calls/ }).click();
    await expect(pane(page, 'Phone calls')).toContainText('Phone calls aren’t available yet. Ask your administrator to turn them on.');
  });
});

test.describe('WhatsApp through the Meta Cloud API, inside the desktop shell', () => {
  const cloud = (configured: boolean) => ({
    name: 'whatsapp', title: 'WhatsApp', configured, owner: null, mode: 'cloud', number: configured ? '+47 21 00 00 09' : null,
    setup: { token: { label: 'Access token', secret: true, set: configured }, phone_number_id: { label: 'Phone number id', value: configured ? '1099' : '' } },
  });
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/channels': ok({ pairing_code: '482913', primary: 'app', providers: {}, channels: [cloud(false)] }),
      'portal_api PUT /agents/ag_1/proxy/channels/whatsapp/config': ok(cloud(true)),
      'portal_api GET /agents/ag_1/calls': ok({ ready: false }),
    },
  });

  test('the provider form opens by itself, asks for the token, and sends only what was typed', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: /^Assistant/ }).click();
    await page.getByRole('tablist', { name: 'Assistant' }).getByRole('tab', { name: 'Connections' }).click();
    await page.getByRole('button', { name: /Your phone/ }).click();
    const whatsapp = pane(page, 'WhatsApp');
    await expect(whatsapp).toContainText('WhatsApp is set to use the Meta Cloud API, but it is not configured yet. Fill in the details under Advanced.');
    await expect(whatsapp.getByRole('radio', { name: /Meta Cloud API/ })).toHaveAttribute('aria-checked', 'true');
    await whatsapp.getByLabel('Phone number id').fill(' 1099 ');
    await whatsapp.getByRole('button', { name: 'Save connection' }).click();
    await expect(toast(page)).toContainText('Paste the access token from Meta');
    await whatsapp.getByLabel('Access token', { exact: true }).fill('EAAG-token');
    await whatsapp.getByRole('button', { name: 'Save connection' }).click();
    await expect(toast(page)).toContainText('WhatsApp saved');
    await expect(whatsapp).toContainText('WhatsApp runs through the Meta Cloud API on +47 21 00 00 09. From your own WhatsApp, send:');
    await expect(whatsapp).toContainText('482913 to +47 21 00 00 09');
    const puts = (await nativeCalls(page, 'portal_api')).map((c) => c.req as { method: string; path: string; body: unknown })
      .filter((r) => r.method === 'PUT');
    expect(puts).toEqual([expect.objectContaining({ path: '/agents/ag_1/proxy/channels/whatsapp/config', body: { token: 'EAAG-token', phone_number_id: '1099', mode: 'cloud' } })]);
  });
});
