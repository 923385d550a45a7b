// Background work as the Running tab shows it: which runs are listed where, and how a run reads.
import { isInProgress, type RunFile, type WorkRun } from '../../bridge/hooks';
import { fullTime, relativeTime } from '../../format/time';
import { humanWord } from '../../format/words';
import { activityLabel } from '../../shared/chatRules';

const KINDS: Record<string, string> = {
  assignment: 'Asked by you', task: 'Reminder or routine', brief: 'Morning brief', reflection: 'Nightly learning',
  goal_review: 'Goals check-in', review: 'Monthly review',
};

export const kindLabel = (kind: string) => KINDS[kind] ?? humanWord(kind);

export function runTitle(run: Pick<WorkRun, 'name' | 'kind'>): string {
  const name = run.name?.trim();
  return name ? name.charAt(0).toUpperCase() + name.slice(1) : humanWord(run.kind);
}

const RECENT_SHOWN = 30;

/** The runs of the tab (briefs have their own place): those in progress, and the first 30 others. */
export function splitRuns(runs: WorkRun[]): { inProgress: WorkRun[]; recent: WorkRun[] } {
  const listed = runs.filter((r) => r.kind !== 'brief');
  return {
    inProgress: listed.filter((r) => isInProgress(r.status)),
    recent: listed.filter((r) => !isInProgress(r.status)).slice(0, RECENT_SHOWN),
  };
}

/** The run a route id names; else the first in progress, else the first recent one. */
export function chosenRun(runs: WorkRun[], id: string | null): string | null {
  if (id && !id.startsWith('briefs')) return id;
  const { inProgress, recent } = splitRuns(runs);
  return inProgress[0]?.id ?? recent[0]?.id ?? null;
}

/** "<kind>, <when>" and the business, under a run's name in the list. */
export function runRowLine(run: WorkRun, business: string | null, now = Date.now()): string {
  const when = relativeTime(run.finished_at ?? run.started_at ?? run.created_at, now);
  return `${kindLabel(run.kind)}${when ? `, ${when}` : ''}${business ? ` · ${business}` : ''}`;
}

/** "<kind> · started <full time> · finished <relative> · attempt <n>, next <relative>". */
export function runDetailLine(run: WorkRun, now = Date.now()): string {
  const parts = [kindLabel(run.kind)];
  const started = fullTime(run.started_at ?? run.created_at);
  if (started) parts.push(`started ${started}`);
  if (run.finished_at && !isInProgress(run.status)) parts.push(`finished ${relativeTime(run.finished_at, now)}`);
  let line = parts.join(' · ');
  if ((run.attempt ?? 1) > 1) line += ` · attempt ${run.attempt}`;
  if (run.status === 'retry' && run.next_attempt_at) line += `, next ${relativeTime(run.next_attempt_at, now)}`;
  return line;
}

function stepTool(step: unknown): string {
  if (typeof step === 'string') return step;
  const r = step && typeof step === 'object' ? (step as { tool?: unknown; name?: unknown }) : {};
  const tool = r.tool ?? r.name;
  return typeof tool === 'string' ? tool : '';
}

/** The steps as activity labels, each once. A step is a tool name, or a record naming its tool. */
export function stepLabels(steps: unknown[] | undefined): string[] {
  const tools = (steps ?? []).map(stepTool).filter(Boolean);
  return [...new Set(tools.map((t) => activityLabel(t.split(/[\s(]/)[0])))];
}

export function stepCount(count: number, inProgress: boolean): string {
  return `${count} ${count === 1 ? 'step' : 'steps'}${inProgress ? ' so far' : ''}`;
}

/** Where a file of a run came from: the drive account, else uploaded or the library. */
export function runFileSource(file: RunFile): string {
  if (file.account) return file.label || 'Drive';
  return file.trusted ? 'Uploaded' : 'Library';
}

/** Kinds the person can't continue or follow up: they run again by themselves. */
const SELF_RUNNING = new Set(['brief', 'reflection', 'goal_review']);
export const canCarryOn = (run: WorkRun) => !isInProgress(run.status) && !SELF_RUNNING.has(run.kind);
