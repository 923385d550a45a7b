// How an approval reads: its action and status in words, its summary split for the card, its payload
// as details, and what a refused decision says.
import { asSentence, isUsableSentence, ServiceError, userMessage } from '../bridge/errors';
import type { Tone } from '../controls/choices';
import { fullTime, toDate } from '../format/time';
import { humanWord } from '../format/words';

export type ActionIcon = 'mail' | 'chat' | 'calendar' | 'share' | 'globe' | 'shield';

const ACTIONS: Record<string, [string, ActionIcon]> = {
  email_send: ['Send an email', 'mail'],
  chat_post: ['Post a message', 'chat'],
  calendar_create: ['Create a calendar invite', 'calendar'],
  calendar_update: ['Change a meeting', 'calendar'],
  calendar_cancel: ['Cancel or decline a meeting', 'calendar'],
  calendar_respond: ['Answer an invitation', 'calendar'],
  file_share: ['Share a file', 'share'],
  browser_action: ['Act on a website', 'globe'],
};

export const actionLabel = (action: string | undefined): string => ACTIONS[action ?? '']?.[0] ?? humanWord(action || 'request');
export const actionIcon = (action: string | undefined): ActionIcon => ACTIONS[action ?? '']?.[1] ?? 'shield';

const PILLS: Record<string, [string, Tone]> = {
  queued: ['Queued', 'idle'], running: ['Working', 'info'], retry: ['Trying again', 'warn'], done: ['Done', 'ok'],
  failed: ['Couldn’t finish', 'err'], interrupted: ['Interrupted', 'warn'], cancelled: ['Cancelled', 'idle'],
  pending: ['Waiting for you', 'warn'], approved: ['Approved', 'ok'], executed: ['Done', 'ok'], rejected: ['Rejected', 'idle'],
};

/** The pill of a run's or an approval's status. */
export const statusPill = (status: string): [string, Tone] => PILLS[status] ?? [humanWord(status), 'idle'];

export type SplitSummary = { head: string; body: string; raw: boolean };

/** The head (first paragraph) and body of a summary, without its closing "Screenshot:" line. */
export function splitSummary(summary: string | undefined, action: string | undefined): SplitSummary {
  let text = (summary ?? '').trim();
  const shot = /\n\s*\n(Screenshot: [^\n]*)$/.exec(text);
  if (shot) text = text.slice(0, shot.index).trimEnd();
  const cut = /\n\s*\n/.exec(text);
  const head = cut ? text.slice(0, cut.index) : text;
  const body = cut ? text.slice(cut.index + cut[0].length).trim() : '';
  return { head, body, raw: Boolean(action) && text.startsWith(`${action}: `) };
}

const ALREADY: Record<string, string> = {
  decided: 'This was already decided.',
  executed: 'This was already approved, and it’s done.',
  approved: 'This was already approved.',
  executing: 'This was already approved, and it’s being carried out.',
  rejected: 'This was already rejected.',
  failed: 'This was already approved, but it didn’t go through.',
  interrupted: 'This was already approved, but it was interrupted.',
};

/** What a refusal of a decision says: already decided, gone, or the service's own words. */
export function decidedText(text: string, failure?: unknown): string {
  const trimmed = text.trim();
  const already = /\balready\s+([A-Za-z_-]+)/i.exec(trimmed);
  if (already) {
    const word = already[1].toLowerCase();
    return ALREADY[word] ?? `This was already ${humanWord(word).toLowerCase()}.`;
  }
  if (/^no approval/i.test(trimmed) || /^not found$/i.test(trimmed)) return 'This request isn’t there any more.';
  if (isUsableSentence(trimmed)) return asSentence(trimmed);
  return userMessage(failure ?? trimmed);
}

type DecisionAnswer = { status?: string; result?: unknown; error?: unknown } | null | undefined;

/** A failure to show for a decision that was refused or answered as failed; null when it went through. */
export function decisionFailure(answer: DecisionAnswer): ServiceError | null {
  if (answer && typeof answer.error === 'string') {
    const text = decidedText(answer.error);
    return new ServiceError(text, 409, answer, false, answer.error, false);
  }
  if (answer?.status === 'failed') {
    const result = typeof answer.result === 'string' && isUsableSentence(answer.result) ? answer.result : null;
    const text = result ? `Approved, but it didn’t go through: ${asSentence(result)}` : 'Approved, but it didn’t go through.';
    return new ServiceError(text, 200, answer, false, text, false);
  }
  return null;
}

/** A 404 or 409 of the decision request, reworded; any other failure passes unchanged. */
export function rewordRefusal(failure: unknown): unknown {
  if (!(failure instanceof ServiceError) || (failure.status !== 404 && failure.status !== 409)) return failure;
  return new ServiceError(decidedText(failure.detail, failure), failure.status, failure.data, false, failure.detail, false);
}

/** The toast for a decision that failed. */
export function decisionToast(failure: unknown, decision: 'approve' | 'reject'): string {
  if (failure instanceof ServiceError && failure.status === 0 && !failure.timeout) {
    return `Couldn’t reach Vorn, so it may not have been ${decision === 'approve' ? 'approved' : 'rejected'}. Check again once you’re online.`;
  }
  return userMessage(failure);
}

function payloadObject(payload: unknown): Record<string, unknown> | null {
  let value = payload;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** The workspace path of the page picture a browser action was asked with, if any. */
export function pinnedScreenshot(action: string | undefined, payload: unknown): string | null {
  if (action !== 'browser_action') return null;
  const pinned = payloadObject(payload)?.pinned;
  const shot = pinned && typeof pinned === 'object' ? (pinned as { screenshot?: unknown }).screenshot : null;
  return typeof shot === 'string' && shot.trim() ? shot : null;
}

const text = (v: unknown): string => (v === null || v === undefined ? '' : typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : JSON.stringify(v));
const entryName = (v: unknown): string => {
  if (v && typeof v === 'object') {
    const r = v as { name?: unknown; email?: unknown; title?: unknown };
    const name = r.name ?? r.email ?? r.title;
    if (typeof name === 'string') return name;
  }
  return text(v);
};
const listText = (v: unknown): string => (Array.isArray(v) ? v.map(entryName).join(', ') : entryName(v));
const ROLE_WORDS: Record<string, string> = { reader: ', can view', writer: ', can edit' };

export type Detail = [term: string, value: string];

/** The payload as a list of terms and values, by what kind of action it describes. */
export function payloadDetails(payload: unknown): Detail[] {
  const p = payloadObject(payload);
  if (!p) return [];
  let rows: Detail[];
  if ('to' in p || 'subject' in p) {
    rows = [['From', listText(p.from)], ['To', listText(p.to)], ['Cc', listText(p.cc)], ['Subject', text(p.subject)],
      ['Message', text(p.body ?? p.text)], ['Files', listText(p.attachments)]];
  } else if ('start' in p || 'attendees' in p) {
    const end = toDate(p.end);
    const when = p.start ? `${fullTime(p.start)}${end ? ` to ${end.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' })}` : ''}` : '';
    rows = [['What', text(p.title ?? p.summary) || 'Untitled event'], ['When', when], ['Where', text(p.location ?? p.where)],
      ['With', listText(p.attendees)], ['Details', text(p.description ?? p.details)]];
  } else if ('channel' in p && ('text' in p || 'message' in p)) {
    rows = [['In', text(p.channel)], ['Message', text(p.text ?? p.message)]];
  } else if ('file' in p || 'with' in p) {
    const role = typeof p.role === 'string' ? (ROLE_WORDS[p.role] ?? `, can ${p.role}`) : '';
    rows = [['File', entryName(p.file)], ['With', `${listText(p.with)}${p.with ? role : ''}`]];
  } else {
    rows = Object.entries(p).map(([k, v]) => [humanWord(k), text(v)]);
  }
  return rows.filter(([, v]) => v !== '');
}

/** A decided approval's result as shown: its text, else its JSON. */
export const resultText = (result: unknown): string => (typeof result === 'string' ? result : JSON.stringify(result));
