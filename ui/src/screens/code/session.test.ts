import { describe, expect, it } from 'vitest';
import { chooseEngine, ENGINES, isOllamaModel, readiness } from './engines';
import { decidePlan, emptyWorkspace, NO_ANSWER_NOTICE, pendingPlanIndex, reduceEnvelope, ruleFor, stepPill, type Envelope, type WorkspaceState } from './session';

const env = (seq: number, event: Envelope['event'], session_id = 's1'): Envelope => ({ v: 1, session_id, seq, event });
const play = (events: Array<Envelope['event']>, start = emptyWorkspace()) =>
  events.reduce<WorkspaceState>((s, e, i) => reduceEnvelope(s, env(i + 1, e)), start);

describe('session events become feed rows', () => {
  it.each<[string, Array<Envelope['event']>, unknown[]]>([
    ['a user message', [{ type: 'user.message', text: 'hi' }], [{ kind: 'user', text: 'hi' }]],
    ['deltas join into one streaming message', [{ type: 'message.delta', message_id: 'm', text: 'a' }, { type: 'message.delta', message_id: 'm', text: 'b' }],
      [{ kind: 'assistant', id: 'm', text: 'ab', streaming: true }]],
    ['a whole message replaces its deltas', [{ type: 'message.delta', message_id: 'm', text: 'a' }, { type: 'reasoning', text: 't' }, { type: 'message', message_id: 'm', text: 'all' }],
      [{ kind: 'assistant', id: 'm', text: 'all', streaming: false }, { kind: 'reasoning', text: 't' }]],
    ['a proposed plan swallows the same assistant text', [{ type: 'message', message_id: 'm', text: ' Plan ' }, { type: 'plan.proposed', text: 'Plan' }],
      [{ kind: 'plan', text: 'Plan' }]],
    ['a completed step with no start is titled by its first file', [{ type: 'step.completed', step_id: 'x', status: 'ok', files: [{ path: 'a.js', change: 'add' }] }],
      [{ kind: 'step', id: 'x', stepKind: 'file_edit', title: 'a.js', status: 'ok', files: [{ path: 'a.js', change: 'add' }] }]],
    ['a completed step with nothing is called Step', [{ type: 'step.completed', step_id: 'x', status: 'error' }],
      [{ kind: 'step', id: 'x', stepKind: 'other', title: 'Step', status: 'error', files: [] }]],
    ['output replaces and is kept when completion has none', [{ type: 'step.started', step_id: 'c', kind: 'command', title: 'Run', command: 'ls' },
      { type: 'step.output', step_id: 'c', output: 'a' }, { type: 'step.output', step_id: 'c', output: 'ab' }, { type: 'step.completed', step_id: 'c', status: 'ok', exit_code: 0 }],
      [{ kind: 'step', id: 'c', stepKind: 'command', title: 'Run', command: 'ls', status: 'ok', output: 'ab', exitCode: 0, files: [] }]],
    ['an error turn adds its result once', [{ type: 'error', message: 'boom' }, { type: 'turn.completed', is_error: true, result: 'boom' }, { type: 'turn.completed', is_error: true, result: 'bad' }],
      [{ kind: 'error', text: 'boom' }, { kind: 'error', text: 'bad' }]],
    ['an unstopped end right after the message adds the no-answer notice', [{ type: 'user.message', text: 'go' }, { type: 'session.ended', exit_code: 1, stopped: false }],
      [{ kind: 'user', text: 'go' }, { kind: 'notice', text: NO_ANSWER_NOTICE }]],
    ['a stopped end marks running steps stopped and says so', [{ type: 'step.started', step_id: 'c', kind: 'command', title: 'Run' }, { type: 'session.ended', exit_code: null, stopped: true }],
      [{ kind: 'step', id: 'c', stepKind: 'command', title: 'Run', status: 'stopped', files: [] }, { kind: 'ended', stopped: true, exitCode: null }]],
  ])('%s', (_name, events, items) => {
    expect(play(events).items).toEqual(items);
  });

  it('ignores repeats and other sessions, and records changed files of successful steps only', () => {
    let s = reduceEnvelope(emptyWorkspace(), env(3, { type: 'user.message', text: 'a' }));
    expect(s.sessionId).toBe('s1');
    expect(reduceEnvelope(s, env(3, { type: 'notice', text: 'n' }))).toBe(s);
    expect(reduceEnvelope(s, env(2, { type: 'notice', text: 'n' }))).toBe(s);
    expect(reduceEnvelope(s, env(4, { type: 'notice', text: 'n' }, 'other'))).toBe(s);
    s = reduceEnvelope(s, env(4, { type: 'step.completed', step_id: 'a', status: 'ok', files: [{ path: 'x', change: 'update' }] }));
    s = reduceEnvelope(s, env(5, { type: 'step.completed', step_id: 'b', status: 'error', files: [{ path: 'y', change: 'add' }] }));
    expect(s.changed).toEqual({ x: 'update' });
    expect(s.running).toBe(true);
  });

  it('finds and decides the pending plan', () => {
    const s = play([{ type: 'user.message', text: 'a' }, { type: 'plan.proposed', text: 'p' }]);
    expect(pendingPlanIndex(s.items)).toBe(1);
    expect(pendingPlanIndex(decidePlan(s, 'approved').items)).toBe(-1);
    expect(pendingPlanIndex(reduceEnvelope(s, env(3, { type: 'user.message', text: 'b' })).items)).toBe(-1);
    const sent = reduceEnvelope(s, env(3, { type: 'user.message', text: 'b' }));
    expect(decidePlan(sent, 'approved', 1).items[1]).toEqual({ kind: 'plan', text: 'p', decided: 'approved' });
    expect(decidePlan(sent, 'approved', 2)).toBe(sent);
  });
});

describe('refused tool rules', () => {
  it.each<[string, unknown, string | null]>([
    ['Bash', { command: '  npm   run build ' }, 'Bash(npm run build)'],
    ['Bash', { command: 'a, b' }, null],
    ['Bash', { command: 'x'.repeat(201) }, null],
    ['Bash', { command: 'x'.repeat(200) }, `Bash(${'x'.repeat(200)})`],
    ['Bash', { command: 'ls\nrm' }, null],
    ['Bash', {}, null],
    ['WebFetch', {}, 'WebFetch'],
    ['mcp.tool', {}, null],
  ])('%s %j', (tool, input, rule) => expect(ruleFor(tool, input)).toBe(rule));
});

describe('engines and step pills', () => {
  const rows = [{ agent: 'claude', found: true }, { agent: 'opencode', found: true }, { agent: 'codex', found: false, install_hint: 'get codex' }];
  it('works out readiness in order', () => {
    const facts = { ollamaKey: false, signedIn: false, demoOnThisComputer: false };
    expect(ENGINES.map((e) => readiness(e, rows, facts))).toEqual([
      { ready: false, reason: 'Sign in to Vorn to use Vorn’s model.' },
      { ready: true },
      { ready: false, reason: 'get codex' },
      { ready: false, reason: 'Add your Ollama key in Settings → Code.', needsKey: true },
    ]);
    const ready = (id: string) => (e: { id: string }) => e.id === id;
    expect(chooseEngine('codex', 'claude', ready('claude'))).toBe('claude');
    expect(chooseEngine(null, 'ollama', ready('codex'))).toBe('codex');
    expect(chooseEngine(null, null, () => false)).toBe('vorn');
  });

  // Ready means a turn can start: an agent without its sign-in, or Vorn's model in the desktop demo
  // (real turns, no Vorn account), says what is missing instead.
  it.each<[string, object, object, boolean | string]>([
    ['claude', { agent: 'claude', found: true, missing_sign_in: null }, {}, true],
    ['claude', { agent: 'claude', found: true, missing_sign_in: 'run `claude`' }, {}, 'run `claude`'],
    ['codex', { agent: 'codex', found: true, missing_sign_in: 'run `codex login`' }, {}, 'run `codex login`'],
    ['vorn', { agent: 'opencode', found: true }, { signedIn: true }, true],
    ['vorn', { agent: 'opencode', found: true }, { signedIn: true, demoOnThisComputer: true }, 'The demo has no Vorn account behind it: sign in to Vorn to use Vorn’s model here.'],
    ['ollama', { agent: 'opencode', found: true }, { ollamaKey: true, demoOnThisComputer: true }, true],
    // Without OpenCode, each engine on it says what it needs: never OpenCode's own provider set-up.
    ['vorn', { agent: 'opencode', found: false, install_hint: 'set up a model provider with `opencode auth login`' }, {},
      'Vorn’s model runs on OpenCode: install it from opencode.ai (npm i -g opencode-ai). Your Vorn sign-in is all it needs besides.'],
    ['ollama', { agent: 'opencode', found: false, install_hint: 'set up a model provider with `opencode auth login`' }, {},
      'Ollama models run on OpenCode: install it from opencode.ai (npm i -g opencode-ai), then add your Ollama key in Settings → Code.'],
  ])('readiness of %s from %j with %j', (id, row, facts, expected) => {
    const answer = readiness(ENGINES.find((e) => e.id === id)!, [row as never], { ollamaKey: false, signedIn: false, demoOnThisComputer: false, ...facts });
    expect(answer.ready ? true : answer.reason).toBe(expected);
  });

  it.each([['qwen3-coder:480b-cloud', true], ['a..b', false], ['-x', false], ['a b', false], ['x'.repeat(100), true], ['x'.repeat(101), false]])(
    'ollama model %s', (name, ok) => expect(isOllamaModel(name as string)).toBe(ok));

  it.each<[object, boolean, string]>([
    [{ status: 'ok' }, false, 'Done'], [{ status: 'ok', exitCode: 0 }, false, 'exit 0'], [{ status: 'declined' }, true, 'Skipped while planning'],
    [{ status: 'declined' }, false, 'Not allowed'], [{ status: 'error', exitCode: 2 }, false, 'exit 2'], [{ status: 'error' }, false, 'Failed'],
  ])('pill %j', (step, plan, text) => expect(stepPill({ kind: 'step', id: 'a', stepKind: 'other', title: '', files: [], ...step } as never, plan).text).toBe(text));
});
