// The project agent's server speaks its own event vocabulary. It is turned into a small one of our
// own (normalising), which is then folded into what the session view draws (reducing).

export type Raw = { type?: unknown; created?: unknown; data?: unknown };
type Data = Record<string, unknown>;

export type Diff = { file: string; status: string; additions: number; deletions: number; patch: string };
export type Norm = { v: 1; session: string | null; at: number; source: 'opencode'; type: string } & Data;

export const ANSWER_MARKER = '[[answer]]';
export const OUTPUT_LIMIT = 20_000;

const IGNORED = new Set([
  'session.instructions.updated', 'session.step.streamed', 'session.tool.input.delta', 'session.tool.input.ended',
  'session.text.started', 'session.reasoning.started', 'session.inbox.delivered', 'project.updated', 'shell.created',
  'shell.exited', 'session.created', 'session.status', 'session.idle',
]);

const TOOL_KINDS: Record<string, string> = {
  read: 'read', write: 'write', edit: 'edit', shell: 'command', execute: 'command', glob: 'search', grep: 'search',
  webfetch: 'web', websearch: 'web', subagent: 'agent', skill: 'skill', question: 'question',
};
export const toolKind = (tool: string) => TOOL_KINDS[tool] ?? 'tool';

const obj = (v: unknown): Data => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Data) : {});
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const textOr = (v: unknown, fallback: string | null): string | null => (typeof v === 'string' && v !== '' ? v : fallback);
const num = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** A tool call's title: what it works on, else the tool's name. */
export function toolTitle(tool: string, input: Data): string {
  for (const key of ['path', 'command', 'pattern', 'query', 'url', 'description']) {
    const value = input[key];
    if (typeof value === 'string' && value !== '') return value;
  }
  return tool;
}

/** The diff a write stands for when the server reported none: every line of the content added. */
export function writtenDiff(path: string, content: string): Diff {
  const lines = content === '' ? [] : content.replace(/\n$/, '').split('\n');
  const patch = [`--- ${path}`, `+++ ${path}`, `@@ -0,0 +1,${lines.length} @@`, ...lines.map((l) => `+${l}`)].join('\n');
  return { file: path, status: 'written', additions: lines.length, deletions: 0, patch };
}

function diffsOf(files: unknown): Diff[] {
  if (!Array.isArray(files)) return [];
  return files.map(obj).map((f) => ({ file: text(f.file), status: text(f.status), additions: num(f.additions), deletions: num(f.deletions), patch: text(f.patch) }));
}

/** The longest ending of the text that could be the start of a marker still to come. */
function markerStart(t: string): number {
  for (let n = Math.min(ANSWER_MARKER.length - 1, t.length); n > 0; n--) {
    if (ANSWER_MARKER.startsWith(t.slice(t.length - n))) return n;
  }
  return 0;
}

type Call = { tool: string; kind: string; title: string; input: Data };

/** One normaliser per session view: it remembers calls, the agent, the last text and the answer marker. */
export function createNormaliser() {
  let calls = new Map<string, Call>();
  let agent: string | null = null;
  let lastText = '';
  let answered = false;
  let tails = new Map<string, string>();

  const forget = () => {
    calls = new Map();
    agent = null;
    lastText = '';
    answered = false;
    tails = new Map();
  };

  return function normalise(raw: Raw): Norm[] {
    const type = text(raw.type);
    const d = obj(raw.data);
    const created = num(raw.created, NaN);
    const base = { v: 1 as const, session: textOr(d.sessionID, null), at: Number.isFinite(created) ? created : Date.now(), source: 'opencode' as const };
    const one = (kind: string, members: Data = {}): Norm[] => [{ ...base, ...members, type: kind }];
    const message = text(d.messageID);
    const part = num(d.part, 0);
    const call = text(d.callID);
    switch (type) {
      case 'server.connected':
        return one('connected');
      case 'session.inbox.enqueued': {
        const item = obj(d.item);
        if (item.type !== 'user') return [];
        return one('prompt', { id: text(item.id), text: text(obj(item.payload).text), delivery: textOr(item.delivery, 'steer') });
      }
      case 'session.execution.started':
        forget();
        return one('turn.started');
      case 'session.step.started':
        if (typeof d.agent === 'string' && d.agent) agent = d.agent;
        return one('step.started', { message, agent: textOr(d.agent, null), model: textOr(obj(d.model).id, null) });
      case 'session.text.delta': {
        const key = `${message}/${part}`;
        let joined = (tails.get(key) ?? '') + text(d.delta);
        if (joined.includes(ANSWER_MARKER)) {
          answered = true;
          joined = joined.split(ANSWER_MARKER).join('');
        }
        const keep = markerStart(joined);
        tails.set(key, joined.slice(joined.length - keep));
        const out = joined.slice(0, joined.length - keep);
        return out ? one('text.delta', { message, part, delta: out }) : [];
      }
      case 'session.text.ended': {
        let t = text(d.text);
        if (t.includes(ANSWER_MARKER)) {
          answered = true;
          t = t.split(ANSWER_MARKER).join('').trimEnd();
        }
        lastText = t;
        tails.delete(`${message}/${part}`);
        return one('text.done', { message, part, text: t });
      }
      case 'session.reasoning.delta':
        return one('reasoning.delta', { message, part, delta: text(d.delta) });
      case 'session.reasoning.ended':
        return one('reasoning.done', { message, part, text: text(d.text) });
      case 'session.tool.input.started': {
        const tool = text(d.tool);
        calls.set(call, { tool, kind: toolKind(tool), title: tool, input: {} });
        return one('tool.started', { call, message, tool, kind: toolKind(tool), title: tool });
      }
      case 'session.tool.called': {
        const tool = text(d.tool) || calls.get(call)?.tool || '';
        const input = obj(d.input);
        const known = { tool, kind: toolKind(tool), title: toolTitle(tool, input), input };
        calls.set(call, known);
        return one('tool.running', { call, ...known });
      }
      case 'session.tool.progress':
        return one('tool.progress', { call, shell: textOr(obj(d.metadata).shell, null) });
      case 'session.tool.success': {
        const meta = obj(d.metadata);
        const tool = text(d.tool) || calls.get(call)?.tool || '';
        const content = Array.isArray(d.content) ? d.content.map(obj) : [];
        const full = content.filter((c) => c.type === 'text').map((c) => text(c.text)).join('\n');
        let diffs = diffsOf(meta.files);
        if (diffs.length === 0 && tool === 'write') {
          const input = calls.get(call)?.input ?? {};
          diffs = [writtenDiff(text(input.path), text(input.content))];
        }
        return one('tool.done', {
          call, tool, output: full.slice(0, OUTPUT_LIMIT), truncated: meta.truncated === true || full.length > OUTPUT_LIMIT,
          diffs, exit: typeof meta.exit === 'number' ? meta.exit : null,
        });
      }
      case 'session.tool.failed': {
        const error = obj(d.error);
        return one('tool.failed', { call, error: textOr(error.message, 'failed'), rejected: error.type === 'permission.rejected', stopped: error.type === 'aborted' });
      }
      case 'session.step.ended':
        return Array.isArray(d.files) && d.files.length > 0 ? one('files.changed', { message, files: d.files, snapshot: d.snapshot ?? null }) : [];
      case 'session.step.failed': {
        const error = obj(d.error);
        return error.type === 'aborted' ? [] : one('error', { message, error: textOr(error.message, 'the step failed') });
      }
      case 'permission.asked':
        return one('permission.asked', { id: text(d.id), action: text(d.action), resources: Array.isArray(d.resources) ? d.resources.map(String) : [], call: textOr(d.callID, null) });
      case 'permission.replied':
        return one('permission.replied', { id: text(d.requestID), reply: text(d.reply) });
      case 'session.usage.updated':
        return one('usage', { tokens: obj(d.tokens), cost: num(d.cost) });
      case 'session.retry.scheduled':
        return one('notice', { text: 'The model is busy: trying again shortly.' });
      case 'session.execution.succeeded':
      case 'session.execution.failed':
      case 'session.execution.interrupted': {
        const outcome = type.endsWith('succeeded') ? 'done' : type.endsWith('failed') ? 'failed' : 'stopped';
        const done = one('turn.done', { outcome, error: outcome === 'failed' ? textOr(obj(d.error).message, null) : null });
        if (outcome === 'done' && agent === 'plan' && !answered) return [...one('plan.ready', { text: lastText }), ...done];
        return done;
      }
      case 'session.revert.staged':
      case 'session.revert.cleared':
      case 'session.revert.committed':
        return one('revert', { stage: type.slice('session.revert.'.length), message });
      case 'form.created':
        return one('question.asked', { id: text(d.id), form: d.form ?? null });
      default:
        return IGNORED.has(type) ? [] : one('unknown', { raw: type });
    }
  };
}

// ---- The view ----

export type ToolStatus = 'preparing' | 'running' | 'done' | 'failed' | 'rejected' | 'stopped';
export type ToolItem = {
  kind: 'tool'; call: string; tool: string; type: string; title: string; status: ToolStatus; input: Data; output: string;
  truncated: boolean; diffs: Diff[]; exit: number | null; shell: string | null; error: string | null;
};
export type Item = { kind: 'text' | 'thinking'; message: string; part: number; text: string } | ToolItem | { kind: 'error'; text: string };
export type Turn = { prompt: { id: string; text: string } | null; items: Item[]; outcome: 'done' | 'failed' | 'stopped' | null };
export type Permission = { id: string; action: string; resources: string[]; call: string | null };
export type Tokens = { input?: number; output?: number };
export type View = {
  turns: Turn[]; busy: boolean; permissions: Permission[]; plan: { text: string } | null;
  usage: { tokens: Tokens; cost: number } | null; changed: string[]; notice: string | null;
};

export const emptyView = (): View => ({ turns: [], busy: false, permissions: [], plan: null, usage: null, changed: [], notice: null });

function withLastTurn(view: View, change: (turn: Turn) => Turn): View {
  const turns = view.turns.length ? [...view.turns] : [{ prompt: null, items: [], outcome: null }];
  turns[turns.length - 1] = change(turns[turns.length - 1]);
  return { ...view, turns };
}

function updateTool(view: View, call: string, change: (tool: ToolItem) => ToolItem): View {
  for (let t = view.turns.length - 1; t >= 0; t--) {
    const at = view.turns[t].items.findIndex((i) => i.kind === 'tool' && i.call === call);
    if (at < 0) continue;
    const turns = [...view.turns];
    const items = [...turns[t].items];
    items[at] = change(items[at] as ToolItem);
    turns[t] = { ...turns[t], items };
    return { ...view, turns };
  }
  return view;
}

function writeText(view: View, kind: 'text' | 'thinking', message: string, part: number, change: (old: string) => string): View {
  return withLastTurn(view, (turn) => {
    const at = turn.items.findIndex((i) => i.kind === kind && i.message === message && i.part === part);
    const items = [...turn.items];
    if (at < 0) items.push({ kind, message, part, text: change('') });
    else items[at] = { ...(items[at] as { kind: typeof kind; message: string; part: number; text: string }), text: change((items[at] as { text: string }).text) };
    return { ...turn, items };
  });
}

const pathOf = (f: unknown) => (typeof f === 'string' ? f : text(obj(f).file) || text(obj(f).path));

/** Folds one normalised event into the view. */
export function reduceView(view: View, e: Norm): View {
  const s = (k: string) => text(e[k]);
  switch (e.type) {
    case 'prompt':
      return { ...view, turns: [...view.turns, { prompt: { id: s('id'), text: s('text') }, items: [], outcome: null }] };
    case 'turn.started':
      return { ...withLastTurn(view, (t) => t), busy: true, plan: null };
    case 'text.delta':
      return writeText(view, 'text', s('message'), num(e.part), (old) => old + s('delta'));
    case 'text.done':
      return writeText(view, 'text', s('message'), num(e.part), () => s('text'));
    case 'reasoning.delta':
      return writeText(view, 'thinking', s('message'), num(e.part), (old) => old + s('delta'));
    case 'reasoning.done':
      return writeText(view, 'thinking', s('message'), num(e.part), () => s('text'));
    case 'tool.started':
      return withLastTurn(view, (turn) => ({
        ...turn,
        items: [...turn.items, { kind: 'tool', call: s('call'), tool: s('tool'), type: s('kind'), title: s('title'), status: 'preparing', input: {}, output: '', truncated: false, diffs: [], exit: null, shell: null, error: null }],
      }));
    case 'tool.running':
      return updateTool(view, s('call'), (t) => ({ ...t, status: 'running', title: s('title'), input: obj(e.input), type: s('kind') || t.type }));
    case 'tool.progress':
      return updateTool(view, s('call'), (t) => ({ ...t, shell: textOr(e.shell, null) }));
    case 'tool.done':
      return updateTool(view, s('call'), (t) => ({
        ...t, status: 'done', output: s('output'), truncated: e.truncated === true, diffs: (e.diffs as Diff[]) ?? [], exit: typeof e.exit === 'number' ? e.exit : null,
      }));
    case 'tool.failed':
      return updateTool(view, s('call'), (t) => ({ ...t, status: e.rejected ? 'rejected' : e.stopped ? 'stopped' : 'failed', error: s('error') }));
    case 'files.changed': {
      const paths = (Array.isArray(e.files) ? e.files : []).map(pathOf).filter((p) => p && !view.changed.includes(p));
      return paths.length ? { ...view, changed: [...view.changed, ...new Set(paths)] } : view;
    }
    case 'permission.asked':
      return { ...view, permissions: [...view.permissions.filter((p) => p.id !== s('id')), { id: s('id'), action: s('action'), resources: (e.resources as string[]) ?? [], call: textOr(e.call, null) }] };
    case 'permission.replied':
      return { ...view, permissions: view.permissions.filter((p) => p.id !== s('id')) };
    case 'usage':
      return { ...view, usage: { tokens: obj(e.tokens) as Tokens, cost: num(e.cost) } };
    case 'plan.ready':
      return { ...view, plan: { text: s('text') } };
    case 'notice':
      return { ...view, notice: s('text') };
    case 'error':
      return withLastTurn(view, (turn) => ({ ...turn, items: [...turn.items, { kind: 'error', text: s('error') }] }));
    case 'turn.done': {
      const outcome = s('outcome') as Turn['outcome'];
      const error = textOr(e.error, null);
      const next = withLastTurn(view, (turn) => {
        let items = turn.items.map((i) => (i.kind === 'tool' && (i.status === 'preparing' || i.status === 'running') ? { ...i, status: 'stopped' as const } : i));
        if (outcome === 'failed' && error && !items.some((i) => i.kind === 'error' && i.text === error)) items = [...items, { kind: 'error', text: error }];
        return { ...turn, items, outcome };
      });
      return { ...next, busy: false, notice: null, permissions: [] };
    }
    default:
      return view;
  }
}

// ---- Rebuilding from the stored messages ----

export type StoredPart = { type: string; text?: string; callID?: string; tool?: string; state?: Data };
export type StoredMessage = {
  id: string; role: 'user' | 'assistant' | 'idle'; created: number; text?: string; agent?: string; parts?: StoredPart[];
  tokens?: { input?: number; output?: number }; cost?: number; outcome?: string; error?: string;
};

/** The server events the stored messages stand for, oldest first. */
export function eventsOfMessages(newestFirst: StoredMessage[], sessionID: string): Raw[] {
  const out: Raw[] = [];
  for (const m of [...newestFirst].reverse()) {
    const ev = (type: string, data: Data) => out.push({ type, created: m.created, data: { sessionID, ...data } });
    if (m.role === 'user') {
      ev('session.inbox.enqueued', { item: { id: m.id, type: 'user', payload: { text: m.text ?? '' } } });
      ev('session.execution.started', {});
    } else if (m.role === 'assistant') {
      ev('session.step.started', { messageID: m.id, agent: m.agent });
      (m.parts ?? []).forEach((p, part) => {
        if (p.type === 'text') ev('session.text.ended', { messageID: m.id, part, text: p.text ?? '' });
        else if (p.type === 'reasoning') ev('session.reasoning.ended', { messageID: m.id, part, text: p.text ?? '' });
        else if (p.type === 'tool') {
          const state = obj(p.state);
          ev('session.tool.input.started', { messageID: m.id, callID: p.callID, tool: p.tool });
          ev('session.tool.called', { callID: p.callID, tool: p.tool, input: obj(state.input) });
          if (state.status === 'completed') ev('session.tool.success', { callID: p.callID, tool: p.tool, content: state.content, metadata: state.metadata });
          else if (state.status === 'error') ev('session.tool.failed', { callID: p.callID, error: state.error });
        }
      });
      if (m.tokens) ev('session.usage.updated', { tokens: m.tokens, cost: m.cost });
    } else if (m.role === 'idle') {
      const end = m.outcome === 'succeeded' ? 'succeeded' : m.outcome === 'interrupted' ? 'interrupted' : 'failed';
      ev(`session.execution.${end}`, m.error ? { error: { message: m.error } } : {});
    }
  }
  return out;
}

/** A fresh view made from the stored messages, through a normaliser of its own. */
export function rebuildView(newestFirst: StoredMessage[], sessionID: string): View {
  const normalise = createNormaliser();
  let view = emptyView();
  for (const raw of eventsOfMessages(newestFirst, sessionID)) for (const e of normalise(raw)) view = reduceView(view, e);
  return view;
}
