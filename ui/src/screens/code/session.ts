// The rules of one folder's coding session: how envelopes become the feed, and the small decisions around it.

export type Change = 'add' | 'update' | 'delete';
export type FileChange = { path: string; change: Change; diff?: string };
export type StepStatus = 'running' | 'ok' | 'error' | 'declined' | 'stopped';
export type PlanItem = { text: string; status: 'pending' | 'in_progress' | 'completed' };

export type FeedItem =
  | { kind: 'user'; text: string }
  | { kind: 'assistant'; id: string; text: string; streaming: boolean }
  | { kind: 'reasoning'; text: string }
  | {
      kind: 'step'; id: string; stepKind: string; title: string; command?: string; path?: string;
      status: StepStatus; output?: string; exitCode?: number; files: FileChange[];
    }
  | { kind: 'plan'; text: string; decided?: 'approved' | 'revised' }
  | { kind: 'denied'; tool: string; input: unknown; stepId?: string; rule: string | null }
  | { kind: 'notice'; text: string }
  | { kind: 'error'; text: string }
  | { kind: 'ended'; stopped: boolean; exitCode: number | null };

export type StepItem = Extract<FeedItem, { kind: 'step' }>;

export type WorkspaceState = {
  sessionId: string | null;
  agent: string | null;
  model: string | null;
  items: FeedItem[];
  plan: PlanItem[];
  usage: { input: number; output: number; cost: number | null } | null;
  running: boolean;
  lastSeq: number;
  changed: Record<string, Change>;
};

export type Envelope = { v?: number; session_id: string; seq: number; ts?: number; source?: string; event: Record<string, unknown> & { type: string } };

export const emptyWorkspace = (): WorkspaceState => ({
  sessionId: null, agent: null, model: null, items: [], plan: [], usage: null, running: false, lastSeq: 0, changed: {},
});

export const NO_ANSWER_NOTICE = 'It ended without answering. Send it again; if it keeps happening, try another coding engine.';

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

function fileList(v: unknown): FileChange[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((f) => {
    const path = str(f?.path);
    const change = f?.change;
    if (!path || (change !== 'add' && change !== 'update' && change !== 'delete')) return [];
    return [{ path, change, ...(typeof f.diff === 'string' ? { diff: f.diff } : {}) } as FileChange];
  });
}

/** The command rule a refused tool would be allowed by, or null when none can be written safely. */
export function ruleFor(tool: string, input: unknown): string | null {
  if (tool === 'Bash') {
    const command = (input as { command?: unknown } | null)?.command;
    if (typeof command !== 'string' || /[\n\r,()*]/.test(command)) return null;
    const flat = command.trim().replace(/\s+/g, ' ');
    return flat === '' || flat.length > 200 ? null : `Bash(${flat})`;
  }
  return /^[A-Za-z0-9_]+$/.test(tool) ? tool : null;
}

const stepIndex = (items: FeedItem[], id: string) => items.findLastIndex((i) => i.kind === 'step' && i.id === id);

function withStep(items: FeedItem[], id: string, change: (s: StepItem) => StepItem): FeedItem[] {
  const at = stepIndex(items, id);
  if (at < 0) return items;
  const next = items.slice();
  next[at] = change(items[at] as StepItem);
  return next;
}

function applyEvent(s: WorkspaceState, e: Envelope['event']): WorkspaceState {
  const items = s.items;
  const last = items[items.length - 1];
  switch (e.type) {
    case 'user.message':
      return { ...s, items: [...items, { kind: 'user', text: str(e.text) ?? '' }], running: true };
    case 'session.started':
      return { ...s, agent: str(e.agent) ?? s.agent, model: str(e.model) ?? s.model };
    case 'message.delta': {
      const id = str(e.message_id) ?? '';
      const text = str(e.text) ?? '';
      if (last?.kind === 'assistant' && last.id === id) {
        return { ...s, items: [...items.slice(0, -1), { ...last, text: last.text + text, streaming: true }] };
      }
      return { ...s, items: [...items, { kind: 'assistant', id, text, streaming: true }] };
    }
    case 'message': {
      const item: FeedItem = { kind: 'assistant', id: str(e.message_id) ?? '', text: str(e.text) ?? '', streaming: false };
      const at = items.findIndex((i) => i.kind === 'assistant' && i.id === item.id);
      return { ...s, items: at < 0 ? [...items, item] : items.map((i, n) => (n === at ? item : i)) };
    }
    case 'reasoning':
      return { ...s, items: [...items, { kind: 'reasoning', text: str(e.text) ?? '' }] };
    case 'plan.updated':
      return { ...s, plan: Array.isArray(e.items) ? (e.items as PlanItem[]) : [] };
    case 'plan.proposed': {
      const text = str(e.text) ?? '';
      const kept = last?.kind === 'assistant' && last.text.trim() === text.trim() ? items.slice(0, -1) : items;
      return { ...s, items: [...kept, { kind: 'plan', text }] };
    }
    case 'step.started': {
      const id = str(e.step_id) ?? '';
      if (stepIndex(items, id) >= 0) return s;
      const step: StepItem = {
        kind: 'step', id, stepKind: str(e.kind) ?? 'other', title: str(e.title) ?? 'Step', status: 'running', files: [],
        ...(str(e.command) ? { command: str(e.command) } : {}), ...(str(e.path) ? { path: str(e.path) } : {}),
      };
      return { ...s, items: [...items, step] };
    }
    case 'step.output':
      return { ...s, items: withStep(items, str(e.step_id) ?? '', (st) => ({ ...st, output: str(e.output) ?? '' })) };
    case 'step.completed': {
      const id = str(e.step_id) ?? '';
      const files = fileList(e.files);
      let list = items;
      if (stepIndex(list, id) < 0) {
        list = [...list, { kind: 'step', id, stepKind: files.length ? 'file_edit' : 'other', title: files[0]?.path ?? 'Step', status: 'running', files: [] }];
      }
      const status = (['ok', 'error', 'declined'].includes(e.status as string) ? e.status : 'error') as StepStatus;
      list = withStep(list, id, (st) => ({
        ...st, status, files, output: str(e.output) ?? st.output,
        ...(num(e.exit_code) !== undefined ? { exitCode: num(e.exit_code) } : {}),
      }));
      const changed = status === 'ok' && files.length ? { ...s.changed, ...Object.fromEntries(files.map((f) => [f.path, f.change])) } : s.changed;
      return { ...s, items: list, changed };
    }
    case 'permission.denied': {
      const tool = str(e.tool) ?? '';
      return { ...s, items: [...items, { kind: 'denied', tool, input: e.input ?? null, stepId: str(e.step_id), rule: ruleFor(tool, e.input) }] };
    }
    case 'usage':
      return { ...s, usage: { input: num(e.input_tokens) ?? 0, output: num(e.output_tokens) ?? 0, cost: num(e.cost_usd) ?? null } };
    case 'turn.completed': {
      const text = str(e.result);
      if (e.is_error !== true || !text || items.some((i) => i.kind === 'error' && i.text === text)) return s;
      return { ...s, items: [...items, { kind: 'error', text }] };
    }
    case 'error':
      return { ...s, items: [...items, { kind: 'error', text: str(e.message) ?? '' }] };
    case 'notice':
      return { ...s, items: [...items, { kind: 'notice', text: str(e.text) ?? '' }] };
    case 'session.ended': {
      const stopped = e.stopped === true;
      let list: FeedItem[] = items.map((i) => {
        if (i.kind === 'step' && i.status === 'running') return { ...i, status: stopped ? 'stopped' : 'error' };
        if (i.kind === 'assistant' && i.streaming) return { ...i, streaming: false };
        return i;
      });
      if (stopped) list = [...list, { kind: 'ended', stopped, exitCode: num(e.exit_code) ?? null }];
      else if (list.length && list[list.length - 1].kind === 'user') list = [...list, { kind: 'notice', text: NO_ANSWER_NOTICE }];
      return { ...s, running: false, items: list };
    }
    default:
      return s;
  }
}

/** Applies one envelope; the state comes back unchanged when it belongs elsewhere or is a repeat. */
export function reduceEnvelope(s: WorkspaceState, env: Envelope): WorkspaceState {
  if (!env?.event || typeof env.seq !== 'number') return s;
  if ((s.sessionId !== null && env.session_id !== s.sessionId) || env.seq <= s.lastSeq) return s;
  return applyEvent({ ...s, sessionId: env.session_id, lastSeq: env.seq }, env.event);
}

/** Replays a stored Claude Code session as if it had just run. */
export function replayStored(start: WorkspaceState, events: Array<Envelope['event']>): WorkspaceState {
  const replayed = events.reduce<WorkspaceState>(
    (s, event, i) => reduceEnvelope(s, { v: 1, session_id: 'claude-code', seq: i + 1, source: 'claude', event }),
    { ...start, sessionId: null, lastSeq: 0 },
  );
  const items = replayed.items.map((i): FeedItem => {
    if (i.kind === 'step' && i.status === 'running') return { ...i, status: 'ok' };
    if (i.kind === 'assistant' && i.streaming) return { ...i, streaming: false };
    return i;
  });
  return { ...replayed, items, running: false, agent: 'claude', sessionId: start.sessionId, lastSeq: start.lastSeq };
}

/** Index of the plan waiting for a decision, or -1. */
export function pendingPlanIndex(items: FeedItem[]): number {
  for (let n = items.length - 1; n >= 0; n--) {
    const i = items[n];
    if (i.kind === 'user') return -1;
    if (i.kind === 'plan') return i.decided ? -1 : n;
  }
  return -1;
}

/** Marks the plan at a feed index (the pending one by default); items sent meanwhile don't move it. */
export function decidePlan(s: WorkspaceState, decided: 'approved' | 'revised', at = pendingPlanIndex(s.items)): WorkspaceState {
  const item = s.items[at];
  if (item?.kind !== 'plan') return s;
  return { ...s, items: s.items.map((i, n) => (n === at ? { ...item, decided } : i)) };
}

export type Tone = 'ok' | 'info' | 'warn' | 'err';

export function stepPill(step: StepItem, planMode: boolean): { text: string; tone: Tone } {
  switch (step.status) {
    case 'running':
      return { text: 'Running', tone: 'info' };
    case 'ok':
      return { text: step.exitCode !== undefined ? `exit ${step.exitCode}` : 'Done', tone: 'ok' };
    case 'stopped':
      return { text: 'Stopped', tone: 'warn' };
    case 'declined':
      return { text: planMode ? 'Skipped while planning' : 'Not allowed', tone: 'warn' };
    default:
      return { text: step.exitCode !== undefined ? `exit ${step.exitCode}` : 'Failed', tone: 'err' };
  }
}
