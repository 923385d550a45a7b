// Pure rules of the documents screens: ids, author words, card pills, imports, exports, drafts.
import { readHeld, writeHeld } from '../../controls/accountStore';

export const DOC_ID = /^doc_\w{1,40}$/;
export const isDocId = (id: unknown): id is string => typeof id === 'string' && DOC_ID.test(id);

export type RichNode = { type: string; text?: string; attrs?: Record<string, unknown>; marks?: Array<{ type: string; attrs?: Record<string, unknown> }>; content?: RichNode[] };
const EMPTY_DOC: RichNode = { type: 'doc', content: [{ type: 'paragraph' }] };

/** The stored tree, or one empty paragraph when it isn't a document tree. */
export function docContent(content: unknown): RichNode {
  const node = content as RichNode | null;
  // A tree without blocks would leave nothing to type into.
  if (node && typeof node === 'object' && !Array.isArray(node) && node.type === 'doc' && node.content?.length) return node;
  return EMPTY_DOC;
}

const plural = (count: number, word: string) => `${count} ${word}${count > 1 ? 's' : ''}`;
export const linkCount = (count: number) => plural(count, 'live link');

/** `live_links` arrives as a count or as the list of links. */
export const liveLinks = (value: unknown): number =>
  Array.isArray(value) ? value.length : typeof value === 'number' && Number.isFinite(value) ? value : 0;

const GUEST_PREFIX = /^guest:\s*/i;

/** "you", the assistant's name, the name, or "someone": lower case, as inside a sentence. */
export function authorWords(author: unknown, assistant: string): string {
  const raw = typeof author === 'string' ? author.trim() : '';
  const lower = raw.toLowerCase();
  if (['principal', 'you', 'owner'].includes(lower)) return 'you';
  if (lower === 'assistant' || lower === 'agent') return assistant;
  return raw.replace(GUEST_PREFIX, '').trim() || 'someone';
}

export const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** Who wrote a suggestion or comment. */
export function itemAuthor(item: { author?: unknown; author_kind?: unknown }, assistant: string): string {
  if (item.author_kind === 'principal') return 'You';
  if (item.author_kind === 'assistant') return assistant;
  return typeof item.author === 'string' && item.author.trim() ? item.author.trim() : 'Someone';
}

export type DocSummary = {
  id: string; title?: string; updated_at?: unknown; updated_by?: string; context_id?: string | null;
  open_suggestions?: number; open_comments?: number; links?: unknown; untrusted?: boolean;
};
export type CardPill = { text: string; tone: 'info' | 'idle' | 'accent' | 'warn'; share?: boolean };

export function cardPills(doc: DocSummary): CardPill[] {
  const pills: CardPill[] = [];
  const count = (v: unknown) => (typeof v === 'number' && v > 0 ? v : 0);
  if (count(doc.open_suggestions)) pills.push({ text: plural(count(doc.open_suggestions), 'suggestion'), tone: 'info' });
  if (count(doc.open_comments)) pills.push({ text: plural(count(doc.open_comments), 'comment'), tone: 'idle' });
  const links = liveLinks(doc.links);
  if (links) pills.push({ text: linkCount(links), tone: 'accent', share: true });
  if (doc.untrusted) pills.push({ text: 'Has a guest’s words', tone: 'warn' });
  return pills;
}

export const listedDocs = <T extends { id?: unknown }>(docs: T[]): T[] => docs.filter((d) => isDocId(d.id));

export const IMPORT_LIMIT = 2_097_152;
export const IMPORT_KIND_REFUSAL = 'Import a Markdown or plain text file (.md or .txt).';
export const IMPORT_SIZE_REFUSAL = 'That file is too large to import. The limit is 2 MB.';

/** Why a chosen file can't be imported, or null. */
export function importRefusal(file: { name: string; size: number }): string | null {
  if (!/\.(md|markdown|txt)$/i.test(file.name)) return IMPORT_KIND_REFUSAL;
  if (file.size > IMPORT_LIMIT) return IMPORT_SIZE_REFUSAL;
  return null;
}

export const withoutExtension = (name: string) => name.replace(/\.[^.]*$/, '');

export function exportFileName(title: string, format: 'docx' | 'pdf'): string {
  const stem = title.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60);
  return `${stem || 'doc'}.${format}`;
}

export type Suggestion = {
  id: string; status?: string; find?: string; replace?: string; note?: string; author?: string; author_kind?: string;
  outside?: boolean; created_at?: unknown; decided_by?: string; decided_at?: unknown;
};
export type SuggestionChange = { kind: 'replace' | 'add' | 'remove'; old: string; new: string };

export function suggestionChange(s: Suggestion): SuggestionChange {
  const old = s.find ?? '';
  const fresh = s.replace ?? '';
  if (old && fresh) return { kind: 'replace', old, new: fresh };
  if (fresh) return { kind: 'add', old, new: fresh };
  return { kind: 'remove', old, new: fresh };
}

export type Comment = {
  id: string; parent_id?: string | null; quote?: string | null; body?: string; author?: string; author_kind?: string;
  outside?: boolean; created_at?: unknown; resolved_at?: unknown;
};
export type Thread = { comment: Comment; replies: Comment[] };

export function commentThreads(comments: Comment[]): { open: Thread[]; resolved: Thread[] } {
  const top = comments.filter((c) => !c.parent_id);
  const thread = (c: Comment): Thread => ({ comment: c, replies: comments.filter((r) => r.parent_id === c.id) });
  return {
    open: top.filter((c) => !c.resolved_at).map(thread),
    resolved: top.filter((c) => c.resolved_at).map(thread),
  };
}

/** The selection handed to the comments tab: blocks joined by spaces, at most 500 characters. */
export const quoteOf = (text: string) => [...text.trim()].slice(0, 500).join('');

export type DocDraft = { content: unknown; title: string; base: number; at: number };
// Kept with the account that typed it: another person opening the same document is never offered it.
const draftName = (id: string) => `docdraft:${id}`;

export function readDraft(id: string): DocDraft | null {
  const d = readHeld<Partial<DocDraft>>(draftName(id));
  if (typeof d !== 'object' || d === null || typeof d.base !== 'number' || typeof d.at !== 'number') return null;
  return { content: d.content, title: typeof d.title === 'string' ? d.title : '', base: d.base, at: d.at };
}

export const storeDraft = (id: string, draft: DocDraft): void => writeHeld(draftName(id), draft);

export const removeDraft = (id: string): void => writeHeld(draftName(id), undefined);

/** Key order doesn't matter when comparing two trees. */
export function sameContent(a: unknown, b: unknown): boolean {
  const canonical = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(canonical);
    if (v && typeof v === 'object') {
      return Object.fromEntries(Object.entries(v).filter(([, x]) => x !== undefined).sort(([x], [y]) => x.localeCompare(y)).map(([k, x]) => [k, canonical(x)]));
    }
    return v;
  };
  return JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));
}

export type UploadResult = { path?: string; error?: string; title?: string; ok?: boolean };
export type UploadOutcome = { list: string[]; added: string[]; failed: boolean; message: string };

/** What uploading files for a guest's assistant changes in the doc's list, and what to say. */
export function uploadOutcome(results: UploadResult[], names: string[], current: string[]): UploadOutcome {
  const list = [...current];
  const added: string[] = [];
  let failure: string | null = null;
  results.forEach((r, i) => {
    const name = r.title || names[i] || 'A file';
    if (r.error || r.ok === false || !r.path) {
      failure ??= `${name}: ${r.error || 'it couldn’t be added'}`;
      return;
    }
    added.push(name);
    if (!list.includes(r.path)) list.push(r.path);
  });
  if (failure) return { list, added, failed: true, message: failure };
  return { list, added, failed: false, message: added.length === 1 ? `${added[0]} added` : `${added.length} files added` };
}
