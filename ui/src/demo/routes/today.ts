// The Today plate: everything that needs the person, gathered from the other families and
// sorted by when it is due in the person's own time zone.
import { type DemoState } from '../data';
import { fail } from '../errors';
import { accountsOf } from './accountsChannels';
import { atLocal, dayLabel, DEMO_TIMEZONE, hhmm, isoDate, localDay, localIso, localTime, parseLocal } from './clock';
import { nowSeconds, route, str, type Route } from './kit';
import { addTask, tasksOf } from './tasks';
import { workExtras } from './work';

const ASSISTANT = 'Juniper';
const WHEN = ['overdue', 'today', 'tomorrow', 'week', 'later', 'none'];
const NEEDS = ['approval', 'fix', 'decision', null];
const LANES = ['yours', 'waiting', 'scheduled', 'running'];
const DATED = new Set(['todo', 'promise', 'owed', 'reminder', 'routine', 'waiting_reply']);
const LABELS: Record<string, string> = {
  approval: 'approval waiting for your yes', todo: 'to-do', promise: 'promise you owe', owed: 'promise owed to you',
  suggestion: 'suggested to-do', confirm: 'promise noted from an email, not confirmed', change: 'suggested change to a promise',
  goal: 'proposed goal', fix: 'needs fixing', reminder: 'reminder', routine: 'routine', run: 'work running',
  result: 'work finished today', waiting_reply: 'reply you are waiting for',
};
const ACTION_WORDS: Record<string, string> = {
  email_send: 'send an email', chat_post: 'post a message', calendar_create: 'add to your calendar',
  calendar_update: 'change a calendar event', calendar_cancel: 'cancel a calendar event', doc_share: 'share a document',
};
const ACTIONS = ['remind', 'done', 'drop', 'move', 'accept', 'dismiss', 'cancel', 'retry'];

type Action = { id: string; label: string; kind: 'act' | 'tell' | 'open'; action?: string; when?: string; starter?: string; danger?: boolean };
export type PlateItem = Record<string, unknown> & {
  key: string; type: string; lane: string; needs: string | null; when: string; due_at: number | null; title: string;
};

const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max - 1)}…` : text);
const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();
const plural = (n: number) => `${n} day${n === 1 ? '' : 's'}`;

function whenOf(due: number | null, dated: boolean, today: number): string {
  if (due === null) return dated ? 'none' : 'today';
  const days = localDay(due) - today;
  if (days < 0) return 'overdue';
  if (days === 0) return 'today';
  if (days === 1) return 'tomorrow';
  return days <= 7 ? 'week' : 'later';
}

function says(item: PlateItem, today: number): string | null {
  const due = item.due_at;
  if (due === null) return null;
  const late = today - localDay(due);
  if (item.type === 'reminder' || item.type === 'routine') {
    const days = localDay(due) - today;
    return `${days === 0 ? 'today' : days === 1 ? 'tomorrow' : dayLabel(due)} ${hhmm(due)}`;
  }
  if (item.when === 'overdue' && item.needs === 'decision') return `due ${dayLabel(due)}, ${plural(late)} overdue, not accepted yet`;
  if (item.needs) return item.needs === 'decision' ? `would be due ${dayLabel(due)}` : null;
  if (item.when === 'overdue') return `due ${dayLabel(due)}, ${plural(late)} overdue`;
  if (item.when === 'today') return item.past_time ? `due today at ${hhmm(due)}, that time has gone` : 'due today';
  if (item.when === 'tomorrow') return 'due tomorrow';
  return `due ${dayLabel(due)}`;
}

function actionsFor(item: PlateItem): Action[] {
  const who = item.who ? cut(String((item.who as { name: string }).name), 28) : null;
  const remindTomorrow: Action = { id: 'remind', label: 'Remind me tomorrow', kind: 'act', action: 'remind', when: 'tomorrow' };
  const done: Action = { id: 'done', label: 'Mark done', kind: 'act', action: 'done' };
  const dismiss: Action = { id: 'dismiss', label: 'Dismiss', kind: 'act', action: 'dismiss' };
  const byType: Record<string, Action[]> = {
    promise: [...(who ? [{ id: 'reply', label: `Reply to ${who}`, kind: 'tell' as const, starter: `Email ${who} about this: ` }] : []), remindTomorrow, done],
    owed: [{ id: 'chase', label: `Chase ${who ?? 'them'}`, kind: 'tell', starter: `Chase ${who ?? 'them'} on this, politely.` },
      { id: 'move', label: 'Give it a week', kind: 'act', action: 'move', when: 'week' }, remindTomorrow,
      { id: 'drop', label: 'Drop it', kind: 'act', action: 'drop', danger: true }],
    todo: [done, remindTomorrow, { id: 'handoff', label: `Hand off to ${cut(ASSISTANT, 24)}`, kind: 'tell', starter: 'Take this on for me: ' }],
    suggestion: [{ id: 'accept', label: 'Add to my list', kind: 'act', action: 'accept' }, dismiss],
    confirm: [{ id: 'accept', label: 'Yes, track it', kind: 'act', action: 'accept' }, { id: 'drop', label: 'No', kind: 'act', action: 'drop' }],
    approval: [{ id: 'open', label: 'Open to decide', kind: 'open' }],
    reminder: [{ id: 'remind', label: 'Tomorrow instead', kind: 'act', action: 'remind', when: 'tomorrow' },
      { id: 'cancel', label: 'Cancel it', kind: 'act', action: 'cancel', danger: true }],
    routine: [{ id: 'open', label: 'Open', kind: 'open' }],
    waiting_reply: [remindTomorrow, { id: 'cancel', label: 'Stop waiting', kind: 'act', action: 'cancel', danger: true }],
    change: [{ id: 'accept', label: 'Accept', kind: 'act', action: 'accept' }, dismiss],
    goal: [{ id: 'accept', label: 'Accept', kind: 'act', action: 'accept' }, { id: 'dismiss', label: 'Not now', kind: 'act', action: 'dismiss' },
      { id: 'plan', label: 'See its plan', kind: 'open' }],
    run: [{ id: 'open', label: 'Open', kind: 'open' }],
    result: [{ id: 'open', label: 'See result', kind: 'open' }],
  };
  let list = byType[item.type] ?? [];
  if (item.type === 'fix') {
    list = item.fix === 'run' ? [{ id: 'retry', label: 'Try again', kind: 'act', action: 'retry' }, { id: 'open', label: 'See what went wrong', kind: 'open' }]
      : item.fix === 'account' ? [{ id: 'reconnect', label: 'Reconnect', kind: 'open' }] : [{ id: 'open', label: 'Open', kind: 'open' }];
  }
  if (!(item.type === 'fix' && item.fix === 'account')) list = [...list, { id: 'tell', label: `Tell ${cut(ASSISTANT, 24)} about this`, kind: 'tell' }];
  const seen = new Set<string>();
  return list.filter((a) => !seen.has(a.id) && seen.add(a.id)).map((a) => (item.type === 'change' && a.id === 'accept' ? { ...a, suggestion_id: item.suggestion_id } : a));
}

type Draft = Omit<PlateItem, 'when'> & { id: string };

function gather(state: DemoState): Draft[] {
  const drafts: Draft[] = [];
  const add = (type: string, id: string, lane: string, needs: string | null, title: string, due: number | null, extra: Record<string, unknown> = {}) =>
    drafts.push({ key: `${type}:${id}`, id, type, lane, needs, title: collapse(title), due_at: due, ...extra });
  for (const a of state.approvals.filter((x) => x.status === 'pending')) {
    const first = String(a.summary).split('\n').find((l) => l.trim()) ?? '';
    add('approval', a.id, 'yours', 'approval', first.slice(0, 200), null, { action: a.action, asks: ACTION_WORDS[a.action] ?? a.action.replace(/_/g, ' ') });
  }
  for (const t of state.todos) {
    if (t.status === 'open') add('todo', t.id, 'yours', null, t.title, t.due_at, { source: t.source, outside: t.from_outside, lift_minutes: t.lift_minutes, lift_by: t.lift_by });
    if (t.status === 'suggested') add('suggestion', t.id, 'yours', 'decision', t.title, t.due_at, { source: t.source, outside: t.from_outside });
  }
  for (const c of state.commitments.filter((x) => x.status === 'open') as Array<DemoState['commitments'][number] & Record<string, unknown>>) {
    const who = c.counterparty ? { name: c.counterparty, email: null } : null;
    const type = c.source_untrusted ? 'confirm' : c.owner === 'principal' ? 'promise' : 'owed';
    add(type, c.id, type === 'owed' ? 'waiting' : 'yours', type === 'confirm' ? 'decision' : null, c.title, c.due_at, { who, owner: c.owner, unaccepted: type === 'confirm' });
    const s = c.suggested as { id: string; status: string; due?: number; title?: string } | null;
    if (s && s.status === 'open') add('change', c.id, 'yours', 'decision', s.title ?? c.title, s.due ?? c.due_at, { who, change: s, suggestion_id: s.id });
  }
  for (const g of state.goals.filter((x) => x.status === 'proposed') as Array<Record<string, unknown> & { id: string; title: string }>) {
    add('goal', g.id, 'yours', 'decision', g.title, typeof g.target === 'number' ? g.target : null, { unaccepted: true });
  }
  for (const acc of accountsOf(state).accounts.filter((x) => x.status === 'error' || x.status === 'needs_reconnect')) {
    add('fix', acc.id, 'yours', 'fix', `${acc.label} needs reconnecting`, null, { fix: 'account', level: 'warn' });
  }
  const tasks = tasksOf(state).tasks;
  for (const t of tasks.filter((x) => x.enabled && !x.system && x.next_run !== null && !x.item_key)) {
    add(t.cron ? 'routine' : 'reminder', t.id, 'scheduled', null, t.name, t.next_run);
  }
  const today = localDay(nowSeconds());
  for (const w of state.work as Array<DemoState['work'][number] & Record<string, unknown>>) {
    if (w.status === 'failed') add('fix', w.id, 'yours', 'fix', String(w.name), null, { fix: 'run', level: 'warn' });
    else if (['running', 'queued', 'retry'].includes(w.status) && ['assignment', 'task'].includes(w.kind)) add('run', w.id, 'running', null, String(w.name), null);
    else if (w.status === 'done' && w.result && typeof w.finished_at === 'number' && localDay(w.finished_at) === today) add('result', w.id, 'running', null, String(w.name), null);
  }
  for (const w of workExtras(state).watches.filter((x) => x.status === 'armed')) add('waiting_reply', w.id, 'waiting', null, w.title, w.expires_at);
  for (const t of tasks.filter((x) => x.enabled && x.item_key)) {
    const owner = drafts.find((d) => d.key === t.item_key);
    if (owner) Object.assign(owner, { reminder_at: t.next_run, reminder_task: t.id });
  }
  return drafts;
}

const rank = (list: unknown[], value: unknown) => list.indexOf(value);

/** Every item of the plate, in the plate's order. */
export function plateItems(state: DemoState): PlateItem[] {
  const now = nowSeconds();
  const today = localDay(now);
  const items = gather(state).map((d) => {
    const item = { ...d, when: whenOf(d.due_at as number | null, DATED.has(d.type as string), today) } as unknown as PlateItem;
    const due = item.due_at;
    const t = due === null ? null : localTime(due);
    item.past_time = due !== null && item.when === 'today' && due < now && !(t!.hour === 17 && t!.minute === 0 && t!.second === 0);
    item.due = due === null ? null : localIso(due);
    item.days_late = due === null || item.when !== 'overdue' ? 0 : today - localDay(due);
    item.unaccepted = Boolean(item.unaccepted);
    item.label = LABELS[item.type];
    item.says = says(item, today);
    item.actions = actionsFor(item);
    return item;
  });
  return items.sort((a, b) => rank(WHEN, a.when) - rank(WHEN, b.when) || rank(NEEDS, a.needs) - rank(NEEDS, b.needs)
    || rank(LANES, a.lane) - rank(LANES, b.lane) || (a.due_at ?? Infinity) - (b.due_at ?? Infinity) || a.key.localeCompare(b.key));
}

function counts(items: PlateItem[]) {
  const of = (pred: (i: PlateItem) => boolean) => items.filter(pred).length;
  const lateKinds = ['todo', 'promise', 'owed', 'confirm', 'suggestion', 'goal'];
  const listKinds = ['todo', 'promise', 'owed'];
  return {
    overdue: of((i) => i.when === 'overdue' && lateKinds.includes(i.type)),
    overdue_unaccepted: of((i) => i.when === 'overdue' && lateKinds.includes(i.type) && Boolean(i.unaccepted)),
    today: of((i) => i.when === 'today' && listKinds.includes(i.type)),
    soon: of((i) => (i.when === 'tomorrow' || i.when === 'week') && listKinds.includes(i.type)),
    later: of((i) => (i.when === 'later' || i.when === 'none') && listKinds.includes(i.type)),
    needs_you: of((i) => i.needs !== null), approvals: of((i) => i.needs === 'approval'), suggested: of((i) => i.needs === 'decision'),
    fixes: of((i) => i.needs === 'fix'), waiting: of((i) => i.lane === 'waiting'), scheduled: of((i) => i.lane === 'scheduled'),
    running: of((i) => i.type === 'run'),
  };
}

const REMIND_WHEN = "when is 'today', 'tomorrow', 'week', or an ISO date or date and time (2026-12-01T09:00)";
const MOVE_WHEN = "when is 'today', 'tomorrow', 'week' or a date (2026-12-04)";

function remindAt(when: string, now: number): number {
  if (when === 'tomorrow') return atLocal(now, 1, 9);
  if (['today', 'later', 'later today'].includes(when)) return now + 3 * 3600;
  if (['week', 'next week', 'in a week'].includes(when)) return atLocal(now, 7, 9);
  return parseLocal(when) ?? fail(400, REMIND_WHEN);
}

function moveTo(when: string, now: number): number {
  if (when === 'today') return atLocal(now, 0, 17);
  if (when === 'tomorrow') return atLocal(now, 1, 17);
  if (when === 'week') return atLocal(now, 7, 17);
  if (!/^\d{4}-\d{2}-\d{2}$/.test(when)) return fail(400, MOVE_WHEN);
  const at = parseLocal(`${when}T17:00`);
  return at ?? fail(400, MOVE_WHEN);
}

function act(state: DemoState, item: PlateItem, action: string, when: string): string {
  const now = nowSeconds();
  const cannot = () => fail(400, `that can't be done to ${item.label}`);
  const todo = state.todos.find((t) => t.id === item.id);
  const promise = state.commitments.find((c) => c.id === item.id) as (DemoState['commitments'][number] & Record<string, unknown>) | undefined;
  const tasks = tasksOf(state).tasks;
  switch (action) {
    case 'remind': {
      const at = remindAt(when, now);
      if (at < now + 60) fail(400, `that time has passed (it is ${hhmm(now)} on ${dayLabel(now)} for the principal): give one ahead of now`);
      if (at > now + 366 * 86400) fail(400, 'a reminder is at most a year out');
      if (item.type === 'reminder') {
        Object.assign(tasks.find((t) => t.id === item.id)!, { run_at: at, next_run: at });
        return `Reminder set for ${localIso(at)}`;
      }
      tasks.filter((t) => t.item_key === item.key).forEach((t) => (t.enabled = false));
      addTask(state, { name: item.title, prompt: `Remind me: ${item.title}`, run_at: at, item_key: item.key });
      return `Reminder set for ${dayLabel(at)} ${hhmm(at)}`;
    }
    case 'done':
      if (item.type === 'todo' && todo) todo.status = 'done';
      else if ((item.type === 'promise' || item.type === 'owed') && promise) promise.status = 'done';
      else return cannot();
      return 'Done';
    case 'drop':
    case 'dismiss':
      if ((item.type === 'todo' || item.type === 'suggestion') && todo) todo.status = 'dropped';
      else if (item.type === 'change' && promise) promise.suggested = null;
      else if (['promise', 'owed', 'confirm'].includes(item.type) && promise) promise.status = 'dropped';
      else if (item.type === 'goal') Object.assign(state.goals.find((g) => g.id === item.id)!, { status: 'dropped' });
      else return cannot();
      return item.type === 'suggestion' ? 'Dismissed' : 'Dropped';
    case 'move': {
      const at = moveTo(when, now);
      if (item.type === 'todo' && todo) todo.due_at = at;
      else if ((item.type === 'promise' || item.type === 'owed') && promise) promise.due_at = at;
      else return cannot();
      return `Moved to ${dayLabel(at)}`;
    }
    case 'accept':
      if (item.type === 'suggestion' && todo) return (todo.status = 'open'), 'On your list';
      if (item.type === 'confirm' && promise) return (promise.source_untrusted = false), 'Confirmed';
      if (item.type === 'change' && promise) {
        const s = promise.suggested as unknown as { due?: number; title?: string };
        Object.assign(promise, { due_at: s.due ?? promise.due_at, title: s.title ?? promise.title, suggested: null });
        return 'Updated';
      }
      if (item.type === 'goal') return Object.assign(state.goals.find((g) => g.id === item.id)!, { status: 'active' }), 'Goal accepted';
      return cannot();
    case 'cancel':
      if (item.type === 'reminder') return (tasks.find((t) => t.id === item.id)!.enabled = false), 'Reminder cancelled';
      if (item.type === 'waiting_reply') {
        Object.assign(workExtras(state).watches.find((w) => w.id === item.id)!, { status: 'cancelled', ended_at: now });
        return 'No longer waiting';
      }
      return cannot();
    default:
      if (item.type !== 'fix' || item.fix !== 'run') return cannot();
      Object.assign(state.work.find((w) => w.id === item.id)!, { status: 'running', started_at: now });
      return 'Trying again';
  }
}

export const todayRoutes: Route[] = [
  route('GET', /^plate$/, ({ state }) => {
    const now = nowSeconds();
    const items = plateItems(state);
    return { as_of: localIso(now), tz: DEMO_TIMEZONE, day: isoDate(now), items, hidden: 0, counts: counts(items) };
  }),
  route('POST', /^plate\/([^/]+)\/act$/, ({ state, params: [key], body }) => {
    const action = str(body.action);
    if (!ACTIONS.includes(action)) fail(400, `action is one of ${ACTIONS.join(', ')}`);
    const item = plateItems(state).find((i) => i.key === key) ?? fail(404, "that item isn't on your plate any more");
    const did = act(state, item, action, str(body.when).trim().toLowerCase());
    return { ok: true, did, key, item: plateItems(state).find((i) => i.key === key) ?? null };
  }),
];
