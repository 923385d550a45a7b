import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { call, failure, FIXED_NOW, pageGlobals, px } from './demoTest';

pageGlobals();
const { resetFakeService } = await import('../fakeService');
const { failFamily, clearFamilyFailures } = await import('./failures');

beforeEach(() => {
  vi.useFakeTimers({ now: FIXED_NOW });
  resetFakeService();
});
afterEach(() => {
  clearFamilyFailures();
  vi.useRealTimers();
});

describe('demo service rules', () => {
  it.each([
    ['unknown route', 'GET', px('nothing-here'), undefined, 404, 'That isn’t part of the demo'],
    ['another assistant', 'GET', '/agents/ag_other/proxy/status', undefined, 403, 'You do not have access to this assistant.'],
    ['refused path encoding', 'GET', '/agents/ag%20demo/proxy/status', undefined, 403, 'not an address the app may call'],
    ['dots in a query', 'GET', px('documents?q=a..b'), undefined, 403, 'not an address the app may call'],
    ['messages under the proxy', 'GET', px('messages'), undefined, 403, 'not an address the app may call'],
    ['to-do without a title', 'POST', px('todos'), { title: ' ' }, 400, 'a to-do needs a title'],
    ['to-do status', 'PATCH', px('todos/td_1'), { status: 'maybe' }, 400, 'status must be open, done or dropped'],
    ['lift minutes', 'PATCH', px('commitments/cm_1'), { lift_minutes: 481 }, 400, 'lift_minutes must be 1 to 480, or null'],
    ['unknown promise', 'PATCH', px('commitments/cm_x'), { status: 'done' }, 404, 'No such commitment'],
    ['work without instructions', 'POST', px('work'), { title: 'x' }, 400, 'give a title and the instructions'],
    ['goal without title', 'POST', px('goals'), {}, 400, 'give the goal a title'],
    ['step without title', 'POST', px('goals/gl_1/steps'), {}, 400, 'give the step a title'],
    ['idea reminder without when', 'POST', px('ideas/idea_1/accept'), { as: 'reminder' }, 400, 'say when to be reminded'],
    ['assistant name', 'PATCH', px('config'), { agent_name: '9 lives' }, 400, 'The assistant’s name should start with a letter: up to 32 letters, numbers, spaces, hyphens or apostrophes'],
    ['browser not available', 'PATCH', px('config'), { browser_enabled: true }, 409, 'this server can’t run the browser safely yet'],
    ['walled business', 'DELETE', px('contexts/ctx_board'), undefined, 409, 'it’s walled off: turn the wall off first, so its email, files and memories come into view on purpose'],
    ['unknown business in focus', 'PUT', px('focus'), { context_id: 'ctx_none' }, 400, 'there’s no such context'],
    ['slack token', 'POST', px('accounts'), { provider: 'slack', credentials: { user_token: 'xoxb-1' } }, 400, 'could not connect: Slack didn’t accept that token. It should start with xoxp-.'],
    ['google by credentials', 'POST', px('accounts'), { provider: 'google', credentials: {} }, 400, 'could not connect: google accounts are connected with sign-in, not credentials'],
    ['unknown channel', 'POST', px('channels/pigeon/config'), {}, 404, 'no channel pigeon'],
    ['unknown channel fields', 'POST', px('channels/slack/config'), { colour: 'red', size: 2 }, 400, 'unknown fields: colour, size'],
    ['channel email address', 'POST', px('channels/email/config'), { to: 'not-an-address' }, 400, 'enter a valid email address'],
    ['channel test before set-up', 'POST', px('channels/telegram/test'), undefined, 400, 'Telegram is not set up yet'],
    ['whatsapp number', 'POST', px('channels/whatsapp/pair-code'), { phone: '12-34' }, 400, 'could not get a linking code: enter the number with its country code'],
    ['calls number', 'PUT', '/agents/ag_demo/calls', { number: '0047 12' }, 400, 'enter the number in international format, for example +47 912 34 567'],
    ['calls PIN', 'PUT', '/agents/ag_demo/calls', { pin: '12ab' }, 400, 'the call PIN is 6 to 10 digits'],
    ['calls test while off', 'POST', '/agents/ag_demo/calls/test', undefined, 400, 'calls are off'],
    ['avatar image first', 'PUT', '/agents/ag_demo/avatar', { style: 'image' }, 400, 'upload a picture first'],
    ['two-step setup password', 'POST', '/2fa/setup', { password: 'nope' }, 400, 'your password isn’t right'],
    ['own role', 'PATCH', '/people/u_demo', { role: 'auditor' }, 403, 'you can’t change your own role'],
    ['role name', 'POST', '/people', { email: 'a@holtaske.studio', role: 'owner' }, 400, 'role must be one of: principal, auditor, people_admin, tenant_admin'],
    ['support access', 'PATCH', '/organisation', { support_access: 'always' }, 400, 'support_access is ‘open’ or ‘ask’'],
    ['saml verify first', 'POST', '/organisation/saml/verify', undefined, 400, 'set up your identity provider first'],
    ['saml password', 'PUT', '/organisation/saml', { domains: ['x.example'] }, 400, 'enter your password (or a current authenticator code) to change single sign-on'],
    ['comment body', 'POST', px('docs/doc_2/comments'), { body: '' }, 400, 'write the comment first'],
    ['doc files', 'PATCH', px('docs/doc_2'), { files: ['nowhere.txt'] }, 400, "nowhere.txt isn't a file in your workspace"],
    ['page not on a schedule', 'POST', px('pages/pg_suppliers/refresh'), undefined, 409, 'this page isn’t kept current on a schedule: ask your assistant to update it'],
    ['unknown page', 'GET', px('pages/pg_none'), undefined, 404, 'Not Found'],
    ['project name', 'POST', px('projects'), { name: '' }, 400, 'give the project a name'],
    ['duplicate project', 'POST', px('projects'), { name: 'Fjordlys' }, 400, "there's already something called Fjordlys here"],
    ['rule without senders', 'POST', px('rules'), { project: 'fjordlys', then: 'file it' }, 400, 'say who the email is from: an address, or the people on the project'],
    ['code model', 'PATCH', '/code/cp_3fa81c02d9', { model: 'gpt' }, 400, 'the model is builtin or ollama'],
    ['publish while asleep', 'POST', '/code/cp_7be0a4915c/publish', {}, 409, 'start the box first: its files are in it'],
    ['publish outside', 'POST', '/code/cp_3fa81c02d9/publish', { folder: '../etc' }, 400, 'the folder must be inside the project'],
    ['publish missing folder', 'POST', '/code/cp_3fa81c02d9/publish', { folder: 'build' }, 400, "there's no folder build in the project"],
    ['ollama key', 'PUT', '/code-keys/ollama', { key: 'short' }, 400, "that doesn't look like an Ollama API key"],
    ['app link days', 'POST', '/apps/app_moodboard/links', { days: 3 }, 400, 'a link works for 1, 7, 30 or 90 days'],
    ['app invite address', 'POST', '/apps/app_moodboard/invites', { email: 'nobody' }, 400, 'that doesn’t look like an email address'],
    ['unknown grant', 'DELETE', '/apps/app_moodboard/access/gr_x', undefined, 404, 'no such invite or link'],
  ])('%s', async (_name, method, path, body, status, message) => {
    expect(await failure(method, path, body)).toMatchObject({ status, message });
  });

  it('an approval is decided once', async () => {
    expect(await call('POST', px('approvals/apr_1'), { decision: 'approve' })).toEqual({ id: 'apr_1', status: 'executed', result: 'sent' });
    expect(await failure('POST', px('approvals/apr_1'), { decision: 'reject' })).toMatchObject({ status: 409, message: 'already executed' });
    expect(await failure('POST', px('approvals/apr_x'), { decision: 'reject' })).toMatchObject({ status: 404, message: 'no such approval' });
  });

  it('a project folder path outside the project is refused by the service, not only the gate', async () => {
    expect(await failure('POST', '/code/cp_3fa81c02d9/publish', { folder: '/etc' })).toMatchObject({ status: 400, message: 'the folder must be inside the project' });
  });

  it.each([
    ['accounts', px('accounts'), 500, 'Internal Server Error'],
    ['channels', px('channels'), 500, 'Internal Server Error'],
    ['calls', '/agents/ag_demo/calls', 500, 'Internal Server Error'],
    ['apps', '/apps', 503, 'no answer'],
    ['pages', px('pages'), 503, 'no answer'],
  ] as const)('the %s family can be made to fail as a whole', async (family, path, status, message) => {
    await call('GET', path);
    failFamily(family);
    expect(await failure('GET', path)).toMatchObject({ status, message });
  });
});

describe('conversations', () => {
  it('a choice checks the quantity, answers once and the reply follows', async () => {
    const choice = (quantity: number) => ({ text: '', channel: 'web', choice: { id: 'ch_chairs', option: 'opt_oak', quantity } });
    expect(await failure('POST', px('chat'), choice(11))).toMatchObject({ status: 400, message: 'quantity should be 1 to 10' });
    const reply = await call('POST', px('chat'), choice(2), 5000);
    expect(reply).toMatchObject({ queued: false, stopped: false });
    const transcript = (await call('GET', px('transcript?limit=80'))) as Array<{ text: string; choices: { status: string } | null }>;
    expect(transcript.some((m) => m.text === '2 × Fjell lounge chair, oiled oak')).toBe(true);
    expect(transcript.find((m) => m.choices)?.choices?.status).toBe('answered');
    expect(await failure('POST', px('chat'), choice(1))).toMatchObject({ status: 409, message: 'you’ve already answered these' });
  });

  it('a stop ends the reply as stopped, and the live bus hears the steps', async () => {
    const { subscribeLiveBus } = await import('../liveBus');
    const kinds: string[] = [];
    const off = subscribeLiveBus((e) => kinds.push(String(e.kind)));
    const { fakeService } = await import('../fakeService');
    const reply = fakeService('POST', px('chat'), { text: 'Please research lighting suppliers', channel: 'web' });
    await vi.advanceTimersByTimeAsync(1300);
    await call('POST', px('chat/stop'), {});
    await vi.advanceTimersByTimeAsync(2000);
    expect(await reply).toMatchObject({ text: 'Stopped.', stopped: true });
    expect(kinds).toEqual(['agent.working', 'agent.tools', 'agent.working', 'agent.working']);
    off();
  });
});

describe('documents, pages and sharing', () => {
  it('an old base version conflicts and carries the current document', async () => {
    const doc = (await call('GET', px('docs/doc_2'))) as { version: number; content: unknown };
    await call('PUT', px('docs/doc_2'), { content: doc.content, title: 'Handbook', base_version: doc.version });
    const error = await failure('PUT', px('docs/doc_2'), { content: doc.content, title: 'Again', base_version: doc.version });
    expect(error).toMatchObject({ status: 409, message: 'the doc changed since you opened it' });
    expect(error.data.current).toMatchObject({ id: 'doc_2', version: doc.version + 1, title: 'Handbook' });
  });

  it('an untrusted document is shared only after it is marked as read', async () => {
    expect(await failure('POST', px('docs/doc_1/shares'), { access: 'link' })).toMatchObject({ status: 409, message: 'read the doc and mark it as read before you share it' });
    const doc = (await call('GET', px('docs/doc_1'))) as { version: number };
    await call('PATCH', px('docs/doc_1'), { approve: true, version: doc.version });
    const share = (await call('POST', px('docs/doc_1/shares'), { access: 'people', people: ['ines@fjordlys.example'], days: 400, cap_usd: 90 })) as Record<string, unknown>;
    expect(share).toMatchObject({ access: 'people', role: 'view', cap_usd: 20 });
    expect(Math.round((Number(share.expires_at) - Number(share.created_at)) / 86400)).toBe(90);
    expect(String(share.id)).toHaveLength(24);
    const replaced = (await call('POST', px(`docs/doc_1/shares/${share.id}/replace`))) as Record<string, unknown>;
    expect(replaced).toMatchObject({ replaced: share.id });
    expect(replaced.id).not.toBe(share.id);
  });

  it('accepting a suggestion changes the text once', async () => {
    const doc = (await call('GET', px('docs/doc_1'))) as { suggestions: Array<{ id: string }> };
    const sid = doc.suggestions[0].id;
    const accepted = (await call('POST', px(`docs/doc_1/suggestions/${sid}/accept`))) as { doc: { content: unknown } };
    expect(JSON.stringify(accepted.doc.content)).toContain('Seating for forty-five');
    expect(await failure('POST', px(`docs/doc_1/suggestions/${sid}/reject`))).toMatchObject({ status: 409, message: 'that suggestion was already decided' });
  });

  it('a page from untrusted material is not shared publicly nor widened until checked', async () => {
    const refusal = 'this page was made from emails or web pages: the principal checks it first (I’ve checked it, on the page), then it can be shared';
    expect(await failure('POST', px('pages/pg_suppliers/shares'), { access: 'public' })).toMatchObject({ status: 409, message: refusal });
    expect(await failure('POST', px('pages/pg_suppliers/shares'), { access: 'people', people: [] })).toMatchObject({ status: 409 });
    const share = (await call('POST', px('pages/pg_suppliers/shares'), { access: 'people', people: ['ines@fjordlys.example'] })) as { id: string };
    expect(await failure('PATCH', px(`pages/pg_suppliers/shares/${share.id}`), { access: 'link' })).toMatchObject({ status: 409, message: refusal });
    const page = (await call('GET', px('pages/pg_suppliers'))) as { version: number };
    expect(await failure('PATCH', px('pages/pg_suppliers'), { version: page.version - 1 })).toMatchObject({ status: 409 });
    await call('PATCH', px('pages/pg_suppliers'), { version: page.version });
    const widened = await call('PATCH', px(`pages/pg_suppliers/shares/${share.id}`), { access: 'public' });
    expect(widened).toMatchObject({ access: 'public', expires_at: null });
  });
});

describe('hosted apps and channels', () => {
  it('an app address must be a label, once', async () => {
    const upload = (label: string) => ({ name: 'Site', label, visibility: 'public', spa: 'on', names: ['site.zip'] });
    expect(await failure('POST', '/apps', upload('My App'))).toMatchObject({ status: 400, message: '“My App” can’t be an app’s address: use letters, numbers and dashes' });
    expect(await call('POST', '/apps', upload('my-app'))).toMatchObject({ label: 'my-app', spa: true, url: 'https://my-app.apps.vorn.molvari.tech' });
    expect(await failure('POST', '/apps', upload('my-app'))).toMatchObject({ status: 409, message: 'my-app.apps.vorn.molvari.tech is taken: choose another name' });
    expect(await failure('POST', '/apps', { ...upload('other'), names: ['site.tar'] })).toMatchObject({ status: 400, message: 'that isn’t a valid zip file' });
  });

  it('an invite is sent once unless resent', async () => {
    const first = await call('POST', '/apps/app_moodboard/invites', { email: 'ines@fjordlys.example' });
    expect(first).toMatchObject({ kind: 'invite', emailed: true });
    expect(await call('POST', '/apps/app_moodboard/invites', { email: 'ines@fjordlys.example' })).toMatchObject({ emailed: false, already: true });
    expect(await call('POST', '/apps/app_moodboard/invites', { email: 'ines@fjordlys.example', resend: true })).toMatchObject({ emailed: true });
  });

  it('WhatsApp linking goes connecting, QR, open, paired', async () => {
    await call('POST', px('channels/whatsapp/link'), { link_mode: 'qr' });
    const states: string[] = [];
    for (let poll = 1; poll <= 10; poll++) states.push(((await call('GET', px('channels/whatsapp/link'))) as { state: string }).state);
    expect(states).toEqual(['qr', 'qr', 'qr', 'qr', 'qr', 'qr', 'open', 'open', 'open', 'paired']);
  });

  it('a telegram token that is not one is kept out with a last error; the pairing code has its alphabet', async () => {
    const ch = (await call('POST', px('channels/telegram/config'), { bot_token: 'abc' })) as { configured: boolean; last_error: string };
    expect(ch.configured).toBe(false);
    expect(ch.last_error).toBeTruthy();
    const ok = (await call('POST', px('channels/telegram/config'), { bot_token: '123456789:AAbbCCddEEffGGhhIIjjKK_-' })) as { configured: boolean };
    expect(ok.configured).toBe(true);
    expect(await call('POST', px('channels/telegram/test'))).toEqual({ ok: false, error: 'Nobody is paired on this channel yet. Send the code first.' });
    const { pairing_code } = (await call('POST', px('channels/pairing-code/rotate'))) as { pairing_code: string };
    expect(pairing_code).toMatch(/^[abcdefghjkmnpqrs][a-hjkmnp-z2-9]{7}$/);
  });
});

describe('work, goals and tasks', () => {
  it('work runs finish by themselves and continue only when done, with a note', async () => {
    const run = (await call('POST', px('work'), { title: 'Compare', instructions: 'Three suppliers' })) as { id: string; status: string };
    expect(run.status).toBe('running');
    expect(await failure('POST', px(`work/${run.id}/continue`), { note: '' })).toMatchObject({ status: 409, message: 'it is still running' });
    await vi.advanceTimersByTimeAsync(6000);
    expect(await call('GET', px(`work/${run.id}`))).toMatchObject({ status: 'done' });
    expect(await failure('POST', px(`work/${run.id}/continue`), {})).toMatchObject({ status: 400, message: 'say what else should be done' });
    expect(await call('POST', px(`work/${run.id}/continue`), { note: 'Add a fourth' })).toMatchObject({ status: 'running', attempt: 2 });
  });

  it('a planned goal gets three first steps later; progress skips skipped steps', async () => {
    const goal = (await call('POST', px('goals'), { title: 'Open a second studio', plan: true })) as { id: string };
    await vi.advanceTimersByTimeAsync(1200);
    const planned = (await call('GET', px(`goals/${goal.id}`))) as { steps: Array<{ id: string }>; progress: unknown };
    expect(planned.steps).toHaveLength(3);
    await call('PATCH', px(`goals/${goal.id}/steps/${planned.steps[0].id}`), { status: 'done' });
    const after = await call('PATCH', px(`goals/${goal.id}/steps/${planned.steps[1].id}`), { status: 'skipped' });
    expect(after).toMatchObject({ progress: { done: 1, total: 2 }, next_step: { id: planned.steps[2].id } });
  });

  it('tasks need a schedule in the future and system tasks stay', async () => {
    expect(await call('POST', px('tasks'), { name: 'x', prompt: 'y' })).toEqual({ error: 'give either cron or run_at' });
    expect(await call('POST', px('tasks'), { name: 'x', prompt: 'y', run_at: '2026-03-05T09:00' })).toEqual({ error: 'run_at 2026-03-05T09:00 is in the past' });
    expect(await call('POST', px('tasks'), { name: 'x', prompt: 'y', cron: '0 8 * * *' })).toMatchObject({ next_run: '2026-03-06T08:00:00+01:00' });
    expect(await call('DELETE', px('tasks/tk_brief'))).toEqual({ deleted: false });
  });
});
