// What the Today page decides from the assistant's lists: wording, due classes, which runs, brief and mail to show.
import type { Commitment, Todo, WorkRun } from '../bridge/hooks';
import { toDate } from '../format/time';
import { activityLabel } from './chatRules';

export const countLine = (n: number) => (n === 0 ? 'Nothing needs you' : n === 1 ? '1 thing needs you' : `${n} things need you`);

export const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** The action offered for each kind of problem the service reports; other kinds have none. */
export const PROBLEM_ACTIONS: Record<string, { label: string; starts?: 'review' | 'setup' }> = {
  account: { label: 'Fix in Connections' },
  routine: { label: 'Turn it on' },
  run: { label: 'See the work' },
  brief: { label: 'See briefs' },
  approval: { label: 'Check the history' },
  review: { label: 'Start the review', starts: 'review' },
  setup: { label: 'Carry on with setup', starts: 'setup' },
};

export const cutDetail = (detail: string | undefined) => {
  const text = detail ?? '';
  return text.length > 180 ? `${text.slice(0, 179)}…` : text;
};

const DAY_MS = 86_400_000;
const dayNumber = (d: Date) => Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / DAY_MS);

export type DueClass = { cls: 'overdue' | 'today' | 'tomorrow' | 'week' | 'later' | 'none'; late: boolean };
const GIVEN = new Set(['overdue', 'today', 'tomorrow', 'week', 'later', 'none']);

/** A to-do's or promise's due class: the service's `when` when given, else from the due date. */
export function dueClass(item: Pick<Todo, 'when' | 'overdue' | 'due_at'>, now = new Date()): DueClass {
  if (item.when && GIVEN.has(item.when)) {
    if (item.when === 'overdue' && !item.overdue) return { cls: 'today', late: false };
    return { cls: item.when as DueClass['cls'], late: Boolean(item.overdue) };
  }
  const due = toDate(item.due_at);
  if (!due) return item.overdue ? { cls: 'overdue', late: true } : { cls: 'none', late: false };
  const days = dayNumber(due) - dayNumber(now);
  if (days < 0) return { cls: 'overdue', late: true };
  if (days === 0) return { cls: 'today', late: false };
  if (days === 1) return { cls: 'tomorrow', late: false };
  return { cls: days <= 7 ? 'week' : 'later', late: false };
}

export function overdueWording(item: Pick<Todo, 'days_late' | 'due_at'>, now = new Date()): string {
  const due = toDate(item.due_at);
  const late = item.days_late && item.days_late > 0 ? item.days_late : due ? dayNumber(now) - dayNumber(due) : 0;
  if (late <= 0) return 'overdue';
  return late === 1 ? '1 day overdue' : `${late} days overdue`;
}

/** The counterpart of a promise, without addresses in brackets. */
export function counterpart(c: Pick<Commitment, 'who' | 'counterparty'>): string {
  if (c.who?.name) return c.who.name;
  const cleaned = (c.counterparty ?? '').replace(/<[^>]*>/g, '').replace(/\([^)]*@[^)]*\)/g, '').replace(/\s+/g, ' ').trim();
  return cleaned || c.who?.email || c.counterparty || '';
}

export type DueEntry = { key: string; kind: 'todo' | 'promise'; id: string; title: string; who: string; when: string; dueMs: number };

/** Open to-dos and the person's own open promises that are overdue or due today, soonest first. */
export function dueToday(todos: Todo[], commitments: Commitment[], now = new Date()): DueEntry[] {
  const entries: DueEntry[] = [];
  const whenText = (item: Todo | Commitment, extra = '') => {
    const { cls } = dueClass(item, now);
    return cls === 'today' ? 'Today' : capitalise(overdueWording(item, now)) + extra;
  };
  const wanted = (item: Todo | Commitment) => ['overdue', 'today'].includes(dueClass(item, now).cls);
  const dueMs = (item: Todo | Commitment) => toDate(item.due_at)?.getTime() ?? Number.MAX_SAFE_INTEGER;
  for (const t of todos) {
    if (t.status === 'open' && wanted(t)) entries.push({ key: `todo:${t.id}`, kind: 'todo', id: t.id, title: t.title, who: 'Mine', when: whenText(t), dueMs: dueMs(t) });
  }
  for (const c of commitments) {
    if (c.status !== 'open' || c.owner !== 'principal' || !wanted(c)) continue;
    const late = dueClass(c, now).cls === 'overdue' && c.source_untrusted ? ', not accepted yet' : '';
    entries.push({ key: `promise:${c.id}`, kind: 'promise', id: c.id, title: c.title, who: `Promised to ${counterpart(c) || 'someone'}`, when: whenText(c, late), dueMs: dueMs(c) });
  }
  return entries.sort((a, b) => a.dueMs - b.dueMs);
}

const IN_PROGRESS = new Set(['queued', 'running', 'retry']);

/** A run's name with a capital first letter, else its kind in words. */
export const runName = (run: Pick<WorkRun, 'name' | 'kind'>) => capitalise(run.name?.trim() || run.kind.replace(/[_-]/g, ' '));

/** What a run is doing now: its last step's own description, a bare tool name in words, else "Getting started". */
export function lastStepWords(steps: unknown[] | undefined): string {
  const last = steps?.at(-1);
  if (typeof last === 'string') return last.trim() ? activityLabel(last) : 'Getting started';
  const step = (last ?? {}) as { description?: unknown; name?: unknown; tool?: unknown };
  if (typeof step.description === 'string' && step.description.trim()) return step.description.trim();
  const tool = typeof step.name === 'string' ? step.name : typeof step.tool === 'string' ? step.tool : '';
  return tool.trim() ? activityLabel(tool) : 'Getting started';
}

const sameDay = (a: Date, b: Date) => a.toDateString() === b.toDateString();

export function runningNow(work: WorkRun[], now = new Date()): { active: WorkRun[]; finished: WorkRun[] } {
  const runs = work.filter((w) => w.kind !== 'brief');
  return {
    active: runs.filter((w) => IN_PROGRESS.has(w.status)).slice(0, 3),
    finished: runs.filter((w) => w.status === 'done' && sameDay(toDate(w.finished_at) ?? new Date(0), now)).slice(0, 3),
  };
}

/** The newest brief with a result, with its title and its first four lines as plain text. */
export function latestBrief(work: WorkRun[], now = new Date()) {
  const briefs = work.filter((w) => w.kind === 'brief' && typeof w.result === 'string' && w.result.trim() !== '');
  const time = (w: WorkRun) => toDate(w.finished_at ?? w.created_at)?.getTime() ?? 0;
  const brief = briefs.sort((a, b) => time(b) - time(a))[0];
  if (!brief) return null;
  const at = toDate(brief.finished_at ?? brief.created_at);
  const morning = at !== null && sameDay(at, now) && at.getHours() < 12;
  const lines = String(brief.result)
    .split('\n')
    .map((l) => l.replace(/^[#>\-* ]+/, '').replace(/[*_`]/g, '').trim())
    .filter(Boolean)
    .slice(0, 4);
  return { run: brief, title: morning ? 'This morning' : 'Latest brief', at: brief.finished_at ?? brief.created_at, lines };
}

export type FeedItem = { id: string; importance?: string; title?: string; sender?: string; ts?: unknown; triage_note?: string; url?: string };

/** Urgent then important mail, newest first within each, at most six. */
export function importantMail(feed: FeedItem[]): FeedItem[] {
  const rank = (f: FeedItem) => (f.importance === 'urgent' ? 0 : 1);
  const time = (f: FeedItem) => toDate(f.ts)?.getTime() ?? 0;
  return feed
    .filter((f) => f.importance === 'urgent' || f.importance === 'important')
    .sort((a, b) => rank(a) - rank(b) || time(b) - time(a))
    .slice(0, 6);
}

export const isWebAddress = (url: unknown) => typeof url === 'string' && /^https?:\/\//i.test(url);

type ChannelRecord = { name?: string; configured?: boolean; owner?: unknown };

/** Whether a phone channel (anything but the web and e-mail) has someone paired. */
export const phonePaired = (channels: ChannelRecord[]) =>
  channels.some((c) => c.name !== 'web' && c.name !== 'email' && c.owner != null && c.owner !== false);

/** Where a suggested to-do came from, as the Decide line says it. */
export function suggestionSource(source: string | undefined): string {
  const s = (source ?? '').replace(/^email from /i, '').trim();
  return s && s !== 'email' ? `From ${s}` : 'From your mail';
}

type Suggested = { status?: string; due?: unknown; title?: string };

/** A promise's suggested change, in words. */
export function changeInWords(s: Suggested, dateText: (v: unknown) => string): string {
  const parts: string[] = [];
  if (s.status === 'done') parts.push('marking it done');
  else if (s.status === 'dropped') parts.push('dropping it');
  else if (s.status === 'open') parts.push('reopening it');
  if (s.due != null && dateText(s.due)) parts.push(`moving it to ${dateText(s.due)}`);
  if (s.title) parts.push(`renaming it “${s.title}”`);
  return parts.join(' and ');
}
