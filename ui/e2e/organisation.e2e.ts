import type { Page } from '@playwright/test';
import { emitNative, enterDemo, expect, openSettingsByShortcut, test } from './fixtures';
import { ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const group = (page: Page, name: string) => page.getByRole('region', { name });
const toast = (page: Page) => page.locator('.toasts');

test.describe('organisation administration in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await openSettingsByShortcut(page);
    await page.getByRole('tab', { name: 'Organisation' }).click();
    await expect(page.getByText('People and controls for Holt & Aske Studio.')).toBeVisible();
  });

  test('people: invites, one’s own row, role changes and giving an assistant', async ({ page }) => {
    const people = group(page, 'People');
    await expect(people.getByText('Who can sign in, their role, and which assistant is theirs. You can give roles up to your own.')).toBeVisible();
    const own = people.getByRole('listitem').filter({ hasText: 'Maren Holt' });
    await expect(own.getByText('You', { exact: true })).toBeVisible();
    await expect(own.getByRole('combobox')).toHaveCount(0);
    await expect(own.getByText('Administrator')).toBeVisible();

    const invite = people.getByRole('form', { name: 'Invite someone' });
    await invite.getByLabel('Their assistant').selectOption({ label: 'Otto, for Jonas Aske' });
    await invite.getByLabel('Their name').fill(' Sol Vik ');
    await invite.getByLabel('Their email').fill('sol@holtaske.studio');
    await invite.getByRole('button', { name: 'Create invite' }).click();
    await expect(invite.getByRole('status')).toHaveText(
      'Invite emailed to sol@holtaske.studio. Sol Vik can set a password from the link in that email. It works once and expires in 7 days.');
    await expect(invite.getByLabel('Their email')).toHaveValue('');
    await expect(people.getByRole('listitem').filter({ hasText: 'Sol Vik' })).toContainText('sol@holtaske.studio · Otto · invited, not signed in yet');

    await invite.getByLabel('Their email').fill('rune@elsewhere.example');
    await invite.getByRole('button', { name: 'Create invite' }).click();
    await expect(invite.getByRole('status')).toHaveText(
      'The invite for rune could not be emailed. Ask Molvari support to send it; invite links are only ever sent by email.');

    await invite.getByLabel('Their email').fill('jonas@holtaske.studio');
    await invite.getByRole('button', { name: 'Create invite' }).click();
    await expect(invite.getByRole('status')).toHaveText('Jonas Aske already has an account. They can sign in as usual. Change their role in the list.');

    await people.getByLabel('Role for Ida Brekke').selectOption({ label: 'Auditor' });
    await expect(toast(page)).toContainText('Now Auditor');

    const jonas = people.getByRole('listitem').filter({ hasText: 'Jonas Aske' });
    await jonas.getByRole('button', { name: 'Give assistant' }).click();
    const dialog = page.getByRole('dialog', { name: 'Give Jonas Aske an assistant' });
    await expect(dialog).toContainText('They see everything in it: Juniper’s conversations, memories and documents.');
    await dialog.getByRole('button', { name: 'Give assistant' }).click();
    await expect(toast(page)).toContainText('Jonas Aske now has that assistant');
    await expect(jonas).toContainText('Otto, Juniper');
    await expect(jonas.getByRole('button', { name: 'Give assistant' })).toHaveCount(0);
    await page.screenshot({ path: `${SCREENSHOTS}/organisation-people.png` });
  });

  test('usage, the activity log and the controls with their confirmation', async ({ page }) => {
    const usage = group(page, 'Usage');
    await expect(usage.getByRole('row').nth(1)).toContainText(['Juniper', 'For Maren Holt', '$38.60', '1,412', '4,310,000', 'Within its limit'].join(''));
    await expect(usage.getByRole('row').nth(2)).toContainText('Offline');

    await group(page, 'Activity log').getByRole('button', { name: 'Organisation activity log (CSV)' }).click();
    await expect(toast(page)).toContainText('Saved');

    const controls = group(page, 'Controls');
    const twoFactor = controls.getByRole('switch', { name: 'Require two-factor sign-in for everyone' });
    await twoFactor.click();
    const ask = page.getByRole('dialog', { name: 'Require two-factor for everyone?' });
    await expect(ask).toContainText('Everyone in Holt & Aske Studio without it is signed out now');
    await ask.getByRole('button', { name: 'Require it' }).click();
    await expect(twoFactor).toHaveAttribute('aria-checked', 'true');
    await twoFactor.click();
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(twoFactor).toHaveAttribute('aria-checked', 'false');
    const support = controls.getByRole('switch', { name: 'Molvari support must ask first' });
    await support.click();
    await expect(support).toHaveAttribute('aria-checked', 'false');
  });

  test('single sign-on is set up, its domain checked in DNS, and removed', async ({ page }) => {
    const sso = group(page, 'Single sign-on');
    await expect(sso.getByText('Not set up')).toBeVisible();
    await sso.getByRole('button', { name: 'Copy Reply URL (Assertion Consumer Service)' }).click();
    await expect(toast(page)).toContainText('Copied');
    const form = sso.getByRole('form', { name: 'Your identity provider' });
    await form.getByLabel('Metadata URL').fill('https://idp.holtaske.studio/metadata');
    await form.getByLabel('Email domains').fill('holtaske.studio');
    await form.getByLabel('Your password').fill('wrong');
    await form.getByRole('button', { name: 'Save' }).click();
    await expect(form.getByRole('alert')).toContainText('password');
    await form.getByLabel('Your password').fill('123456');
    await expect(form.getByRole('alert')).toHaveCount(0);
    await form.getByRole('button', { name: 'Save' }).click();
    await expect(toast(page)).toContainText('Single sign-on saved');
    await expect(form.getByLabel('Metadata URL')).toHaveValue('');
    await expect(sso.getByText('On', { exact: true }).first()).toBeVisible();
    await expect(sso.getByText('Waiting for DNS')).toBeVisible();
    await expect(sso.getByRole('textbox', { name: 'TXT record' })).toHaveValue('vorn-verify=3f9a1c7e');
    await page.screenshot({ path: `${SCREENSHOTS}/organisation-sso.png` });
    await sso.getByRole('button', { name: 'Check DNS now' }).click();
    await expect(toast(page)).toContainText('Verified: holtaske.studio');
    await expect(sso.getByText('Verified', { exact: true })).toBeVisible();

    await sso.getByRole('button', { name: 'Remove' }).click();
    const dialog = page.getByRole('dialog', { name: 'Remove single sign-on?' });
    await dialog.getByLabel('Your password (or a current authenticator code)').fill('demo-password');
    await dialog.getByRole('button', { name: 'Remove' }).click();
    await expect(toast(page)).toContainText('Single sign-on removed');
    await expect(sso.getByText('Not set up')).toBeVisible();
  });

  for (const [width, height, scheme] of [[1280, 820, 'light'], [960, 620, 'dark']] as const) {
    test(`the page looks finished at ${width} x ${height} in ${scheme}`, async ({ page }) => {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      await expect(group(page, 'People').getByText('Ida Brekke')).toBeVisible();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${SCREENSHOTS}/organisation-${width}-${scheme}.png` });
      await page.getByRole('navigation', { name: 'Organisation groups' }).getByRole('button', { name: 'Usage' }).click();
      await page.screenshot({ path: `${SCREENSHOTS}/organisation-usage-${width}-${scheme}.png` });
      const overflow = await page.locator('.settings-pane').evaluate((el) => el.scrollWidth - el.clientWidth);
      expect(overflow).toBeLessThanOrEqual(0);
    });
  }
});

test.describe('organisation administration for a people manager', () => {
  const shell = signedInShell();
  test.use({
    native: {
      ...shell,
      'portal_api GET /me': ok({
        user: { id: 'u1', email: 'ada@example.org', name: 'Ada Lind', permissions: ['people.read', 'people.manage', 'audit'] },
        tenant: { name: 'Lind Works' },
        agents: [{ id: 'ag_1', name: 'Pilot', online: true, avatar: { style: 'initials', color: 'ocean', shape: 'circle', v: 1 } }],
      }),
      'portal_api GET /people': ok({
        people: [
          { id: 'u1', name: 'Ada Lind', email: 'ada@example.org', role: 'people_admin', agent_ids: [], activated: true, last_login: null },
          { id: 'u2', name: 'Bo Falk', email: 'bo@example.org', role: 'principal', agent_ids: ['ag_1'], activated: true, last_login: null },
          { id: 'u3', name: 'Cai Dal', email: 'cai@example.org', role: 'tenant_admin', agent_ids: [], activated: true, last_login: null },
        ],
        assistants: [{ id: 'ag_1', name: 'Pilot', principal_name: 'Bo Falk' }],
        roles: [{ id: 'principal', grantable: true }, { id: 'auditor', grantable: true }, { id: 'people_admin', grantable: true }, { id: 'tenant_admin', grantable: false }],
      }),
    },
  });

  test('sees only the groups of their permissions, gives roles up to their own and no assistants', async ({ page }) => {
    await page.goto('/');
    await expect(page.locator('.agent-name', { hasText: 'Pilot' })).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'organisation', id: null });
    const groups = page.getByRole('navigation', { name: 'Organisation groups' }).getByRole('button');
    await expect(groups).toHaveText(['People', 'Activity log']);
    const people = group(page, 'People');
    await expect(people.getByRole('form', { name: 'Invite someone' }).getByLabel('Their assistant')).toHaveCount(0);
    await expect(people.getByLabel('Role for Bo Falk')).toBeVisible();
    // Neither one's own role nor a role above one's own can be changed here.
    await expect(people.getByLabel('Role for Ada Lind')).toHaveCount(0);
    await expect(people.getByLabel('Role for Cai Dal')).toHaveCount(0);
    await expect(people.getByRole('listitem').filter({ hasText: 'Cai Dal' })).toContainText('Administrator');
    await expect(people.getByRole('button', { name: 'Give assistant' })).toHaveCount(0);
    await expect(group(page, 'Activity log')).toContainText('For assistants that aren’t yours, it says what happened and when, without the details.');
  });
});
