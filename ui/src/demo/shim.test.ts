import { beforeAll, describe, expect, it, vi } from 'vitest';

// The demo backend lives in a page: give it the window and session storage it expects.
const storage = new Map<string, string>();
vi.stubGlobal('window', globalThis);
vi.stubGlobal('sessionStorage', {
  getItem: (k: string) => storage.get(k) ?? null,
  setItem: (k: string, v: string) => void storage.set(k, v),
  removeItem: (k: string) => void storage.delete(k),
});

let shimInvoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
let forceFailure: (name: string, failure: unknown) => void;
let invokeCommand: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
let portalRequest: (path: string) => Promise<unknown>;
beforeAll(async () => {
  ({ shimInvoke, forceFailure } = await import('./shim'));
  const { demoTransport } = await import('./transport');
  (await import('../bridge/transport')).installTransports({ native: () => null, demo: async () => demoTransport });
  ({ invokeCommand } = await import('../bridge/channel'));
  ({ portalRequest } = await import('../bridge/portal'));
}, 60_000); // the whole demo backend is compiled here, which takes a while on a busy machine

const state = async () => (await shimInvoke('app_state')) as Record<string, unknown>;

describe('demo commands', () => {
  it('without the shell, commands reach the demo and unknown ones say so', async () => {
    await expect(invokeCommand('portal_api', { req: {} })).rejects.toBe('Not in the preview: portal_api');
    await expect(portalRequest('/me')).rejects.toMatchObject({ status: 0, message: 'Not in the preview: portal_api.' });
    await expect(invokeCommand('auth_sign_in', {})).rejects.toBe('This is a preview without Vorn behind it: use “Try the demo”.');
  });

  it('a question for the real service is never answered by the demo, even while its flag is still on', async () => {
    const { setDemoMode } = await import('../bridge/demoMode');
    const { serviceRequest } = await import('../bridge/portal');
    setDemoMode(true);
    try {
      await expect(portalRequest('/sso/providers')).resolves.toEqual({ google: true, microsoft: true });
      await expect(serviceRequest('/sso/providers')).rejects.toMatchObject({ status: 0, message: 'Not in the preview: portal_api.' });
    } finally {
      setDemoMode(false);
    }
  });

  it('keeps its flags in session storage', async () => {
    await shimInvoke('set_demo', { on: true });
    expect(await state()).toMatchObject({ demo: true, signed_in: false, platform: 'macos' });
    await shimInvoke('auth_sign_out');
    expect((await state()).demo).toBe(false);
    await shimInvoke('settings_set_options', { starter: false });
    expect((await state()).starter).toBe(false);
  });

  it.each([
    ['abc def gh', false],
    ['short', false],
    [42, false],
    ['abcdefghijkl', true],
  ])('an Ollama key %j is accepted: %s', async (key, accepted) => {
    await shimInvoke('ollama_key_clear');
    const result = shimInvoke('ollama_key_set', { key });
    if (accepted) await expect(result).resolves.toBeNull();
    else await expect(result).rejects.toBe('That doesn’t look like an Ollama API key');
    expect((await state()).ollama_key).toBe(accepted);
  });

  it('refuses a folder twice and stops suggesting it', async () => {
    const first = (await shimInvoke('mac_files_add_folder', { suggested: 'Documents' })) as { suggested: string[]; folders: unknown[] };
    expect(first.suggested).toEqual(['Desktop', 'Downloads']);
    expect(first.folders).toHaveLength(1);
    await expect(shimInvoke('mac_files_add_folder', { suggested: 'Documents' })).rejects.toBe('That folder is already on the list.');
    await expect(shimInvoke('mac_files_add_folder', { suggested: 'Library' })).rejects.toMatch(/^Vorn never looks in that folder/);
  });

  it('records what the page asked for in window properties', async () => {
    await shimInvoke('set_badge', { count: 7 });
    await shimInvoke('open_vorn_page', { path: '/portal/#/forgot' });
    const w = window as unknown as Record<string, unknown>;
    expect([w.__vornBadge, w.__vornLastPage]).toEqual([7, '/portal/#/forgot']);
  });

  it('fails a forced command before anything else', async () => {
    forceFailure('messages_status', { status: 500, detail: 'boom' });
    await expect(shimInvoke('messages_status')).rejects.toEqual({ status: 500, detail: 'boom' });
  });

  it('answers account changes with the demo’s failures', async () => {
    await expect(shimInvoke('account_password', { current: 'wrong', new: 'x' })).rejects.toEqual({ status: 400, detail: 'current password is wrong' });
    const enabled = (await shimInvoke('account_2fa_enable', { code: '123456' })) as { recovery_codes: string[] };
    expect(enabled.recovery_codes).toHaveLength(10);
    expect(enabled.recovery_codes.every((c) => /^[0-9a-f]{6}-[0-9a-f]{6}$/.test(c))).toBe(true);
  });
});

describe('demo folder', () => {
  it('lists one level at a time, folders first, and keeps what is written', async () => {
    const top = (await shimInvoke('fs_tree', { folderId: 'fld_demo', path: '' })) as Array<{ name: string; path: string; dir: boolean }>;
    expect(top.map((e) => e.path)).toEqual(['out', 'src', 'index.html', 'package.json', 'README.md']);
    const src = (await shimInvoke('fs_tree', { folderId: 'fld_demo', path: 'src' })) as Array<{ path: string }>;
    expect(src.map((e) => e.path)).toEqual(['src/main.js', 'src/style.css']);
    await shimInvoke('fs_write', { folderId: 'fld_demo', path: 'src/style.css', text: 'body{}', base: 'h1' });
    expect(await shimInvoke('fs_read', { folderId: 'fld_demo', path: 'src/style.css' })).toMatchObject({ text: 'body{}', hash: 'h6' });
    expect(await shimInvoke('fs_read', { folderId: 'fld_demo', path: 'nope.txt' })).toMatchObject({ text: '// nope.txt\n' });
  });
});

describe('demo coding session', () => {
  async function play(args: Record<string, unknown>) {
    const { listenLocal } = await import('./localBus');
    const envelopes: Array<{ seq: number; source: string; event: { type: string; status?: string } }> = [];
    vi.useFakeTimers();
    const stop = listenLocal('session-event', (e) => envelopes.push(e as (typeof envelopes)[number]));
    const id = await shimInvoke('session_start', { args });
    await vi.runAllTimersAsync();
    stop();
    vi.useRealTimers();
    return { id, envelopes };
  }

  it('a refusing plan ends with a declined step and no plan', async () => {
    const { envelopes } = await play({ session_id: 'ses_x', prompt: 'Please Refuse this', mode: 'plan' });
    const types = envelopes.map((e) => e.event.type);
    expect(types).toContain('permission.denied');
    expect(types).not.toContain('plan.proposed');
    expect(envelopes.find((e) => e.event.status === 'declined')).toBeTruthy();
    expect(envelopes.at(-1)).toMatchObject({ source: 'vorn', event: { type: 'session.ended' } });
    expect(envelopes.map((e) => e.seq)).toEqual(envelopes.map((_, i) => envelopes[0].seq + i));
  });

  it('a build changes the folder the way its diffs say', async () => {
    const { id, envelopes } = await play({ session_id: null, prompt: 'Move the footer', mode: 'build' });
    expect(id).toMatch(/^ses_/);
    expect(envelopes.filter((e) => e.event.type === 'plan.updated')).toHaveLength(3);
    expect(await shimInvoke('fs_read', { folderId: 'fld_demo', path: 'src/footer.js' })).toMatchObject({ text: expect.stringContaining('footer(year)') });
  });
});
