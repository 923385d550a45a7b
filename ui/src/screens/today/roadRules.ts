// The road ahead: everything that waits, is due, runs or is scheduled, as one list of items placed in a
// day row and a lane and weighed by how much of the person's time it needs.
import type { Approval, Commitment, Goal, Todo, WorkRun } from '../../bridge/hooks';
import { relativeTime, shortDay, toDate } from '../../format/time';
import { capitalise, counterpart, dueClass, lastStepWords, overdueWording, suggestionSource } from '../../shared/todayRules';
import { ROUTINES, type Task } from '../../shared/scheduleRules';
import type { Followup, Watch } from '../../shared/commitmentRules';

export const ROWS = ['Overdue', 'Today', 'Tomorrow', 'This week', 'Later'];
export type Lane = 'you' | 'others' | 'sched' | 'running';
export const LANES: Array<{ id: Lane; label: string }> = [
  { id: 'you', label: 'Yours' }, { id: 'others', label: 'Waiting on others' }, { id: 'sched', label: 'Scheduled' }, { id: 'running', label: 'Running' },
];
export const laneLabel = (lane: Lane) => LANES.find((l) => l.id === lane)!.label;

export type RoadItem = {
  id: string; kind: Lane; bucket: number; title: string; when: string; who: string; lift: number; estimated: 'you' | 'assistant' | 'default';
  late: boolean; movable: boolean; setLift: { call: 'todo' | 'promise'; id: string } | null;
  action: { type: 'open'; label: string; to: [string, string | null, string?] } | { type: 'done' } | null;
  plate: string | null; detail: string[]; decision: 'todo' | 'change' | 'confirm' | 'goal' | 'problem' | 'approval' | null;
  source?: unknown; approval?: boolean;
};

export type TodoRecord = Todo & { notes?: string; lift_minutes?: unknown; lift_by?: string };
export type PromiseRecord = Commitment & { note?: string; source?: string; lift_minutes?: unknown; lift_by?: string };
export type GoalRecord = Goal & { why?: string; measure?: string; target?: unknown };
type Attention = { kind: string; level: string; id: string; text: string; detail?: string };

/** "25 min", "1 h", "1 h 30 min". */
export function timeWords(minutes: number): string {
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h} h ${m} min` : `${h} h`;
}
export const totalWords = (minutes: number) => (minutes === 0 ? 'none of yours' : `about ${timeWords(minutes)}`);
export function itemTimeWords(item: Pick<RoadItem, 'lift' | 'estimated'>): string {
  if (item.lift === 0) return 'None of yours';
  if (item.estimated === 'you') return `${timeWords(item.lift)}, set by you`;
  if (item.estimated === 'default') return `about ${timeWords(item.lift)} (default)`;
  return `about ${timeWords(item.lift)}`;
}
export const sizeClass = (minutes: number) => (minutes < 15 ? 0 : minutes < 45 ? 1 : 2);

/** Time needed by a to-do or promise: the given minutes (1 to 480) or the default. */
export function liftOf(x: { lift_minutes?: unknown; lift_by?: string }, fallback: number): Pick<RoadItem, 'lift' | 'estimated'> {
  const n = x.lift_minutes;
  if (typeof n === 'number' && Number.isFinite(n) && n >= 1) return { lift: Math.min(Math.round(n), 480), estimated: x.lift_by === 'you' ? 'you' : 'assistant' };
  return { lift: fallback, estimated: 'default' };
}

const BUCKET: Record<string, number> = { overdue: 0, today: 1, tomorrow: 2, week: 3, later: 4, none: 4 };
const DAY_MS = 86_400_000;
const dayNumber = (d: Date) => Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / DAY_MS);

function bucketOfTime(value: unknown, now: Date): number {
  const d = toDate(value);
  if (!d) return 4;
  const days = dayNumber(d) - dayNumber(now);
  return days <= 0 ? 1 : days === 1 ? 2 : days <= 7 ? 3 : 4;
}

const lineOf = (text: string, names: string[]) => text.split('\n').map((l) => l.trim()).find((l) => names.some((n) => l.toLowerCase().startsWith(`${n.toLowerCase()}:`)))?.replace(/^[^:]*:\s*/, '') ?? '';
const BACKGROUND = new Set(['heartbeat', 'reflection', 'self_check']);
const BRIEFING = new Set(['morning_brief', 'weekend_brief', 'midday_digest', 'goal_review']);
const clock = (d: Date) => d.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' });

export type RoadSources = {
  name: string; approvals: Approval[]; todos: TodoRecord[]; commitments: PromiseRecord[]; goals: GoalRecord[]; attention: Attention[];
  followups: Followup[]; watches: Watch[]; tasks: Task[]; work: WorkRun[]; actionLabel?: (action: string | undefined) => string;
};

export function roadItems(s: RoadSources, now = new Date()): RoadItem[] {
  const items: RoadItem[] = [];
  const base = { late: false, movable: false, setLift: null, action: null, plate: null, detail: [], decision: null, estimated: 'assistant' as const };
  for (const a of s.approvals) {
    const text = a.summary ?? '';
    const subject = lineOf(text, ['Subject', 'Title']) || text.split('\n')[0] || '';
    const to = lineOf(text, ['To', 'With']);
    items.push({ ...base, id: `approval:${a.id}`, kind: 'you', bucket: 1, title: `${s.actionLabel?.(a.action) ?? 'A request'}: ${subject}`, when: 'Today',
      who: to ? `Goes to ${to}` : `${s.name} asks first`, lift: 2, action: { type: 'open', label: 'Open to decide', to: ['today', `approval:${a.id}`] },
      plate: `approval:${a.id}`, detail: [...text.split('\n').filter(Boolean), 'Nothing goes out until you’ve read it in full and approved it.'], decision: 'approval', approval: true });
  }
  for (const t of s.todos.filter((x) => x.status === 'suggested')) {
    const { cls } = dueClass(t, now);
    const late = cls === 'overdue';
    const src = (t.source ?? '').replace(/^email from /i, '').trim();
    items.push({ ...base, id: `todo:${t.id}`, kind: 'you', bucket: late ? 0 : 1, late, title: `Add to your list? ${t.title}`,
      when: late ? `${capitalise(overdueWording(t, now))}, not accepted yet` : 'Today', who: suggestionSource(t.source), lift: 1, plate: `suggestion:${t.id}`,
      detail: [t.notes ?? '', t.due_at ? `Due ${shortDay(t.due_at)}` : '', /e-?mail/i.test(t.source ?? '') ? `Spotted in an ${t.source}` : src || 'Spotted in your mail',
        t.from_outside ? 'From someone else’s email: check it’s really yours to do.' : ''].filter(Boolean), decision: 'todo', source: t });
  }
  const open = s.commitments.filter((c) => c.status === 'open');
  for (const c of open.filter((x) => x.source_untrusted || (x.suggested && typeof x.suggested === 'object'))) {
    const change = Boolean(c.suggested && typeof c.suggested === 'object');
    const who = counterpart(c);
    items.push({ ...base, id: `promise:${c.id}`, kind: 'you', bucket: 1, title: `${change ? 'A change to confirm' : 'Confirm the promise'}: ${c.title}`, when: 'Today',
      who: c.owner === 'principal' ? `You owe ${who || 'someone'}` : `${who || 'Someone'} owes you`, lift: 1, plate: `${change ? 'change' : 'confirm'}:${c.id}`,
      detail: [c.due_at ? `Due ${shortDay(c.due_at)}` : 'No date', change ? `${s.name} worked out a change from something it read.` : `Taken from an email: ${s.name} follows it up once you confirm it’s real.`],
      decision: change ? 'change' : 'confirm', source: c });
  }
  for (const g of s.goals.filter((x) => x.status === 'proposed')) {
    items.push({ ...base, id: `goal:${g.id}`, kind: 'you', bucket: 1, title: `Proposed goal: ${g.title}`, when: 'Today', who: `Proposed by ${s.name}`, lift: 2,
      plate: `goal:${g.id}`, detail: [g.why ?? '', g.measure ? `Measured by: ${g.measure}` : '', toDate(g.target) ? `Target: ${shortDay(g.target)}` : '',
        g.next_step?.title ? `First step: ${g.next_step.title}` : '', 'It starts when you accept it.'].filter(Boolean), decision: 'goal', source: g });
  }
  for (const p of s.attention.filter((x) => x.kind !== 'commitment')) {
    items.push({ ...base, id: `fix:${p.kind}:${p.id}`, kind: 'you', bucket: 1, title: p.text, when: 'Now', who: 'Needs fixing', lift: 5, plate: `fix:${p.kind}:${p.id}`,
      detail: [[...(p.detail ?? '')].slice(0, 400).join('')].filter(Boolean), decision: 'problem', source: p });
  }
  for (const t of s.todos.filter((x) => x.status === 'open')) {
    const { cls, late } = dueClass(t, now);
    const when = late ? capitalise(overdueWording(t, now)) : cls === 'today' ? 'Today' : cls === 'tomorrow' ? 'Tomorrow' : t.due_at ? `Due ${shortDay(t.due_at)}` : 'Any time';
    items.push({ ...base, ...liftOf(t, 15), id: `todo:${t.id}`, kind: 'you', bucket: BUCKET[cls], late, title: t.title, when, who: 'Your to-do', movable: true,
      setLift: { call: 'todo', id: t.id }, action: { type: 'done' }, plate: `todo:${t.id}`, detail: [t.notes ?? ''].filter(Boolean), source: t });
  }
  for (const c of open.filter((x) => !x.source_untrusted)) {
    const { cls, late } = dueClass(c, now);
    const who = counterpart(c) || 'someone';
    const when = late ? capitalise(overdueWording(c, now)) : cls === 'today' ? 'Today' : cls === 'tomorrow' ? 'Tomorrow' : c.due_at ? `Due ${shortDay(c.due_at)}` : 'Any time';
    if (c.owner === 'principal') {
      items.push({ ...base, ...liftOf(c, 30), id: `promise:${c.id}`, kind: 'you', bucket: BUCKET[cls], late, title: c.title, when, who: `Promised to ${who}`, movable: true,
        setLift: { call: 'promise', id: c.id }, action: { type: 'done' }, plate: `promise:${c.id}`,
        detail: [`You promised ${who} this.`, c.note ?? '', c.source ?? '', late ? '' : `${s.name} reminds you before it’s due.`].filter(Boolean), source: c });
    } else {
      items.push({ ...base, id: `owed:${c.id}`, kind: 'others', bucket: BUCKET[cls], late, title: c.title, when, who: `Owed to you by ${who}`, lift: 0, plate: `owed:${c.id}`,
        detail: [`${who} promised you this.`, c.note ?? '', c.source ?? '', `${s.name} checks on it when it’s due.`].filter(Boolean), source: c });
    }
  }
  for (const f of s.followups) {
    const days = f.you_wrote_days_ago;
    const who = f.counterpart_name || f.counterpart || 'Someone';
    const when = days == null ? 'Waiting on a reply' : days < 1 ? 'Waiting since today' : days < 2 ? 'Waiting 1 day' : `Waiting ${Math.floor(days)} days`;
    items.push({ ...base, id: `reply:${f.account_id}:${f.thread_id}`, kind: 'others', bucket: days != null && days < 2 ? 1 : 3, title: f.subject || '(no subject)', when, who, lift: 0,
      detail: [`You wrote to ${who} and they haven’t answered.`, f.counterpart && f.counterpart !== who ? f.counterpart : '', f.account ? `In ${f.account}` : ''].filter(Boolean) });
  }
  for (const w of s.watches.filter((x) => x.status === 'armed' || x.status === 'matched')) {
    const created = toDate(w.created_at);
    const days = created ? (now.getTime() - created.getTime()) / DAY_MS : null;
    items.push({ ...base, id: `watch:${w.id}`, kind: 'others', bucket: days != null && days < 2 ? 1 : 3, title: w.title,
      when: days == null ? 'Waiting on a reply' : days < 1 ? 'Waiting since today' : days < 2 ? 'Waiting 1 day' : `Waiting ${Math.floor(days)} days`,
      who: `${s.name} is watching for it`, lift: 0, plate: `watch:${w.id}`,
      detail: [w.status === 'matched' ? 'The reply is in: you’re being told now.' : `${s.name} tells you when they answer.`, toDate(w.expires_at) ? `It stops watching ${shortDay(w.expires_at)}.` : ''].filter(Boolean) });
  }
  for (const t of s.tasks.filter((x) => x.enabled !== false && x.next_run != null && !x.item_key && !BACKGROUND.has(x.name) && !BRIEFING.has(x.name))) {
    const next = toDate(t.next_run);
    if (!next) continue;
    const bucket = Math.max(1, bucketOfTime(t.next_run, now));
    const days = dayNumber(next) - dayNumber(now);
    const when = days <= 0 ? `Today ${clock(next)}` : days === 1 ? `Tomorrow ${clock(next)}` : `${shortDay(t.next_run)}, ${clock(next)}`;
    items.push({ ...base, id: `task:${t.id}`, kind: 'sched', bucket, title: t.prompt || t.name, when, who: t.system ? `${s.name}’s routine` : 'Your reminder', lift: 0,
      action: { type: 'open', label: 'Open', to: t.system ? ['routines', null, `routine:${t.id}`] : ['reminders', null, `reminder:${t.id}`] },
      plate: `${t.cron ? 'routine' : 'reminder'}:${t.id}`, detail: [ROUTINES.find((r) => r.name === t.name)?.description ?? t.prompt ?? ''].filter(Boolean) });
  }
  const seen = new Set<string>();
  for (const r of s.work.filter((x) => x.kind !== 'brief' && !BACKGROUND.has(x.kind))) {
    const title = capitalise(r.name?.trim() || r.kind.replace(/[_-]/g, ' '));
    if (['queued', 'running', 'retry'].includes(r.status)) {
      const doing = lastStepWords(r.steps);
      items.push({ ...base, id: `run:${r.id}`, kind: 'running', bucket: 1, title, when: doing, who: `${s.name} is on it`, lift: 0, plate: `run:${r.id}`,
        action: { type: 'open', label: 'Follow', to: ['running', r.id] }, detail: [r.request ? `Asked: ${r.request}` : '', `Under way: ${doing.toLowerCase()}.`].filter(Boolean) });
    } else if (r.status === 'done' && typeof r.result === 'string' && r.result.trim() && toDate(r.finished_at) && dayNumber(toDate(r.finished_at)!) === dayNumber(now) && !seen.has(title)) {
      seen.add(title);
      const lines = r.result.split('\n').map((l) => l.replace(/^[#>\-* ]+/, '').replace(/[*_`]/g, '').trim()).filter(Boolean).slice(0, 3);
      items.push({ ...base, id: `result:${r.id}`, kind: 'you', bucket: 1, title, when: `Finished ${relativeTime(r.finished_at)}`, who: `${s.name} finished it`, lift: 5,
        plate: `result:${r.id}`, action: { type: 'open', label: 'See result', to: ['running', r.id] }, detail: [r.request ?? '', ...lines].filter(Boolean) });
    }
  }
  return items;
}

export type Cell = { bucket: number; kind: Lane; items: RoadItem[]; more: number };

/** Items per row and lane: approvals first, then the most time first; 12 shown, the rest counted. */
export function cellsOf(items: RoadItem[]): Cell[] {
  const cells: Cell[] = [];
  for (let bucket = 0; bucket < ROWS.length; bucket++) {
    for (const lane of LANES) {
      const all = items.filter((i) => i.bucket === bucket && i.kind === lane.id)
        .sort((a, b) => Number(Boolean(b.approval)) - Number(Boolean(a.approval)) || b.lift - a.lift);
      if (all.length) cells.push({ bucket, kind: lane.id, items: all.slice(0, 12), more: Math.max(0, all.length - 12) });
    }
  }
  return cells;
}

export const rowTotals = (items: RoadItem[]) => ROWS.map((_, b) => items.filter((i) => i.bucket === b).reduce((n, i) => n + i.lift, 0));

export function headerLine(totals: number[]): string {
  const t = totals[0] + totals[1];
  return t > 0 ? capitalise(`about ${timeWords(t)} of your time, overdue and today`) : 'None of your time is needed today';
}

/** The day a move chip or drag puts an item on: today plus 0, 1, 3 or 14 days, as year-month-day. */
export function moveDate(bucket: number, now = new Date()): string | null {
  const plus = ({ 1: 0, 2: 1, 3: 3, 4: 14 } as Record<number, number>)[bucket];
  if (plus === undefined) return null;
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + plus);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export const TIME_CHIPS = [
  { minutes: 5, label: '5 min', aria: 'Set your time to 5 minutes' },
  { minutes: 15, label: '15 min', aria: 'Set your time to 15 minutes' },
  { minutes: 30, label: '30 min', aria: 'Set your time to 30 minutes' },
  { minutes: 60, label: '1 h', aria: 'Set your time to 1 hour' },
  { minutes: 120, label: '2 h+', aria: 'Set your time to 2 hours or more' },
];
