import { emitNative, expect, nativeCalls, test } from './fixtures';
import { fail, ok, signedInShell } from './mockBridge';

const PID = 'cp_0123456789';
const SID = 'ses_1';
const project = { id: PID, agent_id: 'ag_1', name: 'Pricing page', notes: '', model: 'ollama', model_name: 'Ollama: gpt-oss:120b-cloud', state: 'running',
  preview_url: 'https://preview-0123456789.apps.example', created_at: 1_700_000_000 };
const overview = { enabled: true, ollama_key: true, models: { builtin: 'Vorn Code', ollama: 'gpt-oss:120b-cloud' },
  projects: [project, { ...project, id: 'cp_aaaaaaaaaa', agent_id: 'ag_other', name: 'Someone else’s' }] };

const message = (id: string, role: string, created: number, more: Record<string, unknown> = {}) => ({ id, role, created, ...more });
const firstTurn = [
  message('i1', 'idle', 3, { outcome: 'succeeded' }),
  message('a1', 'assistant', 2, { agent: 'build', parts: [{ type: 'text', text: 'The prices are in.' }] }),
  message('u1', 'user', 1, { text: 'Add the prices' }),
];
const secondTurn = [
  message('i2', 'idle', 6, { outcome: 'failed', error: 'The model gave up.' }),
  message('a2', 'assistant', 5, { agent: 'build', parts: [] }),
  message('u2', 'user', 4, { text: 'And a footer' }),
  ...firstTurn,
];
const sessions = { data: [{ id: 'ses_old', time: { updated: 1 } }, { id: SID, time: { updated: 9 } }] };
const listing = { data: [{ path: 'index.html', type: 'file' }, { path: '.git/', type: 'directory' }, { path: 'node_modules/', type: 'directory' }] };

test.describe('a cloud session against the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /code': ok(overview),
      [`portal_api GET /code/${PID}`]: ok(project),
      box_connect: ok({ preview_url: project.preview_url }),
      box_call: [ok(sessions), ok({ data: firstTurn }), ok(listing)],
      box_pty_open: ok('t1'),
    },
  });

  test('takes the newest session, follows the stream, rebuilds after a reconnection, and keeps the project’s own words', async ({ page }) => {
    await page.goto('/');
    await page.evaluate(() => sessionStorage.setItem('vorn.code.place', 'cloud'));
    await page.getByRole('button', { name: /^Library/ }).click();
    await page.getByRole('tab', { name: 'Code' }).click();
    await expect(page.locator('.cloud-project')).toHaveCount(1);
    await expect(page.locator('.cloud-project')).toContainText('With your key (Ollama: gpt-oss:120b-cloud)');
    await page.getByRole('button', { name: 'Pricing page' }).click();
    await expect(page.getByText('With your key: Ollama: gpt-oss:120b-cloud')).toBeVisible();
    await expect(page.getByText('The prices are in.')).toBeVisible();
    expect((await nativeCalls(page, 'box_call')).map((c) => (c.req as { path: string }).path).slice(0, 2)).toEqual(['/api/session', `/api/session/${SID}/message`]);
    await expect.poll(() => nativeCalls(page, 'box_events_open')).toEqual([{ pid: PID }]);
    await expect(page.locator('.cloud-tree .tree-row')).toHaveText(['index.html']);

    // Events of another session are ignored; this session's stream in.
    await emitNative(page, 'box-stream', { pid: PID, state: 'open' });
    const event = (type: string, data: Record<string, unknown>, session = SID) => emitNative(page, 'box-event', { pid: PID, event: { type, data: { sessionID: session, ...data } } });
    await event('session.inbox.enqueued', { item: { id: 'x', type: 'user', payload: { text: 'Not mine' } } }, 'ses_old');
    await event('session.execution.started', {});
    await event('permission.asked', { id: 'per_1', action: 'shell', resources: ['npm publish', 'npm test'] });
    await expect(page.getByText('Allow it to run npm publish, npm test?')).toBeVisible();
    await expect(page.getByText('Not mine')).toHaveCount(0);
    await page.getByRole('button', { name: 'Allow once' }).click();
    await expect.poll(async () => (await nativeCalls(page, 'box_call')).map((c) => c.req).at(-1)).toEqual({
      method: 'POST', path: `/api/session/${SID}/permission/per_1/reply`, body: { decision: 'once' }, raw_b64: null, as_text: false,
    });
    await expect(page.getByRole('button', { name: 'Redirect' })).toBeVisible();

    // A reconnection is shown, and reopening rebuilds from the stored messages without duplicates.
    await emitNative(page, 'box-stream', { pid: PID, state: 'connecting' });
    await expect(page.getByText('Reconnecting…')).toBeVisible();
    await page.evaluate((answer) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer('box_call', answer), [ok({ data: secondTurn })]);
    await emitNative(page, 'box-stream', { pid: PID, state: 'open' });
    await expect(page.getByText('Reconnecting…')).toHaveCount(0);
    await expect(page.locator('.code-user')).toHaveText(['Add the prices', 'And a footer']);
    await expect(page.getByText('The model gave up.')).toHaveCount(1);
    await expect(page.getByText('It couldn’t finish.')).toBeVisible();

    // A refusal by the project keeps its own words.
    await page.evaluate((answer) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer('box_call', answer),
      fail({ status: 502, detail: 'The project’s agent said no (502).', data: { from: 'box' }, timeout: false }));
    await page.getByLabel('Prompt').fill('Try again');
    await page.getByRole('button', { name: 'Send' }).click();
    await expect(page.getByText('The project’s agent said no (502).')).toBeVisible();
    await expect(page.getByLabel('Prompt')).toHaveValue('Try again');

    // The terminal: only its own id's events count, output arrives cleaned.
    await page.getByRole('tab', { name: 'Terminal' }).click();
    await expect(page.getByRole('tab', { name: 'Terminal •' })).toBeVisible();
    await emitNative(page, 'box-pty', { type: 'closed', term_id: 't0' });
    await emitNative(page, 'box-pty', { type: 'output', term_id: 't1', data: '\u001b]0;title\u0007\u001b[32mready\u001b[0m\r\n$ ' });
    await expect(page.getByLabel('Terminal output')).toHaveText('ready\n$ ');
    await page.getByLabel('Command').fill('npm test');
    await page.getByLabel('Command').press('Enter');
    await expect.poll(() => nativeCalls(page, 'box_pty_input')).toEqual([{ termId: 't1', data: 'npm test\n' }]);
    await emitNative(page, 'box-pty', { type: 'exit', term_id: 't1' });
    await expect(page.getByText('The terminal closed.')).toBeVisible();

    // Leaving lets go of the project's computer.
    await page.getByRole('button', { name: 'All projects' }).click();
    await expect.poll(() => nativeCalls(page, 'box_leave')).toEqual([{ pid: PID }]);
    await expect.poll(() => nativeCalls(page, 'box_events_close')).toEqual([{ pid: PID }]);
  });
});

test.describe('a cloud project the service no longer has', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /code': ok(overview),
      [`portal_api GET /code/${PID}`]: fail({ status: 404, detail: 'not found', data: null, timeout: false }),
    },
  });

  test('shows that it is gone after one fetch', async ({ page }) => {
    await page.goto('/');
    await page.evaluate(() => sessionStorage.setItem('vorn.code.place', 'cloud'));
    await page.getByRole('button', { name: /^Library/ }).click();
    await page.getByRole('tab', { name: 'Code' }).click();
    await page.getByRole('button', { name: 'Pricing page' }).click();
    await expect(page.getByRole('heading', { name: 'That project is gone' })).toBeVisible();
    const fetched = (await nativeCalls(page, 'portal_api')).filter((c) => (c.req as { path: string }).path === `/code/${PID}`);
    expect(fetched).toHaveLength(1);
    await page.getByRole('button', { name: 'All projects' }).last().click();
    await expect(page.getByRole('heading', { name: 'In the cloud' })).toBeVisible();
  });
});

test.describe('a project whose computer the service cannot find', () => {
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /code': ok(overview),
      [`portal_api GET /code/${PID}`]: ok(project),
      box_connect: fail({ status: 404, detail: 'not found', data: null, timeout: false }),
    },
  });

  test('says so, worded for the project rather than as a feature still to come', async ({ page }) => {
    await page.goto('/');
    await page.evaluate(() => sessionStorage.setItem('vorn.code.place', 'cloud'));
    await page.getByRole('button', { name: /^Library/ }).click();
    await page.getByRole('tab', { name: 'Code' }).click();
    await page.getByRole('button', { name: 'Pricing page' }).click();
    await expect(page.getByText('That isn’t there any more. It may have been deleted.')).toBeVisible();
    await expect(page.getByText('arrives with the next Vorn update', { exact: false })).toHaveCount(0);
    await page.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(async () => (await nativeCalls(page, 'box_connect')).length).toBe(2);
  });
});
