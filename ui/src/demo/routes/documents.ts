// Documents: rich text with versions, comments, suggestions and share links.
import type { DemoState } from '../data';
import { FakeServiceError, fail } from '../errors';
import { isWorkspaceFile } from './files';
import { visibleLibrary } from './knowledge';
import { hoursFromNow, newId, nowSeconds, route, stateFor, str, trimmed, type Body, type Route } from './kit';
import { shareRoutes, type Share } from './shares';

type Node = { type: string; text?: string; attrs?: Body; content?: Node[] };
type Version = { version: number; title: string; content: Node; by: string; created_at: number; note: string | null };
type Comment = {
  id: string; body: string; quote: string | null; parent_id: string | null; author: string; author_kind: string; outside: boolean;
  created_at: number; resolved_at: number | null;
};
type Suggestion = {
  id: string; status: string; find: string; replace: string; note: string; author: string; author_kind: string; outside: boolean;
  created_at: number; decided_by: string | null; decided_at: number | null;
};
export type Doc = {
  id: string; title: string; context_id: string | null; untrusted: boolean; version: number; created_by: string; updated_by: string;
  created_at: number; updated_at: number; content: Node; files: string[]; comments: Comment[]; suggestions: Suggestion[];
  shares: Share[]; versions: Version[];
};

const paragraph = (text: string): Node => ({ type: 'paragraph', content: text ? [{ type: 'text', text }] : [] });
const tree = (blocks: string[]): Node => ({ type: 'doc', content: blocks.map(paragraph) });

/** Paragraphs from markdown's blank-line-separated blocks, heading marks removed. */
export const fromMarkdown = (markdown: string) =>
  tree(markdown.split(/\n\s*\n/).map((b) => b.replace(/^#{1,6}\s+/gm, '').trim()).filter(Boolean));

type SeedSuggestion = Pick<Suggestion, 'find' | 'replace' | 'note' | 'author' | 'author_kind' | 'outside'>;
type Seed = { blocks: string[]; untrusted?: boolean; suggestions?: SeedSuggestion[]; comments?: Array<[string, string]>; earlier?: string[] };
const SEED: Record<string, Seed> = {
  doc_1: {
    blocks: ['Harbour light at dusk: warm wood, brass, deep blue textiles.', 'Seating for forty, in three islands.'], untrusted: true,
    suggestions: [
      { find: 'Seating for forty', replace: 'Seating for forty-five', note: 'The caterer can do five more.', author: 'Ines Vale', author_kind: 'guest', outside: true },
      { find: 'deep blue textiles', replace: 'deep blue wool textiles', note: 'Wool wears better in a lobby.', author: '', author_kind: 'assistant', outside: false },
    ],
  },
  doc_2: {
    blocks: ['We answer clients within one working day.', 'Fridays are for drawing.'],
    comments: [['Fridays are for drawing.', 'Should this say mornings only?']],
    earlier: ['We answer clients within two working days.', 'Fridays are for drawing.'],
  },
};

const docsOf = stateFor(() => ({ full: new Map<string, Doc>() }));

function full(state: DemoState, base: DemoState['docs'][number] & Body): Doc {
  const cache = docsOf(state).full;
  if (!cache.has(base.id)) {
    const seed: Seed = SEED[base.id] ?? { blocks: [] };
    const doc = Object.assign(base, {
      context_id: base.context_id ?? null, untrusted: Boolean(seed.untrusted), created_by: 'assistant', updated_by: 'assistant',
      created_at: hoursFromNow(-24 * 14), updated_at: hoursFromNow(-6), content: tree(seed.blocks), files: [],
      comments: (seed.comments ?? []).map(([quote, body]) => ({
        id: newId('cmt_'), body, quote, parent_id: null, author: '', author_kind: 'assistant', outside: false, created_at: hoursFromNow(-5), resolved_at: null,
      })),
      suggestions: (seed.suggestions ?? []).map((s) => ({ ...s, id: newId('sg_'), status: 'open', created_at: hoursFromNow(-4), decided_by: null, decided_at: null })),
      shares: [],
      versions: seed.earlier
        ? [{ version: base.version - 1, title: base.title, content: tree(seed.earlier), by: 'principal', created_at: hoursFromNow(-30), note: 'tidied the opening' }]
        : [],
    }) as unknown as Doc;
    cache.set(base.id, doc);
  }
  return cache.get(base.id)!;
}

function docOr404(state: DemoState, id: string): Doc {
  const base = state.docs.find((d) => d.id === id) ?? fail(404, 'no such doc');
  return full(state, base);
}

const openThreads = (d: Doc) => d.comments.filter((c) => !c.parent_id && !c.resolved_at).length;

const listed = (d: Doc) => {
  const { content: _c, comments: _m, suggestions, versions: _v, shares, files: _f, ...rest } = d;
  return { ...rest, open_suggestions: suggestions.filter((s) => s.status === 'open').length, open_comments: openThreads(d), links: shares.length };
};

/** The document as the service hands it out: its live links counted, its history and links kept apart. */
const shown = (d: Doc) => {
  const { versions: _v, shares, ...rest } = d;
  return { ...rest, live_links: shares.length };
};

function keepVersion(doc: Doc, note: string | null): void {
  doc.versions.unshift({ version: doc.version, title: doc.title, content: doc.content, created_at: doc.updated_at, by: doc.updated_by, note });
}

function conflict(message: string, current: Doc): never {
  const error = new FakeServiceError(409, message);
  Object.assign(error.data, { current: shown(current) });
  throw error;
}

function write(doc: Doc, content: Node, title: string, note: string | null = null) {
  keepVersion(doc, note);
  Object.assign(doc, { content, title, version: doc.version + 1, updated_at: nowSeconds(), updated_by: 'principal' });
  return { id: doc.id, version: doc.version, updated_at: doc.updated_at, title: doc.title };
}

function replaceText(node: Node, find: string, text: string): boolean {
  if (node.type === 'text' && node.text?.includes(find)) return (node.text = node.text.replace(find, text)), true;
  return (node.content ?? []).some((child) => replaceText(child, find, text));
}

/** A suggestion's change to the tree: replace or remove its text, or add a paragraph at the end. */
function applySuggestion(content: Node, s: Suggestion): boolean {
  if (!s.find) return (content.content = [...(content.content ?? []), paragraph(s.replace)]), true;
  return replaceText(content, s.find, s.replace);
}

const docRoutes: Route[] = [
  route('GET', /^docs$/, ({ state }) => state.docs.map((d) => listed(full(state, d)))),
  route('POST', /^docs$/, ({ state, body }) => {
    const base = { id: newId('doc_'), title: trimmed(body.title) || 'Untitled', context_id: (body.context_id ?? null) as string | null, version: 1 };
    state.docs.unshift(base);
    const doc = full(state, base);
    Object.assign(doc, { content: fromMarkdown(str(body.markdown)), created_by: 'principal', updated_by: 'principal', created_at: nowSeconds(), updated_at: nowSeconds() });
    return shown(doc);
  }),
  route('GET', /^docs\/([^/]+)$/, ({ state, params: [id] }) => shown(docOr404(state, id))),
  route('PUT', /^docs\/([^/]+)$/, ({ state, params: [id], body }) => {
    const doc = docOr404(state, id);
    if (body.base_version !== doc.version) conflict('the doc changed since you opened it', doc);
    return write(doc, (body.content ?? doc.content) as Node, trimmed(body.title) || doc.title);
  }),
  route('PATCH', /^docs\/([^/]+)$/, ({ state, params: [id], body }) => {
    const doc = docOr404(state, id);
    if ('files' in body) {
      if (!Array.isArray(body.files) || body.files.some((f) => typeof f !== 'string')) fail(400, 'files is a list of workspace paths');
      const files = body.files as string[];
      // Files uploaded to the library count as the assistant's files too.
      const missing = files.find((f) => !isWorkspaceFile(state, f) && !visibleLibrary(state).some((d) => d.path === f));
      if (missing !== undefined) fail(400, `${missing} isn't a file in your workspace`);
      doc.files = [...new Set(files)].slice(0, 20);
    }
    if (body.approve === true) {
      if (body.version !== doc.version) conflict('the doc changed since you checked it', doc);
      doc.untrusted = false;
    }
    return shown(doc);
  }),
  route('DELETE', /^docs\/([^/]+)$/, ({ state, params: [id] }) => {
    docOr404(state, id);
    state.docs = state.docs.filter((d) => d.id !== id);
    return { deleted: true };
  }),
  route('GET', /^docs\/([^/]+)\/versions$/, ({ state, params: [id] }) =>
    docOr404(state, id).versions.map(({ content: _c, ...v }) => v)),
  route('GET', /^docs\/([^/]+)\/versions\/(\d+)$/, ({ state, params: [id, n] }) =>
    docOr404(state, id).versions.find((v) => v.version === Number(n)) ?? fail(404, 'no such version')),
  route('POST', /^docs\/([^/]+)\/versions\/(\d+)\/restore$/, ({ state, params: [id, n], body }) => {
    const doc = docOr404(state, id);
    const old = doc.versions.find((v) => v.version === Number(n)) ?? fail(404, 'no such version');
    if ('base_version' in body && body.base_version !== doc.version) conflict('the doc changed since you opened it', doc);
    return write(doc, old.content, old.title, 'restored an earlier version');
  }),
  route('POST', /^docs\/([^/]+)\/comments$/, ({ state, params: [id], body }) => {
    const doc = docOr404(state, id);
    if (!trimmed(body.body)) fail(400, 'write the comment first');
    const parent = body.parent_id ? str(body.parent_id) : null;
    if (parent && !doc.comments.some((c) => c.id === parent && c.parent_id === null)) fail(400, 'no such comment to reply to');
    const comment: Comment = { id: newId('cmt_'), body: trimmed(body.body), quote: body.quote ? str(body.quote).slice(0, 500) : null,
      parent_id: parent, author: 'Maren Holt', author_kind: 'principal', outside: false, created_at: nowSeconds(), resolved_at: null };
    doc.comments.push(comment);
    return comment;
  }),
  route('PATCH', /^docs\/([^/]+)\/comments\/([^/]+)$/, ({ state, params: [id, cid], body }) => {
    const comment = docOr404(state, id).comments.find((c) => c.id === cid) ?? fail(404, 'no such comment');
    comment.resolved_at = body.resolved ? nowSeconds() : null;
    return comment;
  }),
  route('POST', /^docs\/([^/]+)\/suggestions\/([^/]+)\/(accept|reject)$/, ({ state, params: [id, sid, decision] }) => {
    const doc = docOr404(state, id);
    const suggestion = doc.suggestions.find((s) => s.id === sid) ?? fail(404, 'no such suggestion');
    if (suggestion.status !== 'open') fail(409, 'that suggestion was already decided');
    if (decision === 'accept') {
      const content = structuredClone(doc.content);
      if (!applySuggestion(content, suggestion)) fail(409, 'the text it changes is no longer in the doc');
      write(doc, content, doc.title, 'accepted a suggestion');
    }
    Object.assign(suggestion, { status: decision === 'accept' ? 'accepted' : 'rejected', decided_by: 'principal', decided_at: nowSeconds() });
    return { suggestion, doc: shown(doc) };
  }),
  route('GET', /^docs\/([^/]+)\/export$/, ({ state, params: [id], query }) => {
    const doc = docOr404(state, id);
    const format = query.get('format') ?? 'docx';
    return { name: `${doc.title}.${format}`, format };
  }),
];

export const documentRoutes: Route[] = [
  ...docRoutes,
  ...shareRoutes({
    base: 'docs', forDocs: true, find: docOr404,
    untrustedRefusal: (widening) => widening
      ? "this doc has someone else's words in it: read it first, then it can be shared more widely"
      : 'read the doc and mark it as read before you share it',
  }),
];
