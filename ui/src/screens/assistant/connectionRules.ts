// How connected accounts are named, ordered and described.
import type { Tone } from '../../controls/choices';
import { humanWord } from '../../format/words';
import { relativeTime } from '../../format/time';

export type Account = {
  id: string; provider: string; label?: string | null; email?: string | null; status: string; context_id?: string | null;
  capabilities?: string[]; last_error?: string | null; last_sync?: unknown; items_synced?: number | null; catching_up?: boolean;
  files_sync?: boolean; details?: { tenant?: string; team?: string; username?: string; host?: string; port?: number } | null;
};

export type ProviderKind = 'google' | 'microsoft' | 'slack' | 'imap' | 'whatsapp' | 'imessage';

export function providerKind(provider: string): ProviderKind {
  const p = provider.toLowerCase();
  if (p.startsWith('google') || p.startsWith('gmail')) return 'google';
  if (['microsoft', 'outlook', 'office', 'teams'].some((w) => p.includes(w)) || p.startsWith('ms')) return 'microsoft';
  if (p.startsWith('slack')) return 'slack';
  if (p.startsWith('whatsapp')) return 'whatsapp';
  if (p === 'messages') return 'imessage';
  return 'imap';
}

export const PROVIDERS: Record<ProviderKind, { name: string; short: string; what: string }> = {
  google: { name: 'Google Workspace', short: 'Google', what: 'Gmail, Calendar and Drive' },
  microsoft: { name: 'Microsoft 365', short: 'Microsoft 365', what: 'Outlook, Calendar, OneDrive and Teams' },
  slack: { name: 'Slack', short: 'Slack', what: 'Channels and direct messages' },
  imap: { name: 'Email (IMAP)', short: 'Email', what: 'Any mailbox with IMAP and SMTP' },
  whatsapp: { name: 'WhatsApp', short: 'WhatsApp', what: 'Your own chats, read only' },
  imessage: { name: 'Messages on your computer', short: 'Messages', what: 'Your iMessages and texts' },
};

export const providerOf = (a: Account) => PROVIDERS[providerKind(a.provider)];
export const accountName = (a: Account) => a.label || providerOf(a).name;

export function statusLook(status: string): { tone: Tone; label: string } {
  switch (status) {
    case 'active': return { tone: 'ok', label: 'Connected' };
    case 'error': return { tone: 'warn', label: 'Having trouble' };
    case 'needs_reconnect': return { tone: 'err', label: 'Needs reconnecting' };
    case 'disabled': return { tone: 'idle', label: 'Turned off' };
    default: return { tone: 'idle', label: humanWord(status) };
  }
}

const ORDER: Record<string, number> = { needs_reconnect: 0, error: 1, active: 2, disabled: 3 };

export const sortAccounts = (list: Account[]) =>
  [...list].sort((a, b) => (ORDER[a.status] ?? 2) - (ORDER[b.status] ?? 2));

export const CAPABILITIES: Record<string, string> = { email: 'Email', calendar: 'Calendar', files: 'Files', chat: 'Messages' };

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function syncLine(a: Account, now = Date.now()): string {
  const synced = a.last_sync ? `Last synced ${relativeTime(a.last_sync, now)}` : 'Not synced yet';
  const parts = [a.status === 'disabled' ? `Turned off${a.last_sync ? `. ${synced}` : ''}` : synced];
  if (a.items_synced) parts.push(plural(a.items_synced, 'item', 'items'));
  if (a.catching_up) parts.push('still fetching older messages');
  return parts.join(' · ');
}

export function accountDetail(a: Account): string | null {
  const d = a.details ?? {};
  if (providerKind(a.provider) === 'imap') return d.username && d.host ? `${d.username} on ${d.host}:${d.port ?? 993}` : null;
  return d.tenant || d.team || null;
}

export type TestAnswer = { ok: boolean; error?: string | null; email?: string | null; team?: string | null; inbox_messages?: number | null };

export function testResult(t: TestAnswer): { tone: 'ok' | 'err'; text: string } {
  if (!t.ok) return { tone: 'err', text: t.error || 'The connection test failed.' };
  const facts = [
    t.email && `Signed in as ${t.email}`, t.team && `Workspace ${t.team}`,
    typeof t.inbox_messages === 'number' && `${t.inbox_messages} messages in the inbox`,
  ].filter(Boolean);
  return { tone: 'ok', text: `Connection works.${facts.length ? ` ${facts.join('. ')}.` : ''}` };
}

export type SyncAnswer = { ok: boolean; error?: string | null; new_items?: number | null };

export function syncResult(s: SyncAnswer): { tone: 'ok' | 'err'; text: string } {
  if (!s.ok) return { tone: 'err', text: s.error || 'Sync failed.' };
  const n = s.new_items ?? 0;
  return { tone: 'ok', text: n > 0 ? `+${plural(n, 'new item', 'new items')}` : 'Up to date. No new items.' };
}

/** A failure as one sentence, without the service's "could not connect: " prefix. */
export function actionFailure(sentence: string): string {
  const bare = sentence.replace(/^could not connect:\s*/i, '');
  return bare.charAt(0).toUpperCase() + bare.slice(1);
}

/** The id a new business gets from its name, made unique against the ids already taken. */
export function businessId(name: string, taken: Iterable<string>): string {
  const base = name.toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '')
    .replace(/[^\p{L}\p{N}\s_-]/gu, '').trim().replace(/[\s_]+/g, '-').replace(/-+/g, '-').slice(0, 40) || 'context';
  const used = new Set(taken);
  if (!used.has(base)) return base;
  let n = 2;
  while (used.has(`${base}-${n}`)) n += 1;
  return `${base}-${n}`;
}

export function indexResult(s: SyncAnswer): { tone: 'ok' | 'err'; text: string } {
  if (!s.ok) return { tone: 'err', text: s.error || 'Indexing failed.' };
  const n = s.new_items ?? 0;
  return { tone: 'ok', text: n > 0 ? `Indexed ${plural(n, 'new item', 'new items')}.` : 'Up to date. Nothing new to index.' };
}

export function fileKind(mime: string | null | undefined): string {
  const m = (mime ?? '').toLowerCase();
  if (m.includes('pdf')) return 'PDF';
  if (m.includes('sheet') || m.includes('excel') || m.includes('csv')) return 'Sheet';
  if (m.includes('presentation') || m.includes('powerpoint') || m.includes('slides')) return 'Slides';
  if (m.includes('document') || m.includes('msword')) return 'Doc';
  if (m.startsWith('text/')) return 'Text';
  if (m.startsWith('image/')) return 'Image';
  return 'File';
}

export function uploadSize(bytes: number): string {
  if (bytes > 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

type UploadedDoc = { title?: string | null; path?: string | null; zip_path?: string | null; chunks?: number | null; error?: string | null; doc_id?: string | null };

/** What an upload answer says was read: a list, or one under documents, results or files; else every file counts as read. */
export function uploadSummary(answer: unknown, names: string[]) {
  const box = (answer ?? {}) as Record<string, unknown>;
  const list = (Array.isArray(answer) ? answer : [box.documents, box.results, box.files].find(Array.isArray)) as UploadedDoc[] | undefined;
  const files = list
    ? list.map((d) => {
      const failed = d.error !== undefined && d.error !== null;
      return {
        title: [d.title || d.path || 'Untitled', d.zip_path].filter(Boolean).join(' · '),
        outcome: failed ? d.error || 'Skipped' : d.chunks ? plural(d.chunks, 'passage', 'passages') : 'Indexed',
        read: !failed,
      };
    })
    : names.map((n) => ({ title: n, outcome: 'Indexed', read: true }));
  const read = files.filter((f) => f.read).length;
  const failed = files.length - read;
  const line = `${read} of ${plural(files.length, 'file', 'files')} indexed.${failed ? ` ${failed} could not be read.` : ''}`;
  return { read, files, line };
}
