// What the Projects pages decide, apart from drawing it.
import { relativeTime, toDate } from '../../format/time';

export type ItemKind = 'decision' | 'open' | 'thread' | 'person' | 'file';
export type ItemRef = { email?: string; account_label?: string; path?: string; url?: string };
export type ProjectItem = {
  id: string; title: string; detail?: string; date?: unknown; ref?: ItemRef | string | null; related?: string[]; untrusted?: boolean;
};
export type Rule = {
  id: string; name?: string; project_people?: boolean; senders?: string[]; then?: string; fired?: number; last_fired?: unknown; enabled?: boolean;
};
export type Counts = Partial<Record<ItemKind, number>>;
export type ProjectSummary = { id: string; name: string; parent_name?: string | null; gathering?: { active?: boolean } | null; counts?: Counts };
export type Project = ProjectSummary & {
  description?: string; words?: string[]; gathering?: { active?: boolean; status?: string; at?: unknown } | null;
  items?: Partial<Record<ItemKind, ProjectItem[]>>; rules?: Rule[];
  work?: Array<{ id: string; name?: string; status: string; finished_at?: unknown; created_at?: unknown }>;
};

export const KINDS: Array<{ id: ItemKind; title: string; empty: string; add?: string; word: string; field: string }> = [
  { id: 'decision', title: 'Decisions', empty: 'What you decided or agreed to, each with the date and the message it was in.', add: 'Add a decision', word: 'decision', field: 'What did you decide?' },
  { id: 'open', title: 'Open points', empty: 'Questions and requests nobody has answered yet.', add: 'Add an open point', word: 'open point', field: 'What is open?' },
  { id: 'thread', title: 'Conversations', empty: 'The email and chat threads about this project, with where each stands.', word: 'conversation', field: 'Subject' },
  { id: 'person', title: 'People', empty: 'Who is involved.', add: 'Add a person', word: 'person', field: 'Name' },
  { id: 'file', title: 'Files', empty: 'Proposals, contracts and other files that were sent.', word: 'file', field: 'Name' },
];

/** People and words arrive as one text: split on new lines, commas and semicolons. */
export const splitNames = (text: string): string[] => text.split(/[\n,;]+/).map((s) => s.trim()).filter(Boolean);

const COUNT_WORDS: Array<[ItemKind, string, string]> = [
  ['decision', 'decision', 'decisions'], ['thread', 'conversation', 'conversations'], ['person', 'person', 'people'], ['file', 'file', 'files'],
];
export function countsLine(counts: Counts | undefined): string {
  const parts = COUNT_WORDS.filter(([k]) => (counts?.[k] ?? 0) > 0).map(([k, one, many]) => `${counts![k]} ${counts![k] === 1 ? one : many}`);
  return parts.join(', ') || 'Nothing gathered yet';
}

export const WORK_STATUS: Record<string, string> = {
  queued: 'Queued', running: 'Working', retry: 'Trying again', done: 'Done', failed: 'Couldn’t finish', interrupted: 'Interrupted',
  cancelled: 'Cancelled', pending: 'Waiting for you', approved: 'Approved', executed: 'Done', rejected: 'Rejected',
};

export function gatherButton(project: Project): { label: string; disabled: boolean } {
  if (project.gathering?.active) return { label: 'Gathering…', disabled: true };
  const gathered = Object.values(project.counts ?? {}).some((n) => (n ?? 0) > 0);
  return { label: gathered ? 'Gather again' : 'Gather from my mail', disabled: false };
}

/** "Gathered" or "Last gather <status>", with when. */
export function gatherNote(project: Project, now = Date.now()): string {
  const g = project.gathering;
  if (!g || g.active || !g.status) return '';
  const said = g.status === 'done' ? 'Gathered' : `Last gather ${(WORK_STATUS[g.status] ?? g.status).toLowerCase()}`;
  const when = relativeTime(g.at, now);
  return when ? `${said} ${when}` : said;
}

export function ruleSenders(rule: Rule): string {
  const who = [rule.project_people ? 'anyone you named here' : '', ...(rule.senders ?? [])].filter(Boolean);
  return `When an email comes from ${who.join(', ')}`;
}

export function ruleRuns(rule: Rule, now = Date.now()): string {
  const n = rule.fired ?? 0;
  if (!n) return 'Hasn’t run yet';
  const last = relativeTime(rule.last_fired, now);
  return `Ran ${n} ${n === 1 ? 'time' : 'times'}${last ? `, last ${last}` : ''}`;
}

/** A rule is switched on only with an instruction and someone to listen for. */
export const ruleReady = (then: string, namedPeople: boolean, addresses: string) => then.trim() !== '' && (namedPeople || splitNames(addresses).length > 0);

export const itemDate = (value: unknown) => toDate(value)?.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' }) ?? '';

const WEBMAIL = ['mail.google.com', 'outlook.live.com', 'outlook.office.com', 'outlook.office365.com', 'mail.yahoo.com', 'www.icloud.com'];
/** Only links into the big webmail services get an "Open in mail" button. */
export function webmailLink(ref: ProjectItem['ref']): string | null {
  const url = typeof ref === 'object' && ref ? ref.url : undefined;
  if (!url) return null;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' && WEBMAIL.includes(u.hostname) ? url : null;
  } catch {
    return null;
  }
}

/** The reference line under an item: e-mail, account and path. */
export function refLine(ref: ProjectItem['ref']): string {
  if (!ref) return '';
  if (typeof ref === 'string') return ref;
  return [ref.email, ref.account_label, ref.path].filter(Boolean).join(' · ');
}
