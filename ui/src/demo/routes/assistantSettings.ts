// The assistant's own settings: name and replies, picture, cloud computer, support access, calls.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { readKept, writeKept } from '../flags';
import { family } from './failures';
import { clamp, hoursFromNow, newId, nowSeconds, route, stateFor, str, type Body, type Route } from './kit';

const NAME = /^[A-Za-z][A-Za-z0-9 .'’-]{0,31}$/;
const NAME_RULE = 'The assistant’s name should start with a letter: up to 32 letters, numbers, spaces, hyphens or apostrophes';
const PICTURE = /\.(png|jpe?g|gif|webp|heic)$/i;

type Kept = { config: Body; avatar: Record<string, unknown> };

const settingsOf = stateFor(() => withKept({
  config: {
    agent_name: 'Juniper', voice_replies: 'mirror', browser_enabled: false, computer_enabled: false, browser_available: false,
    approval_required: ['email_send', 'calendar_create', 'doc_share', 'file_send'], primary_channel: 'app',
    principal_timezone: 'Europe/Oslo', language: 'en',
  } as Body,
  avatar: { style: 'initials', color: 'plum', shape: 'rounded', v: 1, has_image: false },
  support: { mode: 'ask', grants: [] as Array<{ id: string; expires_at: number }>,
    log: [{ ts: hoursFromNow(-24 * 9), refused: true, what: 'Support asked to read the settings' }] },
  calls: {
    assistant_number: '+4721000000', assistant_number_display: '+47 21 00 00 00', your_number: null as string | null,
    your_number_display: null as string | null, verified: false, pending_number: null, enabled: false, outbound: false,
    pin_set: false, pin_locked: false, ready: true, missing: ['your_number'], last_error: null,
  },
}));

// The configuration and the look outlive a reload of the demo window (see flags.ts).
function withKept<T extends Kept>(seed: T): T {
  const kept = readKept<Kept>('assistant');
  if (kept) {
    Object.assign(seed.config, kept.config);
    Object.assign(seed.avatar, kept.avatar);
  }
  return seed;
}

function keep<T>(state: DemoState, answer: T): T {
  const { config, avatar } = settingsOf(state);
  writeKept('assistant', { config, avatar });
  return answer;
}

function patchConfig(config: Body, body: Body): Body {
  if ('agent_name' in body) {
    const name = str(body.agent_name).trim().replace(/\s+/g, ' ');
    if (!NAME.test(name)) fail(400, NAME_RULE);
    body = { ...body, agent_name: name };
  }
  if (body.browser_enabled === true && !config.browser_available) fail(409, 'this server can’t run the browser safely yet');
  return Object.assign(config, body);
}

/** Where proactive messages go, as the channels record reports it. */
export const primaryChannelOf = (state: DemoState) => str(settingsOf(state).config.primary_channel) || 'app';

const avatarAnswer = (a: ReturnType<typeof settingsOf>['avatar']) => ({ style: a.style, color: a.color, shape: a.shape, v: a.v });

/** The person's record with the assistant's name and look as its settings hold them now, as the service answers it. */
export function withAssistantLook<T extends { agents: Array<{ name: string; avatar: unknown }> }>(me: T, state: DemoState): T {
  const { config, avatar } = settingsOf(state);
  const [first, ...rest] = me.agents;
  if (!first) return me;
  return { ...me, agents: [{ ...first, name: str(config.agent_name) || first.name, avatar: avatarAnswer(avatar) }, ...rest] };
}

function setCallsNumber(calls: ReturnType<typeof settingsOf>['calls'], raw: string): void {
  const number = raw.replace(/[\s()-]/g, '');
  if (!/^\+\d{8,15}$/.test(number)) fail(400, 'enter the number in international format, for example +47 912 34 567');
  Object.assign(calls, { your_number: number, your_number_display: raw.trim(), verified: true, enabled: true, missing: [], ready: true });
}

const callRoutes: Route[] = [
  route('GET', /^\/agents\/([^/]+)\/calls$/, ({ state }) => settingsOf(state).calls),
  route('PUT', /^\/agents\/([^/]+)\/calls$/, ({ state, body }) => {
    const calls = settingsOf(state).calls;
    if ('number' in body) setCallsNumber(calls, str(body.number));
    if ('pin' in body) {
      const pin = str(body.pin);
      if (pin !== '' && !/^\d{6,10}$/.test(pin)) fail(400, 'the call PIN is 6 to 10 digits');
      calls.pin_set = pin !== '';
    }
    if (typeof body.outbound === 'boolean') calls.outbound = body.outbound;
    if (typeof body.enabled === 'boolean' && calls.verified) calls.enabled = body.enabled;
    return calls;
  }),
  route('POST', /^\/agents\/([^/]+)\/calls\/test$/, ({ state }) => {
    const calls = settingsOf(state).calls;
    if (!calls.enabled || !calls.your_number) fail(400, 'calls are off');
    return { calling: calls.your_number!.slice(-4) };
  }),
];

export const assistantSettingsRoutes: Route[] = [
  route('GET', /^config$/, ({ state }) => settingsOf(state).config),
  route('PATCH', /^config$/, ({ state, body }) => keep(state, patchConfig(settingsOf(state).config, body))),
];

export const assistantPortalRoutes: Route[] = [
  route('PUT', /^\/agents\/([^/]+)\/avatar$/, ({ state, body }) => {
    const a = settingsOf(state).avatar;
    if (body.style === 'image' && !a.has_image) fail(400, 'upload a picture first');
    Object.assign(a, { style: str(body.style) || a.style, color: str(body.color) || a.color, shape: str(body.shape) || a.shape, v: a.v + 1 });
    return keep(state, avatarAnswer(a));
  }),
  route('DELETE', /^\/agents\/([^/]+)\/avatar$/, ({ state }) => {
    const a = settingsOf(state).avatar;
    Object.assign(a, { style: 'initials', v: a.v + 1 });
    return keep(state, avatarAnswer(a));
  }),
  route('POST', /^\/agents\/([^/]+)\/avatar\/image$/, ({ state, body }) => {
    const names = Array.isArray(body.names) ? body.names.map(String) : [];
    if (names.length !== 1 || !PICTURE.test(names[0])) fail(400, 'that file isn’t a picture Vorn can read');
    const a = settingsOf(state).avatar;
    Object.assign(a, { style: 'image', has_image: true, v: a.v + 1 });
    return keep(state, avatarAnswer(a));
  }),
  route('GET', /^\/agents\/([^/]+)\/computer$/, () => ({
    available: false, why_not: 'Cloud computers aren’t part of the demo.', state: 'none', saved: false, started_at: null, last_saved: null, error: null,
  })),
  route('POST', /^\/agents\/([^/]+)\/computer\/reset$/, () => ({
    available: false, why_not: 'Cloud computers aren’t part of the demo.', state: 'none', saved: false, started_at: null, last_saved: null, error: null,
  })),
  route('GET', /^\/agents\/([^/]+)\/support$/, ({ state }) => {
    const s = settingsOf(state).support;
    const active = s.grants.find((g) => g.expires_at > nowSeconds()) ?? null;
    return { mode: s.mode, grants: s.grants, active, log: s.log };
  }),
  route('POST', /^\/agents\/([^/]+)\/support$/, ({ state, body }) => {
    const hours = clamp(Math.round(Number(body.hours ?? 24)) || 24, 1, 336);
    const grant = { id: newId('sg_'), expires_at: nowSeconds() + hours * 3600 };
    settingsOf(state).support.grants.push(grant);
    return grant;
  }),
  route('DELETE', /^\/agents\/([^/]+)\/support$/, ({ state }) => {
    const s = settingsOf(state).support;
    const live = s.grants.filter((g) => g.expires_at > nowSeconds()).length;
    s.grants = [];
    return { revoked: live > 0 ? 1 : 0 };
  }),
  ...family('calls', callRoutes),
];

