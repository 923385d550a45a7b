// Work › Goals: the wording of a goal's status, target, progress, risks and suggested update.
import type { Tone } from '../../controls/choices';
import { toDate } from '../../format/time';
import { capitalise } from '../../shared/todayRules';

export type Step = { id: string; title: string; status: string; due?: unknown; overdue?: boolean };
export type GoalLink = { id: string; kind: string; title: string; step_id?: string | null; overdue?: boolean; status?: string };
export type Suggestion = { id: string; steps?: Array<{ id?: string; status?: string }>; plan?: Array<{ title?: string }>; status?: string; target?: unknown; links?: unknown[]; note?: string; title?: string };
export type GoalRecord = {
  id: string; title: string; status: string; target?: unknown; measure?: string; why?: string; note?: string | null; note_untrusted?: boolean;
  reviewed_at?: unknown; proposed_by?: string; origin_untrusted?: boolean; progress?: { done: number; total: number }; next_step?: Step | null;
  risks?: string[]; steps?: Step[]; links?: GoalLink[]; suggested?: Suggestion | null; context_id?: string | null; at_risk?: boolean;
};

export function goalPill(g: Pick<GoalRecord, 'status' | 'at_risk'>): { text: string; tone: Tone } {
  switch (g.status) {
    case 'proposed': return { text: 'Proposed', tone: 'warn' };
    case 'active': return g.at_risk ? { text: 'At risk', tone: 'err' } : { text: 'On track', tone: 'ok' };
    case 'paused': return { text: 'Paused', tone: 'idle' };
    case 'done': return { text: 'Done', tone: 'ok' };
    default: return { text: 'Dropped', tone: 'idle' };
  }
}

export const STEP_LABELS: Record<string, string> = { todo: 'To do', doing: 'Under way', done: 'Done', skipped: 'Skipped' };
export const LINK_LABELS: Record<string, string> = { commitment: 'Promise', task: 'Reminder', run: 'Work' };

export const isFinished = (g: Pick<GoalRecord, 'status'>) => g.status === 'done' || g.status === 'dropped';

const longDay = (v: unknown) => toDate(v)?.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' }) ?? '';

/** "By 3 Jul 2027 · 1 of 4 steps done", "No target date · No plan yet". */
export function goalMeta(g: Pick<GoalRecord, 'target' | 'progress' | 'steps'>): string {
  const target = toDate(g.target) ? `By ${longDay(g.target)}` : 'No target date';
  const total = g.progress?.total ?? 0;
  const progress = total > 0 ? `${g.progress?.done ?? 0} of ${total} steps done` : 'No plan yet';
  return `${target} · ${progress}`;
}

/** Risks worth showing, each a sentence, joined. */
export function risksLine(risks: string[] | undefined): string {
  return (risks ?? []).filter((r) => r.trim() && r.trim().toLowerCase() !== 'no plan yet').map((r) => capitalise(r.trim())).join('. ');
}

const STATUS_WORDS: Record<string, string> = { done: 'done', doing: 'under way', skipped: 'skipped', todo: 'to do', active: 'active', paused: 'paused', dropped: 'dropped' };

/** What a suggested update would change, in words. */
export function suggestionWords(s: Suggestion): string {
  const parts: string[] = [];
  const marks = (s.steps ?? []).filter((x) => x.status);
  if (marks.length > 0) {
    const statuses = [...new Set(marks.map((m) => STATUS_WORDS[m.status!] ?? m.status))];
    parts.push(`marking ${marks.length === 1 ? 'a step' : `${marks.length} steps`} ${statuses.join(' or ')}`);
  }
  if (s.plan && s.plan.length > 0) parts.push(`a new plan of ${s.plan.length} step${s.plan.length === 1 ? '' : 's'}`);
  if (s.status) parts.push(`marking the goal ${STATUS_WORDS[s.status] ?? s.status}`);
  if (s.target != null && toDate(s.target)) parts.push(`moving the target to ${longDay(s.target)}`);
  if (s.links && s.links.length > 0) parts.push(`linking ${s.links.length} item${s.links.length === 1 ? '' : 's'}`);
  return parts.length > 0 ? parts.join(' and ') : 'an update';
}

export const stepIsLate = (s: Step, now = Date.now()) => Boolean(s.overdue) || (s.status !== 'done' && s.status !== 'skipped' && (toDate(s.due)?.getTime() ?? Infinity) < now);
