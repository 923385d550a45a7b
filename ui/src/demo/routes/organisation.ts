// People, usage and sign-in rules of the demo organisation.
import { demoMe, type DemoState } from '../data';
import { fail } from '../errors';
import { findOr404, hoursFromNow, looksLikeEmail, newId, nowSeconds, route, stateFor, str, trimmed, type Body, type Route } from './kit';

const ROLES: Record<string, string[]> = {
  principal: [],
  auditor: ['audit', 'people.read', 'usage'],
  people_admin: ['people.manage', 'people.read'],
  tenant_admin: ['all_assistants', 'audit', 'organisation', 'people.manage', 'people.read', 'usage'],
};
const ORG_DOMAIN = 'holtaske.studio';
const OTHER_ORG_DOMAINS = ['harbourtrust.example'];
const ROLE_LIST = 'role must be one of: principal, auditor, people_admin, tenant_admin';

const person = (id: string, email: string, name: string, role: string, agentIds: string[], extra: Body = {}) => ({
  id, email, name, role, tenant_id: 't_demo', agent_ids: agentIds, disabled: false, activated: true,
  created_at: hoursFromNow(-24 * 400), last_login: hoursFromNow(-2), permissions: ROLES[role], ...extra,
});

export const organisationOf = stateFor(() => ({
  people: [
    person('u_demo', 'maren@holtaske.studio', 'Maren Holt', 'tenant_admin', ['ag_demo']),
    person('u_jonas', 'jonas@holtaske.studio', 'Jonas Aske', 'principal', ['ag_jonas']),
    person('u_ida', 'ida@holtaske.studio', 'Ida Brekke', 'people_admin', []),
  ],
  settings: { require_2fa: false, support_access: 'ask' },
  saml: null as null | Record<string, unknown>,
}));

const callerPermissions = () => demoMe().user.permissions;
function need(permission: string, message = 'your role in your organisation doesn’t include this'): void {
  if (!callerPermissions().includes(permission)) fail(403, message);
}

const grantable = (role: string) => callerPermissions().includes('people.manage') && ROLES[role].every((p) => callerPermissions().includes(p));

function checkRole(role: string): void {
  if (!(role in ROLES)) fail(400, ROLE_LIST);
  if (!grantable(role)) fail(403, 'you can’t give someone more access than you have');
}

function invite(state: DemoState, body: Body) {
  need('people.manage');
  const email = trimmed(body.email).toLowerCase();
  if (!looksLikeEmail(email)) fail(400, 'valid email required');
  const role = str(body.role) || 'principal';
  checkRole(role);
  if (OTHER_ORG_DOMAINS.includes(email.split('@')[1])) fail(403, 'that address belongs to another organisation');
  if (body.agent_id) need('all_assistants', 'only your organisation’s administrator gives people an assistant');
  const people = organisationOf(state).people;
  const existing = people.find((p) => p.email === email);
  if (existing) {
    if (body.agent_id && !existing.agent_ids.includes(str(body.agent_id))) existing.agent_ids.push(str(body.agent_id));
    return { user: existing, invite_url: null, email_sent: false };
  }
  const user = person(newId('u_'), email, trimmed(body.name) || email.split('@')[0], role, body.agent_id ? [str(body.agent_id)] : [],
    { activated: false, last_login: null, created_at: nowSeconds() });
  people.push(user);
  return { user, invite_url: `https://vorn.molvari.tech/portal/#/invite/${user.id}`, email_sent: email.endsWith(`@${ORG_DOMAIN}`) };
}

function samlAnswer(state: DemoState) {
  const saml = organisationOf(state).saml;
  return {
    configured: saml !== null, enabled: Boolean(saml?.enabled), entity_id: saml?.entity_id ?? null, sso_url: saml?.sso_url ?? null,
    certificates: saml ? [{ subject: 'CN=idp.holtaske.studio', expires: hoursFromNow(24 * 300) }] : [],
    domains: saml?.domains ?? [], verified_domains: saml?.verified_domains ?? [], verification_record: 'vorn-verify=3f9a1c7e',
    jit: Boolean(saml?.jit), sso_only: Boolean(saml?.sso_only), email_attribute: saml?.email_attribute ?? 'email',
    service_provider: { entity_id: 'https://vorn.molvari.tech/saml/t_demo', acs_url: 'https://vorn.molvari.tech/saml/t_demo/acs',
      metadata_url: 'https://vorn.molvari.tech/saml/t_demo/metadata' },
  };
}

function changeSaml(body: Body): void {
  need('organisation', 'only your organisation’s administrator can change this');
  if (str(body.password) !== 'demo-password' && str(body.code) !== '123456') {
    fail(400, 'enter your password (or a current authenticator code) to change single sign-on');
  }
}

export const organisationRoutes: Route[] = [
  route('GET', /^\/people$/, ({ state }) => {
    need('people.read');
    return {
      people: organisationOf(state).people,
      assistants: [{ id: 'ag_demo', name: 'Juniper', principal_name: 'Maren Holt' }, { id: 'ag_jonas', name: 'Otto', principal_name: 'Jonas Aske' }],
      roles: Object.keys(ROLES).map((id) => ({ id, grantable: grantable(id) })),
    };
  }),
  route('POST', /^\/people$/, ({ state, body }) => invite(state, body)),
  route('PATCH', /^\/people\/([^/]+)$/, ({ state, params: [id], body }) => {
    need('people.manage');
    const p = findOr404(organisationOf(state).people, id, 'no such person');
    if (p.id === demoMe().user.id) fail(403, 'you can’t change your own role');
    checkRole(str(body.role));
    Object.assign(p, { role: str(body.role), permissions: ROLES[str(body.role)] });
    return p;
  }),
  route('GET', /^\/organisation\/usage$/, () => {
    need('usage');
    return { assistants: [
      { id: 'ag_demo', name: 'Juniper', principal_name: 'Maren Holt', online: true,
        usage_30d: { calls: 1412, input_tokens: 3_900_000, output_tokens: 410_000, cost_usd: 38.6 }, budget: { state: 'ok' } },
      { id: 'ag_jonas', name: 'Otto', principal_name: 'Jonas Aske', online: false,
        usage_30d: { calls: 388, input_tokens: 920_000, output_tokens: 101_000, cost_usd: 9.2 }, budget: null },
    ] };
  }),
  route('GET', /^\/organisation$/, ({ state }) => {
    need('organisation', 'only your organisation’s administrator can change this');
    return organisationOf(state).settings;
  }),
  route('PATCH', /^\/organisation$/, ({ state, body }) => {
    need('organisation', 'only your organisation’s administrator can change this');
    const settings = organisationOf(state).settings;
    if ('support_access' in body && body.support_access !== 'open' && body.support_access !== 'ask') fail(400, 'support_access is ‘open’ or ‘ask’');
    if (typeof body.require_2fa === 'boolean') settings.require_2fa = body.require_2fa;
    if ('support_access' in body) settings.support_access = str(body.support_access);
    return settings;
  }),
  route('GET', /^\/organisation\/saml$/, ({ state }) => (need('organisation', 'only your organisation’s administrator can change this'), samlAnswer(state))),
  route('PUT', /^\/organisation\/saml$/, ({ state, body }) => {
    changeSaml(body);
    const byFields = str(body.entity_id) && str(body.sso_url) && str(body.cert);
    if (!str(body.metadata_url) && !str(body.metadata_xml) && !byFields) {
      fail(400, 'give the metadata URL or XML, or the entity ID, sign-in URL and certificate');
    }
    // The form sends the domains as typed: a list separated by commas or spaces.
    const typed = Array.isArray(body.domains) ? body.domains.map(String) : str(body.domains).split(/[\s,;]+/);
    const domains = typed.map((d) => d.trim().toLowerCase()).filter(Boolean);
    if (domains.length === 0) fail(400, 'name at least one email domain');
    organisationOf(state).saml = {
      enabled: body.enabled !== false, entity_id: str(body.entity_id) || 'https://idp.holtaske.studio/metadata',
      sso_url: str(body.sso_url) || 'https://idp.holtaske.studio/sso', domains, verified_domains: [],
      jit: Boolean(body.jit), sso_only: Boolean(body.sso_only), email_attribute: str(body.email_attribute) || 'email',
    };
    return samlAnswer(state);
  }),
  route('DELETE', /^\/organisation\/saml$/, ({ state, body }) => {
    changeSaml(body);
    organisationOf(state).saml = null;
    return samlAnswer(state);
  }),
  route('POST', /^\/organisation\/saml\/verify$/, ({ state }) => {
    need('organisation', 'only your organisation’s administrator can change this');
    const saml = organisationOf(state).saml ?? fail(400, 'set up your identity provider first');
    saml.verified_domains = [...(saml.domains as string[])];
    return samlAnswer(state);
  }),
];
