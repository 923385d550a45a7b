// Documents: rich text with versions, comments, suggestions and share links.
import type { DemoState } from '../data';
import { FakeServiceError, fail } from '../errors';
import { isWorkspaceFile } from './files';
import { hoursFromNow, newId, nowSeconds, route, stateFor, str, trimmed, type Body, type Route } from './kit';
import { shareRoutes, type Share } from './shares';

type Node = { type: string; text?: string; attrs?: Body; content?: Node[] };
type Version = { version: number; title: string; content: Node; updated_at: number; updated_by: string; note: string | null };
type Comment = { id: string; body: string; quote: string | null; parent_id: string | null; resolved: boolean; by: string; created_at: number };
type Suggestion = { id: string; status: string; quote: string; text: string; by: string; created_at: number };
export type Doc = {
  id: string; title: string; context_id: string | null; untrusted: boolean; version: number; created_by: string; updated_by: string;
  created_at: number; updated_at: number; content: Node; files: string[]; comments: Comment[]; suggestions: Suggestion[];
  live_links: unknown[]; links: unknown[]; shares: Share[]; versions: Version[];
};

const paragraph = (text: string): Node => ({ type: 'paragraph', content: text ? [{ type: 'text', text }] : [] });
const tree = (blocks: string[]): Node => ({ type: 'doc', content: blocks.map(paragraph) });

/** Paragraphs from markdown's blank-line-separated blocks, heading marks removed. */
export const fromMarkdown = (markdown: string) =>
  tree(markdown.split(/\n\s*\n/).map((b) => b.replace(/^#{1,6}\s+/gm, '').trim()).filter(Boolean));

const SEED: Record<string, { blocks: string[]; untrusted?: boolean; suggestions?: Array<[string, string]> }> = {
  doc_1: { blocks: ['Harbour light at dusk: warm wood, brass, deep blue textiles.', 'Seating for forty, in three islands.'], untrusted: true,
    suggestions: [['Seating for forty', 'Seating for forty-five']] },
  doc_2: { blocks: ['We answer clients within one working day.', 'Fridays are for drawing.'] },
};

const docsOf = stateFor(() => ({ full: new Map<string, Doc>() }));

function full(state: DemoState, base: DemoState['docs'][number] & Body): Doc {
  const cache = docsOf(state).full;
  if (!cache.has(base.id)) {
    const seed = SEED[base.id] ?? { blocks: [] };
    const doc = Object.assign(base, {
      context_id: base.context_id ?? null, untrusted: Boolean(seed.untrusted), created_by: 'Juniper', updated_by: 'Juniper',
      created_at: hoursFromNow(-24 * 14), updated_at: hoursFromNow(-6), content: tree(seed.blocks), files: [], comments: [],
      suggestions: (seed.suggestions ?? []).map(([quote, text]) => ({ id: newId('sg_'), status: 'open', quote, text, by: 'Ines Vale', created_at: hoursFromNow(-4) })),
      live_links: [], links: [], shares: [], versions: [],
    }) as unknown as Doc;
    cache.set(base.id, doc);
  }
  return cache.get(base.id)!;
}

function docOr404(state: DemoState, id: string): Doc {
  const base = state.docs.find((d) => d.id === id) ?? fail(404, 'no such doc');
  return full(state, base);
}

const listed = (d: Doc) => {
  const { content: _c, comments, suggestions, versions: _v, shares: _s, files: _f, live_links: _l, ...rest } = d;
  return { ...rest, open_suggestions: suggestions.filter((s) => s.status === 'open').length, open_comments: comments.filter((c) => !c.resolved).length };
};

function keepVersion(doc: Doc, note: string | null): void {
  doc.versions.unshift({ version: doc.version, title: doc.title, content: doc.content, updated_at: doc.updated_at, updated_by: doc.updated_by, note });
}

function conflict(message: string, current: Doc): never {
  const error = new FakeServiceError(409, message);
  Object.assign(error.data, { current });
  throw error;
}

function write(doc: Doc, content: Node, title: string, note: string | null = null) {
  keepVersion(doc, note);
  Object.assign(doc, { content, title, version: doc.version + 1, updated_at: nowSeconds(), updated_by: 'Maren Holt' });
  return { id: doc.id, version: doc.version, updated_at: doc.updated_at, title: doc.title };
}

function replaceText(node: Node, quote: string, text: string): boolean {
  if (node.type === 'text' && node.text?.includes(quote)) return (node.text = node.text.replace(quote, text)), true;
  return (node.content ?? []).some((child) => replaceText(child, quote, text));
}

const docRoutes: Route[] = [
  route('GET', /^docs$/, ({ state }) => state.docs.map((d) => listed(full(state, d)))),
  route('POST', /^docs$/, ({ state, body }) => {
    const base = { id: newId('doc_'), title: trimmed(body.title) || 'Untitled', context_id: (body.context_id ?? null) as string | null, version: 1 };
    state.docs.unshift(base);
    const doc = full(state, base);
    Object.assign(doc, { content: fromMarkdown(str(body.markdown)), created_by: 'Maren Holt', updated_by: 'Maren Holt', created_at: nowSeconds(), updated_at: nowSeconds() });
    return doc;
  }),
  route('GET', /^docs\/([^/]+)$/, ({ state, params: [id] }) => docOr404(state, id)),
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
      const missing = files.find((f) => !isWorkspaceFile(state, f));
      if (missing !== undefined) fail(400, `${missing} isn't a file in your workspace`);
      doc.files = [...new Set(files)].slice(0, 20);
    }
    if (body.approve === true) {
      if (body.version !== doc.version) conflict('the doc changed since you checked it', doc);
      doc.untrusted = false;
    }
    return doc;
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
    const comment = { id: newId('cmt_'), body: trimmed(body.body), quote: body.quote ? str(body.quote).slice(0, 500) : null,
      parent_id: parent, resolved: false, by: 'Maren Holt', created_at: nowSeconds() };
    doc.comments.push(comment);
    return comment;
  }),
  route('PATCH', /^docs\/([^/]+)\/comments\/([^/]+)$/, ({ state, params: [id, cid], body }) => {
    const comment = docOr404(state, id).comments.find((c) => c.id === cid) ?? fail(404, 'no such comment');
    comment.resolved = Boolean(body.resolved);
    return comment;
  }),
  route('POST', /^docs\/([^/]+)\/suggestions\/([^/]+)\/(accept|reject)$/, ({ state, params: [id, sid, decision] }) => {
    const doc = docOr404(state, id);
    const suggestion = doc.suggestions.find((s) => s.id === sid) ?? fail(404, 'no such suggestion');
    if (suggestion.status !== 'open') fail(409, 'that suggestion was already decided');
    if (decision === 'accept') {
      const content = structuredClone(doc.content);
      if (!replaceText(content, suggestion.quote, suggestion.text)) fail(409, 'the text it changes is no longer in the doc');
      write(doc, content, doc.title, 'accepted a suggestion');
    }
    suggestion.status = decision === 'accept' ? 'accepted' : 'rejected';
    return { suggestion, doc };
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
