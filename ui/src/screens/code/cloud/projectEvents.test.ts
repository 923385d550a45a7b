import { describe, expect, it } from 'vitest';
import { createNormaliser, emptyView, rebuildView, reduceView, type Raw, type StoredMessage, type ToolItem, type View } from './projectEvents';

const S = 'ses_1';
const ev = (type: string, data: Record<string, unknown> = {}): Raw => ({ type, created: 1000, data: { sessionID: S, ...data } });

/** Normalises and reduces a list of server events with one normaliser, as a session view does. */
function play(events: Raw[], view: View = emptyView()) {
  const normalise = createNormaliser();
  const types: string[] = [];
  for (const raw of events) {
    for (const e of normalise(raw)) {
      types.push(e.type);
      view = reduceView(view, e);
    }
  }
  return { view, types };
}

const turn = (agent: string, body: Raw[], end = 'session.execution.succeeded') => [
  ev('session.inbox.enqueued', { item: { id: 'msg_u1', type: 'user', payload: { text: 'Do it' } } }),
  ev('session.execution.started'),
  ev('session.step.started', { messageID: 'm1', agent }),
  ...body,
  ev(end),
];

const texts = (view: View) => view.turns.flatMap((t) => t.items).filter((i) => i.kind === 'text').map((i) => (i as { text: string }).text);
const tools = (view: View) => view.turns.flatMap((t) => t.items).filter((i): i is ToolItem => i.kind === 'tool');

describe('the answer marker', () => {
  it.each([
    ['split between two deltas', ['It is fine. [[ans', 'wer]] Nothing to plan.']],
    ['split into single characters', [...'[[answer]]'].concat(' Just an answer.')],
    ['whole in one delta', ['[[answer]] Just an answer.']],
  ])('%s: never shown, and the plan agent then offers no plan', (_, deltas) => {
    const { view, types } = play(turn('plan', deltas.map((delta) => ev('session.text.delta', { messageID: 'm1', delta }))));
    expect(texts(view).join('')).not.toMatch(/\[|answer\]/);
    expect(types).not.toContain('plan.ready');
    expect(view.plan).toBeNull();
  });

  it('an ending that only looks like the marker\'s start is held back until it is not', () => {
    const { view } = play([ev('session.text.delta', { messageID: 'm1', delta: 'a[[' }), ev('session.text.delta', { messageID: 'm1', delta: 'b' })]);
    expect(texts(view)).toEqual(['a[[b']);
  });
});

describe('plans', () => {
  it('a plan turn without the marker offers its last text for approval', () => {
    const { view, types } = play(turn('plan', [
      ev('session.text.delta', { messageID: 'm1', delta: 'Plan: 1. Read' }),
      ev('session.text.ended', { messageID: 'm1', text: 'Plan: 1. Read. 2. Change.' }),
    ]));
    expect(types.slice(-2)).toEqual(['plan.ready', 'turn.done']);
    expect(view.plan).toEqual({ text: 'Plan: 1. Read. 2. Change.' });
    expect(texts(view)).toEqual(['Plan: 1. Read. 2. Change.']);
    expect(view.busy).toBe(false);
  });

  it('a build turn, or a plan turn that failed, offers none', () => {
    expect(play(turn('build', [ev('session.text.ended', { messageID: 'm1', text: 'Done.' })])).view.plan).toBeNull();
    expect(play(turn('plan', [ev('session.text.ended', { messageID: 'm1', text: 'Plan' })], 'session.execution.failed')).view.plan).toBeNull();
  });
});

describe('tools', () => {
  const call = (tool: string, input: Record<string, unknown>, done: Raw) => [
    ev('session.tool.input.started', { callID: 'c1', messageID: 'm1', tool }),
    ev('session.tool.called', { callID: 'c1', tool, input }),
    done,
  ];

  it('a write without reported files shows its content as added lines', () => {
    const { view } = play(turn('build', call('write', { path: 'src/a.ts', content: 'one\ntwo\n' }, ev('session.tool.success', { callID: 'c1', tool: 'write', content: [] }))));
    expect(tools(view)[0]).toMatchObject({ status: 'done', type: 'write', title: 'src/a.ts' });
    expect(tools(view)[0].diffs).toEqual([{ file: 'src/a.ts', status: 'written', additions: 2, deletions: 0, patch: '--- src/a.ts\n+++ src/a.ts\n@@ -0,0 +1,2 @@\n+one\n+two' }]);
  });

  it.each([
    ['longer than the limit', 'x'.repeat(20_001), {}, 20_000, true],
    ['exactly the limit', 'x'.repeat(20_000), {}, 20_000, false],
    ['marked by the server', 'short', { truncated: true }, 5, true],
  ])('output %s', (_, output, metadata, length, truncated) => {
    const { view } = play(turn('build', call('shell', { command: 'ls' }, ev('session.tool.success', { callID: 'c1', content: [{ type: 'text', text: output }], metadata: { ...metadata, exit: 2 } }))));
    expect(tools(view)[0]).toMatchObject({ truncated, exit: 2, title: 'ls', type: 'command' });
    expect(tools(view)[0].output).toHaveLength(length);
  });

  it.each([
    ['permission.rejected', 'rejected'],
    ['aborted', 'stopped'],
    ['other', 'failed'],
  ])('a failure of type %s reads %s', (type, status) => {
    const { view } = play(turn('build', call('edit', { path: 'a' }, ev('session.tool.failed', { callID: 'c1', error: { type, message: 'no' } }))));
    expect(tools(view)[0]).toMatchObject({ status, error: 'no' });
  });

  it('a tool still running when its turn ends shows stopped; a failed turn adds its error once', () => {
    const { view } = play([
      ...turn('build', [ev('session.tool.input.started', { callID: 'c1', messageID: 'm1', tool: 'shell' }), ev('session.step.failed', { error: { message: 'It broke' } })], 'session.execution.failed'),
    ].map((r) => (r.type === 'session.execution.failed' ? ev('session.execution.failed', { error: { message: 'It broke' } }) : r)));
    expect(tools(view)[0].status).toBe('stopped');
    expect(view.turns[0].items.filter((i) => i.kind === 'error')).toHaveLength(1);
    expect(view.turns[0].outcome).toBe('failed');
  });
});

describe('the rest of a turn', () => {
  it('permissions come and go, files are marked once, usage and notices are kept until the turn ends', () => {
    const { view } = play([
      ev('session.execution.started'),
      ev('permission.asked', { id: 'p1', action: 'shell', resources: ['npm test'] }),
      ev('permission.asked', { id: 'p2', action: 'edit', resources: ['a'] }),
      ev('permission.replied', { requestID: 'p1', reply: 'once' }),
      ev('session.step.ended', { files: ['a.ts', 'b.ts'] }),
      ev('session.step.ended', { files: ['a.ts'] }),
      ev('session.usage.updated', { tokens: { input: 1200, output: 300 } }),
      ev('session.retry.scheduled'),
    ]);
    expect(view.permissions.map((p) => p.id)).toEqual(['p2']);
    expect(view.changed).toEqual(['a.ts', 'b.ts']);
    expect(view.usage).toEqual({ tokens: { input: 1200, output: 300 }, cost: 0 });
    expect(view.notice).toBe('The model is busy: trying again shortly.');
    const ended = play([ev('session.execution.interrupted')], view).view;
    expect(ended).toMatchObject({ busy: false, notice: null, permissions: [] });
    expect(ended.turns.at(-1)?.outcome).toBe('stopped');
  });

  it('ignores the quiet events and names unknown ones', () => {
    const normalise = createNormaliser();
    expect(normalise(ev('session.idle'))).toEqual([]);
    expect(normalise(ev('session.inbox.enqueued', { item: { type: 'system' } }))).toEqual([]);
    expect(normalise(ev('something.new'))[0]).toMatchObject({ type: 'unknown', raw: 'something.new', session: S, at: 1000, source: 'opencode' });
  });
});

describe('rebuilding from stored messages', () => {
  const stored: StoredMessage[] = [
    { id: 'idle2', role: 'idle', created: 6, outcome: 'succeeded' },
    { id: 'a2', role: 'assistant', created: 5, agent: 'build', parts: [
      { type: 'reasoning', text: 'Look first' },
      { type: 'tool', callID: 'c1', tool: 'write', state: { status: 'completed', input: { path: 'x.txt', content: 'hi' } } },
      { type: 'text', text: 'Written.' },
    ], tokens: { input: 10, output: 5 }, cost: 0.01 },
    { id: 'u2', role: 'user', created: 4, text: 'Write it' },
    { id: 'idle1', role: 'idle', created: 3, outcome: 'succeeded' },
    { id: 'a1', role: 'assistant', created: 2, agent: 'plan', parts: [{ type: 'text', text: 'Plan: write x.txt' }] },
    { id: 'u1', role: 'user', created: 1, text: 'Plan it' },
  ];

  it('gives the same turns as the live events did, without duplicates, however often it runs', () => {
    const view = rebuildView(stored, S);
    expect(view.turns.map((t) => t.prompt)).toEqual([{ id: 'u1', text: 'Plan it' }, { id: 'u2', text: 'Write it' }]);
    expect(view.turns[1].items.map((i) => i.kind)).toEqual(['thinking', 'tool', 'text']);
    expect(tools(view)[0].diffs[0].additions).toBe(1);
    expect(view.plan).toBeNull();
    expect(view.usage).toEqual({ tokens: { input: 10, output: 5 }, cost: 0.01 });
    expect(rebuildView(stored, S)).toEqual(view);
  });

  it('a stored plan turn that is the last one still waits for approval', () => {
    expect(rebuildView(stored.slice(3), S).plan).toEqual({ text: 'Plan: write x.txt' });
  });
});
