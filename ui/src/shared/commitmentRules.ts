// Work › Commitments: what the list shows for each to-do, promise, conversation and watch, how they
// are grouped and filtered, and which entry of the service's action list belongs to an item.
import type { Commitment, Todo } from '../bridge/hooks';
import { relativeTime, toDate } from '../format/time';
import { capitalise, counterpart, dueClass, overdueWording } from './todayRules';

export type TodoItem = Todo & { notes?: string; context_id?: string | null; lift_minutes?: number | null };
export type Promise_ = Commitment & { note?: string; source?: string; files?: unknown[]; context_id?: string | null };

const DAY_MS = 86_400_000;
const dayNumber = (d: Date) => Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / DAY_MS);

/** "today", "tomorrow", "yesterday", else "Mon 14 Dec". */
export function dateInWords(value: unknown, now = new Date()): string {
  const d = toDate(value);
  if (!d) return '';
  const days = dayNumber(d) - dayNumber(now);
  if (days === 0) return 'today';
  if (days === 1) return 'tomorrow';
  if (days === -1) return 'yesterday';
  return d.toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' });
}

/** The due text of a list line. */
export function dueLine(item: Pick<Todo, 'due_at' | 'when' | 'overdue' | 'days_late'>, unconfirmed: boolean, now = new Date()): string {
  const { cls, late } = dueClass(item, now);
  const date = dateInWords(item.due_at, now);
  if (late && date) return `Overdue · ${date}${unconfirmed ? ' · not accepted yet' : ''}`;
  if (late || cls === 'overdue') return 'Overdue';
  if (date) return `Due ${date}`;
  return 'Any time';
}

/** The sheet's "When": the service's own wording when late, else the due date. */
export function sheetWhen(item: Pick<Todo, 'due_at' | 'when' | 'overdue' | 'days_late'>, says: string | null | undefined, unconfirmed: boolean, now = new Date()): string {
  const { late } = dueClass(item, now);
  const date = dateInWords(item.due_at, now);
  if (late) {
    if (says?.trim()) return capitalise(says.trim());
    if (date) return capitalise(`due ${date}, ${overdueWording(item, now)}${unconfirmed ? ', not accepted yet' : ''}`);
    return 'Overdue';
  }
  return date ? `Due ${date}` : 'Any time';
}

export type Group = 'late' | 'soon' | 'later';
export const GROUP_TITLES: Record<Group, string> = { late: 'Overdue', soon: 'This week', later: 'Later or no date' };

export function groupOf(item: Pick<Todo, 'due_at' | 'when' | 'overdue'>, now = new Date()): Group {
  const { cls, late } = dueClass(item, now);
  if (late || cls === 'overdue') return 'late';
  if (cls === 'today' || cls === 'tomorrow' || cls === 'week') return 'soon';
  return 'later';
}

export type Followup = {
  account_id: string; thread_id: string; subject?: string; counterpart?: string; counterpart_name?: string; account?: string;
  they_wrote_hours_ago?: number; you_wrote_days_ago?: number;
};

export function waitingOnYou(f: Followup): string {
  const who = f.counterpart_name || f.counterpart || 'Someone';
  const hours = Math.max(0, Math.round(f.they_wrote_hours_ago ?? 0));
  const since = hours < 48 ? `${hours} h` : `${Math.floor(hours / 24)} days`;
  return `${who} is waiting on your reply, ${since}`;
}

export function waitingOnThem(f: Followup): string {
  const who = f.counterpart_name || f.counterpart || 'someone';
  return `Waiting on ${who}’s reply, ${Math.max(0, Math.round(f.you_wrote_days_ago ?? 0))} days`;
}

export type Watch = { id: string; title: string; status: string; created_at?: unknown; expires_at?: unknown; ended_at?: unknown };

export const watchIsOpen = (w: Watch) => w.status === 'armed' || w.status === 'matched';

export function watchWording(w: Watch, now = Date.now()): string {
  switch (w.status) {
    case 'armed': return 'Waiting on a reply';
    case 'matched': return 'Reply in, telling you now';
    case 'fired': return `Reply came ${relativeTime(w.ended_at, now)}`;
    case 'expired': return 'Nobody replied in time';
    default: return `Stopped waiting ${relativeTime(w.ended_at, now)}`;
  }
}

export const promiseWho = (c: Promise_) => {
  const who = counterpart(c) || 'someone';
  return c.owner === 'principal' ? `Promised to ${who}` : `Owed to me by ${who}`;
};

export type Filter = 'all' | 'mine' | 'owed' | 'waiting';
export const FILTERS: Array<{ id: Filter; label: string }> = [
  { id: 'all', label: 'All' },
  { id: 'mine', label: 'Mine to do' },
  { id: 'owed', label: 'Owed to me' },
  { id: 'waiting', label: 'Waiting on a reply' },
];

export type EntryKind = 'todo' | 'promise' | 'conversation' | 'watch';

/** Whether an entry of this kind (and, for promises, this owner) shows under the filter. */
export function passes(filter: Filter, kind: EntryKind, owner?: string): boolean {
  if (filter === 'all') return true;
  if (filter === 'mine') return kind === 'todo' || (kind === 'promise' && owner === 'principal');
  if (filter === 'owed') return kind === 'promise' && owner !== 'principal';
  return kind === 'conversation' || kind === 'watch';
}

export type PlateAction = { id: string; kind?: string; label: string; danger?: boolean; starter?: string; action?: string; when?: string; suggestion_id?: string };
export type PlateEntry = { key: string; also?: string[]; says?: string | null; reminder_at?: unknown; actions?: PlateAction[] };

/** The action list entry of an item, found by its key or one of its other keys. */
export function plateEntry(items: PlateEntry[] | undefined, key: string): PlateEntry | null {
  return (items ?? []).find((i) => i.key === key || (i.also ?? []).includes(key)) ?? null;
}

/** "Reminder Mon 14 Dec 09:30". */
export function reminderText(value: unknown): string | null {
  const d = toDate(value);
  if (!d) return null;
  return `Reminder ${d.toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' })} ${d.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' })}`;
}

/** The key of a problem the service reports, as the action list names it. */
export function fixKey(kind: string, id: string | null | undefined, text = ''): string {
  if (id) return `fix:${kind}:${id}`;
  if (kind !== 'account') return `fix:${kind}`;
  const slug = (text.split(':')[0] ?? '').toLowerCase().replace(/[^a-z0-9]+/g, '-').slice(0, 60);
  return `fix:account:${slug || 'x'}`;
}
