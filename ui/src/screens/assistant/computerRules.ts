// What the panels for this computer's browser, folders and Messages show, from the native status.
import type { Tone } from '../../controls/choices';
import { toDate } from '../../format/time';

export type Problem = { kind: string; text: string };
export type DeviceSwitch = { on: boolean; device: string | null; this_device: boolean; connected: boolean; folders?: number };

/** The demo's own word on what it imitates, so that nothing it makes up reads as this computer's. */
type DemoNote = { demo_note?: string };

export type BrowserStatus = DemoNote & {
  supported: boolean; on: boolean; assistant: string | null;
  /** `invented`: the demo's stand-in, not a browser found on this computer. */
  chrome: { name: string; version: string | null; invented?: boolean } | null;
  others: string[]; connected: boolean; assistant_here: boolean; in_use: boolean; session: string | null;
  problem: Problem | null; vorn: DeviceSwitch | null; notice?: string | null;
};

export type FolderState = 'ok' | 'missing' | 'permission' | 'not_answering';
export type Folder = { id: string; name: string; place?: string; state?: FolderState };
export type RecordEntry = { at: number; op: string; what?: string | null; outcome: string; n?: number | null };
export type FilesStatus = DemoNote & {
  supported: boolean; on: boolean; assistant: string | null; folders: Folder[]; suggested: string[]; connected: boolean;
  assistant_here: boolean; problem: Problem | null; vorn: DeviceSwitch | null; record: RecordEntry[]; notice?: string | null;
};

export type MessagesStatus = {
  supported: boolean; on: boolean; assistant: string | null; can_read: boolean | null; problem: string | null;
  last_sync: number | null; passed_on: number; sent: number;
};

type Switchable = { on: boolean; assistant: string | null; vorn?: DeviceSwitch | null };

/** Whose the feature is: only one assistant at a time has it on this computer. */
export function ownership(status: Switchable, agentId: string) {
  const onHere = status.on && status.assistant === agentId;
  return {
    onHere,
    onForAnother: status.on && status.assistant !== agentId,
    onElsewhere: !onHere && Boolean(status.vorn?.on) && !status.vorn?.this_device,
  };
}

export type Headline = { pill: string; tone: Tone; line: string };

const WAITING: Headline = {
  pill: 'On, waiting for your assistant', tone: 'info', line: 'On, waiting for your assistant. It is ready as soon as {a} connects.',
};
const CONNECTING: Headline = {
  pill: 'On, connecting', tone: 'info', line: 'On, connecting to Vorn. If this stays, check this computer’s internet connection.',
};
const TROUBLE: Headline = { pill: 'Needs attention', tone: 'warn', line: 'On, but something is in the way.' };

const named = (h: Headline, assistant: string): Headline => ({ ...h, line: h.line.replaceAll('{a}', assistant) });

export function browserHeadline(s: BrowserStatus, agentId: string, assistant: string): Headline {
  const pick = (): Headline => {
    if (!ownership(s, agentId).onHere) return { pill: 'Off', tone: 'idle', line: 'Off. {a} can’t use a browser on this computer.' };
    if (s.problem || !s.chrome) return TROUBLE;
    // The demo's switch only pretends: its pill must not claim a connection the note below denies.
    if (s.demo_note) return { pill: 'On in the demo', tone: 'info', line: 'On in the demo only. {a} can’t really open Chromium here.' };
    if (s.in_use) return { pill: 'In use now', tone: 'accent', line: 'In use now. {a} has a Chromium window open on this computer.' };
    if (s.connected && s.assistant_here) return { pill: 'On, connected', tone: 'ok', line: 'On, connected. {a} can open Chromium here when you ask.' };
    return s.connected ? WAITING : CONNECTING;
  };
  return named(pick(), assistant);
}

export function filesHeadline(s: FilesStatus, agentId: string, assistant: string): Headline {
  const n = s.folders.length;
  const pick = (): Headline => {
    if (!ownership(s, agentId).onHere) return { pill: 'Off', tone: 'idle', line: 'Off. {a} can’t look at any file on this computer.' };
    if (s.problem) return TROUBLE;
    if (n === 0) return { pill: 'On, no folder yet', tone: 'warn', line: 'On, with no folder chosen. {a} can’t find anything until you choose one.' };
    if (s.connected && s.assistant_here) {
      const folders = n === 1 ? '1 folder' : `${n} folders`;
      return { pill: `On, ${folders}`, tone: 'ok', line: `On, ${folders}. {a} can search ${n === 1 ? 'it' : 'them'} when you ask.` };
    }
    return s.connected ? WAITING : CONNECTING;
  };
  return named(pick(), assistant);
}

export type ProblemBox = { title: string; text: string; turnOnAgain: boolean };

export function browserProblem(p: Problem | null, assistant: string): ProblemBox | null {
  const moved = `Turn it on again to use this computer, or switch it off here.`;
  switch (p?.kind) {
    case 'signed_out': return { title: 'You’re signed out of Vorn', text: 'Sign in again and this carries on by itself.', turnOnAgain: false };
    case 'not_allowed': return {
      title: 'Vorn didn’t accept this computer', turnOnAgain: true,
      text: `It may have been turned off for ${assistant}, or turned on from another computer. ${moved}`,
    };
    case 'turned_off': return {
      title: 'It was turned off somewhere else', turnOnAgain: true,
      text: `It was turned off for ${assistant}, or turned on from another computer. ${moved}`,
    };
    case 'chrome_failed': return {
      title: 'Chromium didn’t start', turnOnAgain: false,
      text: `Open Chromium yourself once to check it works on this computer, then ask ${assistant} again.`,
    };
    default: return null;
  }
}

export function filesProblem(p: Problem | null): ProblemBox | null {
  if (!p) return null;
  if (p.kind === 'signed_out') return { title: 'You’re signed out of Vorn', text: 'Sign in again and this carries on by itself.', turnOnAgain: false };
  if (p.kind === 'other_assistant') return { title: 'This computer is working for another assistant', text: p.text, turnOnAgain: false };
  return { title: 'It needs turning on again', text: p.text, turnOnAgain: true };
}

export function chromeLine(s: BrowserStatus): string {
  const named = s.chrome && `${s.chrome.name}${s.chrome.version ? ` ${s.chrome.version}` : ''}`;
  if (s.chrome?.invented) return `In the demo, a made-up ${named} stands for the browser on this computer.`;
  if (named) return `${named} was found on this computer.`;
  return s.others.length
    ? 'Chromium isn’t installed. Edge and Brave aren’t supported yet.'
    : 'Chromium isn’t installed on this computer. Install it, then turn this on.';
}

export function elsewhereNote(feature: 'browser' | 'files', s: Switchable, agentId: string, assistant: string): string | null {
  const { onForAnother, onElsewhere } = ownership(s, agentId);
  if (onForAnother) {
    const what = feature === 'browser' ? 'The browser on this computer' : 'Files on this computer';
    return `${what} is on for another of your assistants. Turning it on here moves it to ${assistant}.`;
  }
  if (onElsewhere) {
    const device = s.vorn?.device ? ` (${s.vorn.device})` : '';
    return `This is on for ${assistant} on another computer${device}. Turning it on here moves it to this computer.`;
  }
  return null;
}

export function folderMark(state: FolderState | undefined): string {
  if (state === 'missing') return ' · not there any more';
  if (state === 'permission') return ' · Vorn isn’t allowed in';
  if (state === 'not_answering') return ' · not answering (is its disk or network drive still there?)';
  return '';
}

const OPS: Record<string, string> = { search: 'Searched for', info: 'Looked at', read: 'Read', fetch: 'Fetched' };
const REFUSALS: Record<string, string> = {
  bad_request: 'not a request Vorn takes', not_allowed: 'refused: never shown or read', not_found: 'nothing there',
  not_a_file: 'not a file', not_text: 'not text', too_large: 'too large to send', too_many: 'refused: too many in a minute',
  permission: 'the system didn’t let Vorn in', folder_gone: 'that folder is gone', no_folders: 'no folder chosen', failed: 'couldn’t be done',
};

export function byteSize(n: number): string {
  if (n < 1024) return `${n} bytes`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function recordOutcome(e: RecordEntry): string {
  if (e.outcome !== 'ok') return REFUSALS[e.outcome] ?? 'refused';
  const n = e.n ?? 0;
  if (e.op === 'search') return n === 1 ? '1 result' : `${n} results`;
  if (e.op === 'info') return 'its size and date';
  return byteSize(n);
}

const clock = (d: Date) => d.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' });

export function recordTime(at: number, now = new Date()): string {
  const d = toDate(at);
  if (!d) return '';
  if (d.toDateString() === now.toDateString()) return `Today, ${clock(d)}`;
  return `${d.toLocaleDateString('en-GB', { day: 'numeric', month: 'short' })}, ${clock(d)}`;
}

export function recordLine(e: RecordEntry, now = new Date()): { op: string; what: string; rest: string } {
  return { op: OPS[e.op] ?? e.op, what: e.what || '(nothing)', rest: [recordOutcome(e), recordTime(e.at, now)].join(' · ') };
}

export type MessagesProblem = { title: string; setting: 'disk' | 'automation' | null; button: string | null };

export function messagesProblem(text: string): MessagesProblem {
  if (text.includes('Full Disk Access')) return { title: 'Vorn can’t read Messages yet', setting: 'disk', button: 'Open Full Disk Access' };
  if (text.includes('control Messages')) return { title: 'Vorn can’t send through Messages yet', setting: 'automation', button: 'Open Automation settings' };
  return { title: 'Something’s in the way', setting: null, button: null };
}

export function messagesFacts(s: MessagesStatus): string {
  const checked = s.last_sync ? `Last checked in ${clock(new Date(s.last_sync))}` : 'Not checked in yet';
  return `${checked} · ${s.passed_on} passed on · ${s.sent} sent since Vorn opened`;
}
