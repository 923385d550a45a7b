// What the assistant knows: memories, businesses, skills and documents, as the screens show them.
import { toDate } from '../format/time';
import { humanWord } from '../format/words';

export type Correction = { old?: string; ts?: unknown; reason?: string };
export type Memory = {
  id: number | string; kind: string; subject?: string; content: string; context_id?: string | null; pinned?: boolean | number;
  created_at?: unknown; updated_at?: unknown; confirmed_at?: unknown; origin?: string | null; source?: string | null;
  history?: unknown;
};

export const MEMORY_KINDS: Array<[string, string]> = [
  ['preference', 'Preferences'], ['person', 'People'], ['instruction', 'Standing instructions'],
  ['fact', 'Facts'], ['decision', 'Decisions'], ['project', 'Projects'],
];
const KNOWN_KINDS = MEMORY_KINDS.map(([k]) => k);

export const kindLabel = (kind: string) => MEMORY_KINDS.find(([k]) => k === kind)?.[1] ?? humanWord(kind);

const STALE_KINDS = new Set(['fact', 'person', 'project', 'commitment']);
const STALE_AFTER_MS = 10_368_000_000; // 120 days
export const STALE = 'stale';

const millis = (value: unknown) => toDate(value)?.getTime() ?? 0;

/** A fact-like memory nobody has updated or confirmed for four months. */
export function mayBeOutOfDate(m: Memory, now = Date.now()): boolean {
  if (!STALE_KINDS.has(m.kind)) return false;
  const last = Math.max(millis(m.updated_at), millis(m.confirmed_at));
  return now - last > STALE_AFTER_MS;
}

/** The corrections of a memory, newest first; a list or a JSON text of one, anything else none. */
export function corrections(history: unknown): Correction[] {
  let list = history;
  if (typeof history === 'string') {
    try {
      list = JSON.parse(history);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(list)) return [];
  return list.filter((c): c is Correction => Boolean(c) && typeof c === 'object').slice().reverse();
}

/** Kinds in display order: the known ones first, then the others as they come. */
export function kindOrder(memories: Memory[]): string[] {
  const present = new Set(memories.map((m) => m.kind));
  const others = [...present].filter((k) => !KNOWN_KINDS.includes(k));
  return [...KNOWN_KINDS.filter((k) => present.has(k)), ...others];
}

/** The memories a filter and search leave, grouped by kind, pinned first then newest. */
export function groupMemories(memories: Memory[], filter: string, search: string, now = Date.now()): Array<[string, Memory[]]> {
  const needle = search.trim().toLowerCase();
  const kept = memories.filter((m) =>
    (filter === 'all' || (filter === STALE ? mayBeOutOfDate(m, now) : m.kind === filter)) &&
    (!needle || `${m.subject ?? ''}\n${m.content}`.toLowerCase().includes(needle)));
  const newest = (m: Memory) => millis(m.updated_at) || millis(m.created_at);
  return kindOrder(kept).map((kind) => [kind, kept.filter((m) => m.kind === kind)
    .sort((a, b) => Number(Boolean(b.pinned)) - Number(Boolean(a.pinned)) || newest(b) - newest(a))]);
}

/** The filter actually used: "may be out of date" falls back to all once nothing is. */
export function effectiveFilter(filter: string, memories: Memory[], now = Date.now()): string {
  if (filter === STALE) return memories.some((m) => mayBeOutOfDate(m, now)) ? STALE : 'all';
  return filter === 'all' || memories.some((m) => m.kind === filter) ? filter : 'all';
}

/** Where a memory came from, in words. */
export function originLine(m: Memory): string {
  if (m.source === 'inbox') return 'Read in an email or document';
  const origin = (m.origin ?? '').trim();
  if (!origin) return '';
  return origin.startsWith('added') ? origin.charAt(0).toUpperCase() + origin.slice(1) : `From ${origin}`;
}

export const cut = (text: string, limit: number) => (text.length > limit ? `${text.slice(0, limit)}…` : text);

/** An identifier from a name, unique against those taken. */
export function slugFrom(name: string, taken: Iterable<string>, fallback: string): string {
  const base = name.toLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '')
    .replace(/[^\w\s-]/g, '').trim().replace(/[\s_]+/g, '-').replace(/-+/g, '-').slice(0, 48) || fallback;
  const used = new Set(taken);
  let slug = base;
  for (let n = 2; used.has(slug); n++) slug = `${base}-${n}`;
  return slug;
}

/** The Markdown body of a taught skill: its occasion, then its steps renumbered. */
export function skillBody(whenToUse: string, steps: string): string {
  const when = whenToUse.trim();
  const numbered = stepLines(steps).map((s, i) => `${i + 1}. ${s}`).join('\n');
  return `${when ? `# When to use\n${when}\n\n` : ''}# Steps\n${numbered}`;
}

/** The typed steps without their markers, blanks dropped. */
export const stepLines = (steps: string) =>
  steps.split('\n').map((line) => line.trim().replace(/^(\d+[.)]|[-*])\s*/, '').trim()).filter(Boolean);

export const skillDescription = (whenToUse: string) => (whenToUse.trim().split('\n')[0] ?? '').trim().slice(0, 160);

export type Skill = { slug: string; name?: string; description?: string; body?: string; uses?: number; version?: number; updated?: unknown };

const times = (n: number) => `${n.toLocaleString()} ${n === 1 ? 'time' : 'times'}`;

/** "Used 3 times, refined 1 time, updated 2 d ago" */
export function skillLine(s: Skill, updated: string): string {
  const uses = s.uses ?? 0;
  let line = uses > 0 ? `Used ${times(uses)}` : 'Not used yet';
  if ((s.version ?? 1) > 1) line += `, refined ${times((s.version ?? 1) - 1)}`;
  if (updated) line += `, updated ${updated}`;
  return line;
}

/** A file's kind badge from its name or type. */
export function fileKind(name: string, mime?: string | null): string {
  const ext = /\.([a-z0-9]+)$/i.exec(name)?.[1]?.toLowerCase() ?? '';
  const type = (mime ?? '').toLowerCase();
  if (ext === 'pdf' || type === 'application/pdf') return 'PDF';
  if (['ppt', 'pptx', 'key'].includes(ext) || type.includes('presentation')) return 'Deck';
  if (['xls', 'xlsx', 'csv'].includes(ext) || type.includes('sheet') || type === 'text/csv') return 'Sheet';
  if (['doc', 'docx', 'md', 'txt', 'rtf'].includes(ext) || type.includes('word') || type.startsWith('text/')) return 'Doc';
  if (['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic'].includes(ext) || type.startsWith('image/')) return 'Image';
  return 'File';
}

/** Where a reference document came from, in words. */
export function sourceLine(source: string | null | undefined): string {
  const s = source ?? '';
  if (!s || s === 'upload') return 'Uploaded';
  if (s.startsWith('drive://')) return `From Drive, ${s.slice('drive://'.length).split('/').join(' / ')}`;
  if (s.startsWith('email')) return `From ${s.replace(/^email:\s*/, 'email from ')}`;
  return s;
}

/** The upload's closing status line and toast. */
export function uploadOutcome(results: Array<{ path?: string; error?: string | null }>, names: string[]): { status: string; toast: string | null; failed: boolean } {
  const failed = results.map((r, i) => ({ r, name: names[i] ?? r.path ?? '' })).filter(({ r }) => r.error);
  const added = results.length - failed.length;
  if (failed.length === 0) return { status: `Added ${added} to the library.`, toast: `${added} added`, failed: false };
  const which = failed.length === 1 ? 'This one' : 'These';
  const status = `${added ? `Added ${added}. ` : ''}${which} couldn’t be read: ${failed.map((f) => f.name).join(', ')}.`;
  return { status, toast: added ? null : 'Nothing was added to the library', failed: true };
}

/** A business's route: each path segment escaped, ":" kept as it is. */
export const businessPath = (id: string) =>
  `contexts/${id.split('/').map((part) => encodeURIComponent(part).replace(/%3A/gi, ':')).join('/')}`;
