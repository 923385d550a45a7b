// Sign-in security of the demo person.
import { demoAccount } from '../accountState';
import { fail } from '../errors';
import { route, str, type Route } from './kit';
import { organisationOf } from './organisation';

const DEMO_PASSWORD = 'demo-password';
const CURRENT_CODE = '123456';
const passwordRight = (value: unknown) => str(value) === DEMO_PASSWORD;

export const accountRoutes: Route[] = [
  route('GET', /^\/security$/, ({ state }) => ({
    totp_enabled: demoAccount.twoStep, recovery_codes_left: demoAccount.recoveryCodes.length,
    required_by_organisation: organisationOf(state).settings.require_2fa, sso: [...demoAccount.ssoLinks].sort(),
  })),
  route('POST', /^\/2fa\/setup$/, ({ body }) => {
    if (!passwordRight(body.password)) fail(400, 'your password isn’t right');
    const secret = 'JBSWY3DPEHPK3PXP';
    return { secret, otpauth_uri: `otpauth://totp/Vorn:maren%40holtaske.studio?secret=${secret}&issuer=Vorn` };
  }),
  route('POST', /^\/2fa\/disable$/, ({ state, body }) => {
    if (organisationOf(state).settings.require_2fa) fail(403, 'your organisation requires two-factor sign-in');
    if (!passwordRight(body.password) || str(body.code) !== CURRENT_CODE) fail(400, 'enter your password and a current code to turn two-factor off');
    Object.assign(demoAccount, { twoStep: false, recoveryCodes: [] });
    return { enabled: false };
  }),
  route('DELETE', /^\/sso\/(google|microsoft)$/, ({ params: [provider], body }) => {
    if (!passwordRight(body.password)) fail(400, 'your password isn’t right');
    demoAccount.ssoLinks = demoAccount.ssoLinks.filter((p) => p !== provider);
    return { sso: [...demoAccount.ssoLinks].sort() };
  }),
];
