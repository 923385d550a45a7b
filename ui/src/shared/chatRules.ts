// How a conversation is shown: what the assistant is doing in words, and which messages make up the view.
import type { InboxItem, TranscriptMessage } from '../bridge/hooks';
import { toDate } from '../format/time';

const ACTIVITIES: Array<[RegExp, string]> = [
  [/offer_choices/, 'Showing you the options'],
  [/gmail|mail|imap|outlook\.mail|email/, 'Looking through your email'],
  [/calendar|event/, 'Checking your calendar'],
  [/drive|onedrive|file|files\.|file_|document|knowledge|docs/, 'Searching your documents'],
  [/memory|recall|profile/, 'Recalling what it knows about you'],
  [/slack|teams|chat\./, 'Reading your messages'],
  [/web|search|browse/, 'Searching the web'],
  [/stt|transcribe/, 'Listening to your voice note'],
  [/tts|speak/, 'Recording a spoken reply'],
  [/skill/, 'Following one of your skills'],
  [/approval/, 'Preparing something for your approval'],
  [/delegate|work_/, 'Handing work to the background'],
  [/task_|commitment/, 'Setting a reminder'],
  [/code_run|sandbox/, 'Working it out'],
  [/thinking/, 'Thinking'],
];

/** What a tool call looks like to the person. */
export function activityLabel(tool: string): string {
  const lower = tool.toLowerCase();
  const found = ACTIVITIES.find(([pattern]) => pattern.test(lower));
  if (found) return found[1];
  const first = tool.trim().split(/\s+/)[0] ?? '';
  return `Using ${first.replace(/[._]/g, ' ').trim()}`;
}

/** The tool names an event carries in `tools`, `tool` or `names`, as text or records. */
export function toolNames(event: Record<string, unknown>): string[] {
  const raw = event.tools ?? event.tool ?? event.names;
  const list = Array.isArray(raw) ? raw : raw === undefined || raw === null ? [] : [raw];
  return list
    .map((t) => (typeof t === 'string' ? t : t && typeof t === 'object' ? String((t as { name?: unknown; tool?: unknown }).name ?? (t as { tool?: unknown }).tool ?? '') : ''))
    .filter(Boolean);
}

export const uniqueLabels = (tools: string[]) => [...new Set(tools.map(activityLabel))];

export type ShownMessage = {
  key: string;
  role: 'user' | 'assistant' | 'system';
  text: string;
  createdAt: number; // seconds
  channel?: string;
  files?: string[];
  choices?: unknown;
  notice?: boolean;
  adding?: 'adding' | 'added';
  failed?: boolean;
  voice?: boolean;
  audio?: string;
  localFiles?: string[];
  chosen?: number;
  kind?: 'waiting' | 'error' | 'note';
  retry?: () => void;
};

const seconds = (value: unknown) => (toDate(value)?.getTime() ?? 0) / 1000;
const roleOf = (role: string): ShownMessage['role'] => (role === 'user' || role === 'assistant' ? role : 'system');

/** A user message's text without its closing "[Files I chose: …]" block, and how many files the block named. */
export function withoutChosenFiles(text: string): { text: string; chosen: number } {
  const m = /\n\n\[Files I chose: ([^\]]*)\]\s*$/.exec(text);
  if (!m) return { text, chosen: 0 };
  return { text: text.slice(0, m.index), chosen: m[1].split('; ').filter((e) => e.trim()).length };
}

export const chosenLabel = (n: number) => (n === 1 ? '1 file chosen' : `${n} files chosen`);

export function fromTranscript(m: TranscriptMessage): ShownMessage {
  const choices = m.choices && typeof m.choices === 'object' ? (m.choices as { lead?: string }) : null;
  const role = roleOf(m.role);
  const { text, chosen } = role === 'user' ? withoutChosenFiles(m.text ?? '') : { text: m.text ?? '', chosen: 0 };
  return {
    key: `m${m.id}`, role, text: choices?.lead ?? text, chosen, createdAt: seconds(m.created_at),
    channel: m.channel, files: m.files ?? [], choices: m.choices ?? undefined,
  };
}

export function fromInbox(items: InboxItem[], thread: string | null): ShownMessage[] {
  return items
    .filter((n) => (n.conversation ?? null) === thread)
    .map((n, i) => ({ key: `n${n.ts}${i}`, role: 'assistant', notice: true, text: n.text ?? '', files: n.files ?? [], createdAt: seconds(n.ts) }));
}

const ABSORB_SECONDS = 15;

/** The transcript and notices by time, then the pending messages the transcript doesn't hold yet. */
export function visibleMessages(stored: ShownMessage[], notices: ShownMessage[], pending: ShownMessage[]): ShownMessage[] {
  // A spoken reply the transcript now holds lends its audio to the stored message.
  const newest = [...stored].reverse().find((m) => m.role === 'assistant');
  const voiced = newest ? pending.find((p) => p.role === 'assistant' && p.audio && p.text === newest.text) : undefined;
  const transcript = voiced ? stored.map((m) => (m === newest ? { ...m, audio: voiced.audio } : m)) : stored;
  const absorbed = new Set<string>();
  const kept = pending.filter((p) => {
    if (p === voiced) return false;
    if (p.role === 'user' && !p.failed && !p.voice) {
      const twin = transcript.find(
        (m) => !absorbed.has(m.key) && m.role === 'user' && m.text.trim() === p.text.trim() && m.createdAt >= p.createdAt - ABSORB_SECONDS,
      );
      if (twin) {
        absorbed.add(twin.key);
        return false;
      }
    }
    if (p.kind === 'waiting') return !transcript.some((m) => m.role === 'assistant' && m.createdAt > p.createdAt);
    return true;
  });
  return [...[...transcript, ...notices].sort((a, b) => a.createdAt - b.createdAt), ...kept];
}

/** "/code" and an optional task: the task, or null when the text is not such a command. */
export function codeCommand(text: string): string | null {
  const m = /^\/code(?:\s+([\s\S]*))?$/i.exec(text.trim());
  return m ? (m[1] ?? '').trim() : null;
}

/** Paths and backquoted names in a task, at most eight, as hints for the code screen. */
export function codeHints(task: string): string[] {
  const found: string[] = [];
  for (const m of task.matchAll(/(?:^|\s)((?:~|[A-Za-z]:|)\/[^\s/]+(?:\/[^\s/]+)+)/g)) found.push(m[1].replace(/[.:/]+$/, ''));
  for (const m of task.matchAll(/`([A-Za-z0-9._-]{2,60})`/g)) found.push(m[1]);
  return [...new Set(found)].slice(0, 8);
}

const MAX_FILE_BYTES = 26_214_400;
const MAX_FILES = 10;

/** Files given at once: refused together when one is over 25 MB, else added up to ten in all. */
export function addFiles<T extends { name: string; size: number }>(current: T[], given: T[]): { files: T[]; refused: string | null } {
  const big = given.find((f) => f.size > MAX_FILE_BYTES);
  if (big) return { files: current, refused: `${big.name} is larger than 25 MB` };
  return { files: [...current, ...given].slice(0, MAX_FILES), refused: null };
}

/** The text sent for files alone. */
export function filesOnlyText(localNames: string[], chosenCount = 0): string {
  if (localNames.length === 0) return 'Please look at these files.';
  return localNames.length === 1 && chosenCount === 0 ? `Here’s ${localNames[0]}` : 'Here are some files';
}

const CHANNELS: Record<string, string> = {
  whatsapp: 'WhatsApp', telegram: 'Telegram', slack: 'Slack', sms: 'Text', email: 'Email', call: 'Call', phone: 'Phone', imessage: 'iMessage',
};

/** "via <channel>" for messages that came another way than the web. */
export function viaChannel(channel: string | undefined): string | null {
  if (!channel || channel === 'web' || channel.startsWith('web-')) return null;
  return `via ${CHANNELS[channel] ?? channel}`;
}
