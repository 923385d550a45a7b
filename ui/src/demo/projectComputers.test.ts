import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { call, FIXED_NOW, pageGlobals } from './routes/demoTest';

pageGlobals();
const { resetFakeService } = await import('./fakeService');
const { shimInvoke } = await import('./shim');
const { listenLocal } = await import('./localBus');

const RUNNING = 'cp_3fa81c02d9';
const ASLEEP = 'cp_7be0a4915c';

async function run<T>(promise: Promise<T>, ms = 100): Promise<T> {
  promise.catch(() => undefined);
  await vi.advanceTimersByTimeAsync(ms);
  return promise;
}
const invoke = (name: string, args: Record<string, unknown>, ms?: number) => run(shimInvoke(name, args), ms);
const boxCall = (method: string, path: string, body: unknown = null) =>
  invoke('box_call', { pid: RUNNING, req: { method, path, body, raw_b64: null, as_text: false } });

function collect(event: string): unknown[] {
  const got: unknown[] = [];
  listenLocal(event, (payload) => got.push(payload));
  return got;
}

beforeEach(() => {
  vi.useFakeTimers({ now: FIXED_NOW });
  resetFakeService();
});
afterEach(() => vi.useRealTimers());

describe('demo project computers', () => {
  it('check the project: unknown, not running, then running once started', async () => {
    await expect(invoke('box_connect', { pid: 'cp_0000000000' })).rejects.toEqual({ status: 404, detail: 'no such project' });
    await expect(invoke('box_connect', { pid: ASLEEP })).rejects.toEqual({ status: 409, detail: "the box isn't running" });
    expect(await call('POST', `/code/${ASLEEP}/start`)).toMatchObject({ state: 'starting' });
    await vi.advanceTimersByTimeAsync(1200);
    expect(await invoke('box_connect', { pid: ASLEEP })).toEqual({ preview_url: `https://${ASLEEP}.preview.vorn.molvari.tech` });
  });

  it('a build turn streams its events; interrupt and revert put things back', async () => {
    const events = collect('box-event') as Array<{ pid: string; event: { type: string; data: Record<string, unknown> } }>;
    const streams = collect('box-stream');
    await invoke('box_events_open', { pid: RUNNING });
    expect(streams).toEqual([{ pid: RUNNING, state: 'open' }]);
    const session = ((await boxCall('POST', '/api/session', { title: 'Dates' })) as { data: { id: string } }).data;
    await expect(boxCall('GET', '/api/fs/read/src%2Fbooking.ts')).rejects.toMatchObject({ status: 403, data: { from: 'box' } });
    const before = await boxCall('GET', '/api/fs/read/src/booking.ts');
    const prompt = ((await boxCall('POST', `/api/session/${session.id}/prompt`, { text: 'Refuse past dates' }, )) as { data: { id: string } }).data;
    await vi.advanceTimersByTimeAsync(3000);
    const types = events.map((e) => e.event.type);
    expect(types[0]).toBe('server.connected');
    expect(types).toEqual(expect.arrayContaining(['session.inbox.enqueued', 'session.execution.started', 'session.tool.success',
      'session.step.ended', 'session.usage.updated', 'session.execution.succeeded']));
    expect(events.at(-1)?.event).toMatchObject({ type: 'session.idle', data: { outcome: 'succeeded' } });
    expect(await boxCall('GET', '/api/fs/read/src/booking.ts')).not.toBe(before);
    await boxCall('POST', `/api/session/${session.id}/revert/stage`, { messageID: prompt.id });
    await boxCall('POST', `/api/session/${session.id}/revert/commit`);
    expect(await boxCall('GET', '/api/fs/read/src/booking.ts')).toBe(before);
    expect((await boxCall('GET', `/api/session/${session.id}/message`)) as { data: unknown[] }).toEqual({ data: [] });
    expect(events.at(-1)?.event.type).toBe('session.revert.committed');
  });

  it('a plan turn streams the plan in small pieces; an interrupt silences it', async () => {
    const events = collect('box-event') as Array<{ event: { type: string; data: { delta?: string; outcome?: string } } }>;
    await invoke('box_events_open', { pid: RUNNING });
    const { data } = (await boxCall('POST', '/api/session', { title: 'Plan', agent: 'plan' })) as { data: { id: string } };
    await boxCall('POST', `/api/session/${data.id}/prompt`, { text: 'Plan it' });
    await vi.advanceTimersByTimeAsync(120);
    expect(await boxCall('POST', `/api/session/${data.id}/interrupt`)).toEqual({ data: { interrupted: true } });
    await vi.advanceTimersByTimeAsync(2000);
    const deltas = events.filter((e) => e.event.type === 'session.text.delta').map((e) => e.event.data.delta!);
    expect(deltas.length).toBeGreaterThan(0);
    expect(deltas.every((d) => d.length <= 24)).toBe(true);
    const types = events.map((e) => e.event.type);
    expect(types).toContain('session.execution.interrupted');
    expect(types).not.toContain('session.text.ended');
    expect(events.filter((e) => e.event.type === 'session.idle').map((e) => e.event.data.outcome)).toEqual(['interrupted']);
  });

  it('terminals echo, and refuse input once closed', async () => {
    const pty = collect('box-pty') as Array<{ type: string; data?: string }>;
    const termId = (await invoke('box_pty_open', { pid: RUNNING })) as string;
    await invoke('box_pty_input', { termId, data: 'ls\n' });
    const prompt = '\u001b]0;vorn@project\u0007vorn@project:~/project$ ';
    const folder = (name: string) => `\u001b[1;34m${name}\u001b[0m`;
    expect(pty.map((p) => p.data)).toEqual([prompt, `${folder('dist')}  ${folder('node_modules')}  package.json  ${folder('src')}\r\n${prompt}`]);
    await invoke('box_pty_close', { termId });
    expect(pty.at(-1)).toEqual({ type: 'closed', term_id: termId });
    await expect(invoke('box_pty_input', { termId, data: 'pwd\n' })).rejects.toBe('The terminal has closed.');
  });
});

describe('demo browser hand-over', () => {
  it('a live view opens, takes input and ends with the outcome', async () => {
    const { openDemoLiveView } = await import('./handover');
    const { subscribeLiveBus } = await import('./liveBus');
    const live = collect('browser-live') as Array<{ event: { type: string; state?: string } }>;
    const states = collect('browser-live-state') as Array<{ state: string; detail: string | null }>;
    const bus: unknown[] = [];
    subscribeLiveBus((e) => bus.push(e));
    const { handovers } = (await call('GET', '/agents/ag_demo/proxy/browser/handovers')) as { handovers: Array<{ id: string; where: string }> };
    const sid = handovers[0].id;
    openDemoLiveView('brw_000000000000');
    openDemoLiveView(sid);
    await vi.advanceTimersByTimeAsync(60);
    expect(states).toEqual([{ agent_id: 'ag_demo', sid: 'brw_000000000000', state: 'gone', detail: 'that browser isn’t handed over to you any more' },
      { agent_id: 'ag_demo', sid, state: 'open', detail: null }]);
    expect(live.map((l) => l.event.type)).toEqual(['state', 'frame']);
    await call('POST', `/agents/ag_demo/proxy/browser/live/${sid}/input`, { type: 'text', text: '123' });
    expect(await call('POST', `/agents/ag_demo/proxy/browser/live/${sid}/done`)).toEqual({ ok: true, conversation: 'main' });
    expect(live.at(-1)?.event).toEqual({ type: 'state', state: 'returned' });
    expect(bus).toContainEqual({ kind: 'browser.handover_ended', id: sid, state: 'returned' });
  });
});

describe('tutorials', () => {
  it('the manifest lists nine tutorials with their files; other names are refused', async () => {
    const { data_b64 } = (await invoke('tutorial_file', { name: 'manifest.json' })) as { data_b64: string };
    const manifest = JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(data_b64), (c) => c.charCodeAt(0))));
    expect(manifest.tutorials).toHaveLength(9);
    expect(manifest.tutorials[0]).toMatchObject({ id: 'welcome', num: '01', video: 'tutorials/welcome.mp4', poster: 'tutorials/welcome.jpg' });
    expect(await invoke('tutorial_file', { name: 'tutorials/welcome.jpg' })).toMatchObject({ mime: 'image/svg+xml' });
    await expect(invoke('tutorial_file', { name: 'tutorials/welcome.mp4' })).rejects.toBe('Tutorials play in the app');
  });
});
