import { decodeQrSvg } from '../test/qrPixels';
import { emitNative, enterDemo, expect, nativeCalls, test } from './fixtures';
import { appState, fail, ok } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const ME = {
  user: { id: 'u1', email: 'ada@example.org', name: 'Ada Lind', permissions: [] },
  tenant: { name: 'Lind Works' },
  agents: [{ id: 'ag_1', name: 'Pilot', avatar: { style: 'initials', color: 'ocean', shape: 'circle', v: 1 } }],
};

test.describe('in a plain browser', () => {
  test('the sign-in screen shows, and the demo opens the shell', async ({ page }) => {
    const fetched: string[] = [];
    page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
    await page.goto('/');
    await expect(page.getByRole('heading', { name: 'Sign in to Vorn' })).toBeVisible();
    // Asking for the providers failed (there is no service), so all three buttons show.
    for (const name of ['Continue with Google', 'Continue with Microsoft', 'Continue with your company’s sign-in']) {
      await expect(page.getByRole('button', { name })).toBeVisible();
    }
    // Neither the demo's service nor the large window icon is fetched before the demo is chosen.
    await page.waitForLoadState('networkidle');
    expect(fetched.filter((path) => /fakeService|serviceCommands|pictures|\/icon\.png/.test(path))).toEqual([]);
    await expect(page.getByText('Vorn by Molvari')).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SCREENSHOTS}/sign-in.png` });

    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect(page.getByRole('alert')).toHaveText('This is a preview without Vorn behind it: use “Try the demo”.');

    await page.getByRole('button', { name: 'Try the demo' }).click();
    await expect(page.getByText('Demo: nothing is sent anywhere')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Chat', level: 1 })).toBeVisible();
  });

  test('the demo survives a reload, and signing out leaves it', async ({ page }) => {
    await enterDemo(page);
    await page.reload();
    await expect(page.getByText('Demo: nothing is sent anywhere')).toBeVisible();
    await page.getByRole('button', { name: /Maren Holt/ }).click();
    await page.getByRole('button', { name: 'Leave the demo' }).click();
    await page.getByRole('button', { name: 'Leave', exact: true }).click();
    await expect(page.getByRole('heading', { name: 'Sign in to Vorn' })).toBeVisible();
    await page.reload();
    await expect(page.getByRole('heading', { name: 'Sign in to Vorn' })).toBeVisible();
  });
});

test.describe('with the desktop shell', () => {
  test.use({ native: { app_state: appState(), portal_api: fail({ status: 404, detail: 'not found' }) } });

  const cases: Array<[string, string | { status: number; detail: string }, string]> = [
    ['a sentence of the service', 'that email and password don’t match', 'That email and password don’t match.'],
    ['a technical text', 'error sending request for url (https://vorn/auth)', 'That didn’t work. Try again.'],
    ['an unreachable service', { status: 0, detail: 'No connection: check your network' }, 'No connection: check your network.'],
    ['nothing answered', { status: 0, detail: '' }, 'Vorn can’t be reached. Check your connection and try again.'],
  ];
  for (const [what, failure, shown] of cases) {
    test(`a failed sign-in shows one sentence: ${what}`, async ({ page }) => {
      await page.addInitScript((f) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer('auth_sign_in', { ok: false, error: f }), failure);
      await page.goto('/');
      await page.getByLabel('Email').fill('ada@example.org');
      await page.getByLabel('Password', { exact: true }).fill('secret');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await expect(page.getByRole('alert')).toHaveText(shown);
      expect(await nativeCalls(page, 'auth_sign_in')).toEqual([{ email: 'ada@example.org', password: 'secret', code: null }]);
    });
  }

  test.describe('two-step sign-in', () => {
    test.use({
      native: {
        app_state: [appState(), appState({ signed_in: true })],
        portal_api: ok(ME),
        auth_sign_in: [ok({ status: 'two_factor' }), fail('that code isn’t right'), ok({ status: 'signed_in' })],
      },
    });

    test('asks for the code, keeps the step on a wrong one, then signs in', async ({ page }) => {
      await page.goto('/');
      await page.getByLabel('Email').fill('ada@example.org');
      await page.getByLabel('Password', { exact: true }).fill('secret');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await expect(page.getByRole('heading', { name: 'Two-step sign-in' })).toBeVisible();
      await page.getByLabel('Code').fill('123456');
      await page.getByRole('button', { name: 'Continue' }).click();
      await expect(page.getByRole('alert')).toHaveText('That code isn’t right.');
      await expect(page.getByRole('heading', { name: 'Two-step sign-in' })).toBeVisible();
      await page.getByRole('button', { name: 'Continue' }).click();
      await expect(page.getByRole('button', { name: /Pilot/ })).toBeVisible();
      expect((await nativeCalls(page, 'auth_sign_in')).map((a) => a.code)).toEqual([null, '123456', '123456']);
    });
  });

  test.describe('enrolment', () => {
    const uri = 'otpauth://totp/Vorn:ada%40example.org?secret=JBSWY3DPEHPK3PXP&issuer=Vorn';
    test.use({
      native: {
        app_state: appState(),
        portal_api: fail({ status: 404, detail: 'not found' }),
        auth_sign_in: ok({ status: 'setup_two_factor' }),
        auth_enroll_setup: ok({ otpauth_uri: uri, secret: 'JBSWY3DPEHPK3PXP' }),
        auth_enroll_finish: ok({ recovery_codes: ['1a2b3c-4d5e6f', '0f9e8d-7c6b5a'] }),
      },
    });

    test('shows a scannable code, then the recovery codes', async ({ page }) => {
      await page.goto('/');
      await page.getByLabel('Email').fill('ada@example.org');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await expect(page.getByRole('heading', { name: 'Set up two-step sign-in' })).toBeVisible();
      const qr = page.getByRole('img', { name: 'Authenticator setup code' });
      expect(decodeQrSvg(await qr.evaluate((svg) => svg.outerHTML))).toBe(uri);
      await expect(page.getByText('JBSWY3DPEHPK3PXP')).toBeVisible();
      await page.getByLabel('Code from the app').fill('654321');
      await page.getByRole('button', { name: 'Turn it on and sign in' }).click();
      await expect(page.getByRole('heading', { name: 'Keep these recovery codes' })).toBeVisible();
      await expect(page.getByText('0f9e8d-7c6b5a')).toBeVisible();
      expect(await nativeCalls(page, 'auth_enroll_finish')).toEqual([{ code: '654321', email: 'ada@example.org' }]);
      await page.getByRole('button', { name: 'I’ve saved them' }).click();
      await expect.poll(async () => (await nativeCalls(page, 'app_state')).length).toBe(2);
    });
  });

  test('company sign-in needs the work e-mail before anything is called', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: 'Continue with your company’s sign-in' }).click();
    await expect(page.getByRole('alert')).toHaveText('Enter your work email first, then choose your company’s sign-in.');
    expect(await nativeCalls(page, 'auth_sso_start')).toEqual([]);
    expect(await nativeCalls(page, 'portal_api')).toHaveLength(1); // only the providers
  });

  test.describe('company sign-in whose pre-check fails with 500', () => {
    test.use({ native: { app_state: appState(), portal_api: fail({ status: 500, detail: 'boom' }) } });

    test('still starts, and an ended sign-in returns to the password step', async ({ page }) => {
      await page.goto('/');
      await page.getByLabel('Email').fill('ada@lind.works');
      await page.getByRole('button', { name: 'Continue with your company’s sign-in' }).click();
      await expect(page.getByRole('heading', { name: 'Finish signing in in your browser' })).toBeVisible();
      expect(await nativeCalls(page, 'auth_sso_start')).toEqual([{ provider: 'saml', email: 'ada@lind.works' }]);
      await emitNative(page, 'auth-changed', { status: 'error', error: 'Your company’s sign-in refused this account.' });
      await expect(page.getByRole('heading', { name: 'Sign in to Vorn' })).toBeVisible();
      await expect(page.getByRole('alert')).toHaveText('Your company’s sign-in refused this account.');
    });
  });

  test.describe('company sign-in whose pre-check answers 404', () => {
    test.use({ native: { app_state: appState(), portal_api: fail({ status: 404, detail: 'no single sign-on is set up for lind.works' }) } });

    test('stops with the service’s sentence', async ({ page }) => {
      await page.goto('/');
      await page.getByLabel('Email').fill('ada@lind.works');
      await page.getByRole('button', { name: 'Continue with your company’s sign-in' }).click();
      await expect(page.getByRole('alert')).toHaveText('No single sign-on is set up for lind.works.');
      expect(await nativeCalls(page, 'auth_sso_start')).toEqual([]);
    });
  });

  test.describe('single sign-on whose browser doesn’t open', () => {
    const address = 'https://vorn.molvari.tech/oauth/microsoft/sso?mode=app&challenge=abc&app_state=def';
    test.use({
      native: {
        app_state: appState(), portal_api: ok({ google: true, microsoft: true, saml: false }),
        auth_sso_start: [ok({ address, opened: false, problem: 'no application handles web addresses' }), ok({ address, opened: true, problem: null })],
      },
    });

    test('says so and offers the address to copy; an opened one offers it too', async ({ page }) => {
      await page.goto('/');
      await page.getByRole('button', { name: 'Continue with Microsoft' }).click();
      await expect(page.getByRole('heading', { name: 'Finish signing in in your browser' })).toBeVisible();
      await expect(page.getByRole('alert')).toHaveText('Your browser didn’t open (no application handles web addresses). Copy the address below into a browser to sign in there.');
      await expect(page.getByText('Waiting for the browser…')).toHaveCount(0);
      await expect(page.getByRole('textbox', { name: 'Sign-in address' })).toHaveValue(address);
      await expect(page.getByRole('button', { name: 'Copy Sign-in address' })).toBeVisible();
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Continue with Microsoft' }).click();
      await expect(page.getByText('Waiting for the browser…')).toBeVisible();
      await expect(page.getByText('Nothing opened? Copy the address into your browser.')).toBeVisible();
      await expect(page.getByRole('textbox', { name: 'Sign-in address' })).toHaveValue(address);
    });
  });

  test.describe('single sign-on that asks for a code', () => {
    test.use({ native: { app_state: appState(), portal_api: ok({ google: true, microsoft: false, saml: false }) } });

    test('shows only the offered provider and moves to the code step on the event', async ({ page }) => {
      await page.goto('/');
      await expect(page.getByRole('button', { name: 'Continue with Google' })).toBeVisible();
      await expect(page.getByRole('button', { name: 'Continue with Microsoft' })).toHaveCount(0);
      await page.getByRole('button', { name: 'Continue with Google' }).click();
      await expect(page.getByText('Waiting for the browser…')).toBeVisible();
      await emitNative(page, 'auth-changed', { status: 'two_factor' });
      await page.getByLabel('Code').fill('112233');
      await page.getByRole('button', { name: 'Continue' }).click();
      expect(await nativeCalls(page, 'auth_sso_finish')).toEqual([{ code: '112233' }]);
    });
  });
});
