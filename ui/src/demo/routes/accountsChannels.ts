// Connected accounts and messaging channels of the demo assistant.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { qrSvg } from '../../qr/svg';
import { primaryChannelOf } from './assistantSettings';
import { family } from './failures';
import { findOr404, hoursFromNow, newId, nowSeconds, route, stateFor, str, trimmed, type Body, type Route } from './kit';

type Account = Record<string, unknown> & { id: string; provider: string; label: string; status: string };
type SetupField = { label: string; secret: boolean; help: string; set: boolean; value?: string };
type Channel = Record<string, unknown> & { name: string; title: string; configured: boolean; owner: unknown; setup: Record<string, SetupField> };

const account = (id: string, provider: string, label: string, email: string, status: string, capabilities: string[], extra: Body = {}): Account => ({
  id, provider, label, email, context_id: null, scopes: [], status, capabilities, created_at: hoursFromNow(-24 * 60),
  last_ok: status === 'active' ? hoursFromNow(-1) : hoursFromNow(-30), last_error: status === 'active' ? null : 'The sign-in expired.',
  last_sync: hoursFromNow(-1), items_synced: 1840, catching_up: false, files_sync: capabilities.includes('files'), details: {}, ...extra,
});

const field = (label: string, secret: boolean, help: string, value = ''): SetupField =>
  secret ? { label, secret, help, set: value !== '' } : { label, secret, help, set: value !== '', value };

const channel = (name: string, title: string, configured: boolean, setup: Record<string, SetupField>, owner: unknown = null): Channel => ({
  name, title, configured, owner, last_error: null, last_activity: configured ? hoursFromNow(-2) : null, mode: 'direct',
  link: null, can_send: configured && (owner !== null || name === 'email'), setup,
});

const PAIRING_LETTERS = 'abcdefghjkmnpqrs';
const PAIRING_REST = 'abcdefghjkmnpqrstuvwxyz23456789';
const pick = (from: string) => from[Math.floor(Math.random() * from.length)];
export const newPairingCode = () => pick(PAIRING_LETTERS) + Array.from({ length: 7 }, () => pick(PAIRING_REST)).join('');

export const accountsOf = stateFor(() => ({
  accounts: [
    account('acc_google', 'google', 'Studio Google', 'maren@holtaske.studio', 'active', ['email', 'calendar', 'files']),
    account('acc_outlook', 'microsoft', 'Harbour Trust Outlook', 'maren.holt@harbourtrust.example', 'needs_reconnect', ['email', 'calendar'], { context_id: 'ctx_board' }),
  ] as Account[],
  pairingCode: 'hq7e4mzk',
  whatsapp: { state: 'idle', polls: 0 },
  channels: [
    { ...channel('whatsapp', 'WhatsApp', false, {
      token: field('Access token', true, 'From Meta Business Manager'), phone_number_id: field('Phone number id', false, 'From Meta Business Manager'),
      read_chats: field('Read my other chats', false, ''), read_groups: field('Include groups', false, ''),
    }), mode: 'linked', link_mode: null },
    channel('telegram', 'Telegram', false, { bot_token: field('Bot token', true, 'From @BotFather') }),
    channel('slack', 'Slack', false, { bot_token: field('Bot token', true, 'Starts with xoxb-'), channel: field('Channel', false, 'Where the assistant posts') }),
    channel('imessage', 'iMessage', false, {}),
    { ...channel('sms', 'Text messages', true, { number: field('Phone number', false, 'The Twilio number texts come from', '+4721000001') }),
      number: '+4721000001', other_messages: [
        { body: 'Maren wants to chat with you. Reply to chat as a guest: 482 913', from: '+4790000000', ts: hoursFromNow(-0.5) },
        { body: 'Your WhatsApp Business code: 318-204. Don’t share this code.', from: 'WhatsApp', ts: hoursFromNow(-0.2) },
      ] },
    channel('email', 'Email', true, { to: field('Send to', false, 'Where the assistant writes to you', 'maren@holtaske.studio') }),
  ] as Channel[],
}));

const PRESETS = Object.fromEntries(([
  ['gmail', 'imap.gmail.com', 'smtp.gmail.com', 'Use an app password.'],
  ['outlook', 'outlook.office365.com', 'smtp.office365.com', ''],
  ['icloud', 'imap.mail.me.com', 'smtp.mail.me.com', 'Use an app-specific password.'],
  ['yahoo', 'imap.mail.yahoo.com', 'smtp.mail.yahoo.com', 'Use an app password.'],
  ['fastmail', 'imap.fastmail.com', 'smtp.fastmail.com', ''],
  ['zoho', 'imap.zoho.eu', 'smtp.zoho.eu', ''],
] as const).map(([name, imap, smtp, note]) => [name, { imap_host: imap, imap_port: 993, imap_security: 'ssl', smtp_host: smtp, smtp_port: 587, smtp_security: 'starttls', note }]));

function connect(body: Body): Account {
  const provider = str(body.provider);
  const credentials = (body.credentials ?? {}) as Body;
  if (provider === 'imap') {
    if (str(credentials.password) === 'wrong' || !str(credentials.password)) {
      fail(400, 'could not connect: the mailbox refused that password. If the provider asks for an app password, create a fresh one.');
    }
    return account(newId('acc_'), 'imap', str(body.label) || str(credentials.username), str(credentials.from_address) || str(credentials.username), 'active', ['email']);
  }
  if (provider === 'slack') {
    if (!str(credentials.user_token).startsWith('xoxp-')) fail(400, 'could not connect: Slack didn’t accept that token. It should start with xoxp-.');
    return account(newId('acc_'), 'slack', str(body.label) || 'Slack', '', 'active', ['chat']);
  }
  return fail(400, `could not connect: ${provider} accounts are connected with sign-in, not credentials`);
}

const accountRoutes: Route[] = [
  route('GET', /^accounts$/, ({ state }) => accountsOf(state).accounts),
  route('GET', /^accounts\/presets$/, () => ({ imap: PRESETS })),
  route('GET', /^accounts\/revocations$/, () => fail(404, 'Not Found')),
  route('POST', /^accounts$/, ({ state, body }) => {
    const acc = { ...connect(body), context_id: body.context_id ?? null };
    accountsOf(state).accounts.push(acc);
    return acc;
  }),
  route('PATCH', /^accounts\/([^/]+)$/, ({ state, params: [id], body }) => {
    const acc = findOr404(accountsOf(state).accounts, id, 'no such account');
    for (const key of ['label', 'context_id', 'status', 'files_sync']) if (key in body) acc[key] = body[key];
    if (str((body.credentials as Body | undefined)?.password)) Object.assign(acc, { status: 'active', last_error: null, last_ok: nowSeconds() });
    return acc;
  }),
  route('DELETE', /^accounts\/([^/]+)$/, ({ state, params: [id] }) => {
    const list = accountsOf(state);
    const acc = findOr404(list.accounts, id, 'no such account');
    list.accounts = list.accounts.filter((a) => a.id !== id);
    const canRevoke = acc.provider !== 'imap';
    return { removed: true, revoked: canRevoke, retrying: false, can_revoke: canRevoke,
      ...(canRevoke ? {} : { why: 'Mailboxes connected with a password keep no access to end: change the password if you like.', self_service: true }) };
  }),
  route('POST', /^accounts\/([^/]+)\/test$/, ({ state, params: [id] }) => {
    const acc = findOr404(accountsOf(state).accounts, id, 'no such account');
    if (acc.status !== 'active') return { ok: false, error: 'The sign-in expired: reconnect the account.', account: acc };
    return { ok: true, email: acc.email, team: acc.provider === 'slack' ? 'Holt & Aske' : null, inbox_messages: 1840, account: acc };
  }),
  route('POST', /^accounts\/([^/]+)\/sync$/, ({ state, params: [id] }) => {
    const acc = findOr404(accountsOf(state).accounts, id, 'no such account');
    if (acc.status === 'needs_reconnect' || acc.status === 'disabled') return { ok: false, error: 'The sign-in expired: reconnect the account.', account: acc };
    Object.assign(acc, { status: 'active', last_error: null, last_sync: nowSeconds() });
    return { ok: true, new_items: 3, account: acc };
  }),
  route('GET', /^accounts\/([^/]+)\/files$/, ({ state, params: [id] }) => {
    const acc = findOr404(accountsOf(state).accounts, id, 'no such account');
    const supports = (acc.capabilities as string[]).includes('files');
    return { indexing: false, supports_files: supports, files: supports ? [
      { id: 'gf_1', remote_id: 'gf_1', title: 'Fjordlys lobby floor plan.pdf', mime: 'application/pdf', ingested_at: hoursFromNow(-48), chunks: 12, url: 'https://drive.example/gf_1' },
      { id: 'gf_2', remote_id: 'gf_2', title: 'Studio budget 2026.xlsx', mime: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', ingested_at: hoursFromNow(-72), chunks: 4, url: 'https://drive.example/gf_2' },
    ] : [] };
  }),
];

const TELEGRAM_TOKEN = /^\d{6,12}:[A-Za-z0-9_-]{20,}$/;
const PHONE = /^\+?[\d\s()-]+$/;

const SWITCHES = ['read_chats', 'read_groups'];

function configure(ch: Channel, body: Body, pairingCode: string): Channel {
  if (ch.name === 'whatsapp' && typeof body.mode === 'string') ch.mode = body.mode;
  if (ch.name !== 'whatsapp') {
    const unknown = Object.keys(body).filter((k) => !(k in ch.setup));
    if (unknown.length) fail(400, `unknown fields: ${unknown.join(', ')}`);
  }
  if (ch.name === 'email' && 'to' in body && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(trimmed(body.to))) fail(400, 'enter a valid email address');
  if (ch.name === 'telegram' && 'bot_token' in body && !TELEGRAM_TOKEN.test(trimmed(body.bot_token))) {
    ch.last_error = 'Telegram didn’t accept that bot token: copy it again from @BotFather.';
    return ch;
  }
  for (const [key, value] of Object.entries(body)) {
    const f = ch.setup[key];
    if (f) ch.setup[key] = { ...f, set: trimmed(value) !== '', ...(f.secret ? {} : { value: trimmed(value) }) };
  }
  const needed = Object.entries(ch.setup).filter(([key]) => !SWITCHES.includes(key)).map(([, f]) => f);
  if (ch.name === 'whatsapp') {
    if (ch.mode === 'cloud') ch.configured = needed.every((f) => f.set);
  } else Object.assign(ch, { configured: needed.every((f) => f.set) });
  ch.last_error = null;
  if (ch.name === 'telegram' && ch.configured) Object.assign(ch, { bot: 'juniper_vorn_bot', link: `https://t.me/juniper_vorn_bot?start=${pairingCode}` });
  return ch;
}

function channelOr404(state: DemoState, name: string): Channel {
  return accountsOf(state).channels.find((c) => c.name === name) ?? fail(404, `no channel ${name}`);
}

function whatsappStep(state: DemoState) {
  const wa = accountsOf(state).whatsapp;
  if (wa.state !== 'idle' && wa.state !== 'paired') {
    wa.polls += 1;
    wa.state = wa.polls >= 10 ? 'paired' : wa.polls >= 7 ? 'open' : wa.polls >= 1 ? 'qr' : 'connecting';
  }
  const me = wa.state === 'open' || wa.state === 'paired' ? { id: '4791234567:12@s.whatsapp.net', name: 'Maren Holt' } : null;
  const ch = channelOr404(state, 'whatsapp');
  ch.link = { state: wa.state };
  if (wa.state === 'open') ch.configured = true;
  if (wa.state === 'paired' && ch.owner === null) {
    // Pairing uses the code up, as the service does: the next phone gets a fresh one.
    Object.assign(ch, { owner: { id: '4791234567@s.whatsapp.net', name: 'Maren Holt', paired_at: nowSeconds() }, configured: true, last_activity: nowSeconds() });
    accountsOf(state).pairingCode = newPairingCode();
  }
  return {
    state: wa.state, qr: wa.state === 'qr' ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(qrSvg(`vorn-demo-link:${wa.polls}`))}` : null,
    me, pairingCode: null, paired: wa.state === 'paired', pairing_code: accountsOf(state).pairingCode,
  };
}

const channelRoutes: Route[] = [
  route('GET', /^channels$/, ({ state }) => ({
    pairing_code: accountsOf(state).pairingCode, primary: primaryChannelOf(state),
    providers: { twilio: true, resend: true, whatsapp_bridge: true }, channels: accountsOf(state).channels,
  })),
  route('POST', /^channels\/pairing-code\/rotate$/, ({ state }) => ({ pairing_code: (accountsOf(state).pairingCode = newPairingCode()) })),
  route('POST', /^channels\/whatsapp\/link$/, ({ state, body }) => {
    Object.assign(accountsOf(state).whatsapp, { state: 'connecting', polls: 0 });
    channelOr404(state, 'whatsapp').link_mode = body.link_mode === 'dedicated' ? 'dedicated' : 'own';
    return { state: 'connecting' };
  }),
  route('GET', /^channels\/whatsapp\/link$/, ({ state }) => whatsappStep(state)),
  route('DELETE', /^channels\/whatsapp\/link$/, ({ state }) => {
    Object.assign(accountsOf(state).whatsapp, { state: 'idle', polls: 0 });
    channelOr404(state, 'whatsapp').link = null;
    return { state: 'idle' };
  }),
  route('POST', /^channels\/whatsapp\/pair-code$/, ({ body }) => {
    const phone = trimmed(body.phone);
    if (!PHONE.test(phone) || phone.replace(/\D/g, '').length < 7) fail(400, 'could not get a linking code: enter the number with its country code');
    const part = () => Array.from({ length: 4 }, () => pick('ABCDEFGHJKLMNPQRSTUVWXYZ23456789')).join('');
    return { state: 'connecting', pairingCode: `${part()}-${part()}` };
  }),
  ...['POST', 'PUT'].map((method) => route(method, /^channels\/([^/]+)\/config$/, ({ state, params: [name], body }) =>
    configure(channelOr404(state, name), body, accountsOf(state).pairingCode))),
  route('POST', /^channels\/([^/]+)\/unpair$/, ({ state, params: [name] }) => {
    const ch = channelOr404(state, name);
    const unpaired = ch.owner !== null;
    ch.owner = null;
    return { unpaired };
  }),
  route('POST', /^channels\/([^/]+)\/test$/, ({ state, params: [name] }) => {
    const ch = channelOr404(state, name);
    if (!ch.configured) fail(400, `${ch.title} is not set up yet`);
    if (ch.owner === null && ch.name !== 'email') return { ok: false, error: 'Nobody is paired on this channel yet. Send the code first.' };
    return { ok: true };
  }),
];

export const accountsAndChannelsRoutes: Route[] = [...family('accounts', accountRoutes), ...family('channels', channelRoutes)];
