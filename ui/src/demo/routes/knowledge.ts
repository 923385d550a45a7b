// What the assistant knows: the profile, memories, businesses, skills and the document library.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { findOr404, hoursFromNow, newId, nowSeconds, route, stateFor, str, trimmed, type Body, type Route } from './kit';

type Memory = Body & { id: number; kind: string; subject: string; content: string; history: string; pinned: number; updated_at: number; confirmed_at: number | null };
const STALE_DAYS = 120;
const STALE_KINDS = ['fact', 'person', 'project', 'commitment'];
const UNREADABLE = /\.(exe|dmg|iso|app|pkg|msi|bin)$/i;

const memory = (id: number, kind: string, subject: string, content: string, ageDays: number, contextId: string | null = null): Memory => ({
  id, kind, subject, content, context_id: contextId, source: 'conversation', pinned: 0, created_at: hoursFromNow(-24 * ageDays),
  updated_at: hoursFromNow(-24 * ageDays), confirmed_at: null, history: '[]', origin: 'a conversation with you',
});

export const knowledgeOf = stateFor(() => ({
  profile: 'Maren runs a small interior design studio with Jonas. Prefers short emails, no meetings before 09:30.',
  soul: 'Juniper is calm, brief and warm. It asks before anything leaves in Maren’s name.',
  memories: [
    memory(1, 'preference', 'Meetings', 'No meetings before 09:30; Fridays kept free for drawing.', 40),
    memory(2, 'person', 'Ines Vale', 'Project lead at Fjordlys Hotels; prefers calls to email.', 150, 'ctx_studio'),
    memory(3, 'project', 'Fjordlys lobby', 'Opening planned for early June; budget €180k.', 12, 'ctx_studio'),
    { ...memory(4, 'instruction', 'Invoices', 'Copy Jonas on every invoice over €5,000.', 30), pinned: 1, origin: 'added by you in the app', source: 'cockpit' },
    { ...memory(5, 'fact', 'Studio insurance', 'Renews every March with Nordvik Mutual.', 200), source: 'inbox', origin: null,
      history: JSON.stringify([{ old: 'Renews every April with Nordvik Mutual.', ts: hoursFromNow(-24 * 200), reason: 'the renewal letter says March' }]) },
    memory(6, 'decision', 'Harbour walk', 'Going with the oak benches, not steel.', 300, 'ctx_board'),
  ],
  nextMemoryId: 7,
  skills: [
    { slug: 'supplier-quotes', name: 'Supplier quotes', description: 'How to ask suppliers for quotes',
      body: '# When to use\nWhen I ask for quotes from suppliers\n\n# Steps\n1. Ask for lead time first.\n2. Ask for the price with delivery.', version: 2, uses: 4, updated: hoursFromNow(-30) },
  ],
  library: [
    { id: 'lib_1', doc_id: 'lib_1', title: 'Fjordlys brief.pdf', source: 'upload', path: 'library/fjordlys-brief.pdf', context_id: 'ctx_studio', ingested_at: hoursFromNow(-24 * 20),
      passages: ['The lobby should feel like harbour light at dusk.', 'Seating for forty, lounge and bar areas separate.'] },
    { id: 'lib_2', doc_id: 'lib_2', title: 'Board minutes January.docx', source: 'upload', path: 'library/board-minutes-jan.docx', context_id: 'ctx_board', ingested_at: hoursFromNow(-24 * 50),
      passages: ['The trust approved the harbour walk budget.'] },
  ],
}));

/** Whether a business's things are out of view: it is walled, and the focus is elsewhere. */
export function walledOff(state: DemoState, contextId: unknown): boolean {
  return state.contexts.some((c) => c.id === contextId && c.walled) && state.focus !== contextId;
}

/** The library entries a search may show: a walled business's only while it is in focus. */
export function visibleLibrary(state: DemoState) {
  return knowledgeOf(state).library.filter((d) => !walledOff(state, d.context_id));
}

function patchMemory(m: Memory, body: Body): void {
  if (typeof body.content === 'string' && body.content !== m.content) {
    const history = JSON.parse(m.history) as unknown[];
    history.push({ ts: nowSeconds(), old: m.content, new: body.content, by: 'principal', reason: 'edited in the app' });
    Object.assign(m, { content: body.content, history: JSON.stringify(history), updated_at: nowSeconds() });
  }
  if ('pinned' in body) m.pinned = body.pinned ? 1 : 0;
}

export const knowledgeRoutes: Route[] = [
  route('GET', /^memory\/profile$/, ({ state }) => ({ content: knowledgeOf(state).profile })),
  route('PUT', /^memory\/profile$/, ({ state, body }) => ({ content: (knowledgeOf(state).profile = str(body.content)) })),
  route('GET', /^memory\/soul$/, ({ state }) => ({ content: knowledgeOf(state).soul })),
  route('GET', /^memories$/, ({ state }) => knowledgeOf(state).memories),
  route('GET', /^memories\/stale$/, ({ state }) => {
    const cutoff = nowSeconds() - STALE_DAYS * 86400;
    return knowledgeOf(state).memories.filter((m) => STALE_KINDS.includes(m.kind) && Math.max(m.updated_at, m.confirmed_at ?? 0) < cutoff);
  }),
  route('POST', /^memories$/, ({ state, body }) => {
    if (!trimmed(body.content)) fail(400, 'write what should be remembered');
    const k = knowledgeOf(state);
    const m = { ...memory(k.nextMemoryId++, str(body.kind) || 'fact', str(body.subject), trimmed(body.content), 0, (body.context_id ?? null) as string | null),
      source: 'cockpit', origin: 'added by you in the app' };
    k.memories.unshift(m);
    return m;
  }),
  route('PATCH', /^memories\/([^/]+)$/, ({ state, params: [id], body }) => {
    const m = findOr404(knowledgeOf(state).memories, id, 'no such memory');
    patchMemory(m, body);
    return m;
  }),
  route('POST', /^memories\/([^/]+)\/confirm$/, ({ state, params: [id] }) => {
    const m = findOr404(knowledgeOf(state).memories, id, 'no such memory');
    m.confirmed_at = nowSeconds();
    return m;
  }),
  route('DELETE', /^memories\/([^/]+)$/, ({ state, params: [id] }) => {
    const k = knowledgeOf(state);
    findOr404(k.memories, id, 'no such memory');
    k.memories = k.memories.filter((m) => String(m.id) !== id);
    return { forgotten: true };
  }),
  route('PUT', /^contexts\/([^/]+)$/, ({ state, params: [id], body }) => {
    let ctx = state.contexts.find((c) => c.id === id);
    if (!ctx) state.contexts.push((ctx = { id, name: '', kind: 'business', description: '', walled: false }));
    if (trimmed(body.name)) ctx.name = trimmed(body.name);
    if (['business', 'role', 'department', 'personal'].includes(str(body.kind))) ctx.kind = str(body.kind);
    if ('description' in body) ctx.description = str(body.description);
    if (typeof body.walled === 'boolean') ctx.walled = body.walled;
    return ctx;
  }),
  route('DELETE', /^contexts\/([^/]+)$/, ({ state, params: [id] }) => {
    const ctx = findOr404(state.contexts, id, 'there’s no such context');
    if (ctx.walled) fail(409, 'it’s walled off: turn the wall off first, so its email, files and memories come into view on purpose');
    const k = knowledgeOf(state);
    const moved = [...k.memories, ...k.library, ...state.docs].filter((x) => (x as Body).context_id === id);
    moved.forEach((x) => ((x as Body).context_id = null));
    state.contexts = state.contexts.filter((c) => c.id !== id);
    if (state.focus === id) state.focus = null;
    return { removed: true, moved_to_general: moved.length };
  }),
  route('GET', /^skills$/, ({ state }) => knowledgeOf(state).skills),
  route('GET', /^skills\/([^/]+)$/, ({ state, params: [slug] }) => knowledgeOf(state).skills.find((s) => s.slug === slug) ?? fail(404, 'no such skill')),
  route('PUT', /^skills\/([^/]+)$/, ({ state, params: [slug], body }) => {
    const skills = knowledgeOf(state).skills;
    let skill = skills.find((s) => s.slug === slug);
    if (!skill) skills.push((skill = { slug, name: slug, description: '', body: '', version: 0, uses: 0, updated: nowSeconds() }));
    Object.assign(skill, { name: str(body.name) || skill.name, description: str(body.description), body: str(body.body), version: skill.version + 1, updated: nowSeconds() });
    return skill;
  }),
  route('DELETE', /^skills\/([^/]+)$/, ({ state, params: [slug] }) => {
    const k = knowledgeOf(state);
    k.skills = k.skills.filter((s) => s.slug !== slug);
    return { deleted: true };
  }),
  route('GET', /^documents$/, ({ state, query }) => {
    const q = (query.get('q') ?? '').toLowerCase();
    if (!query.has('q')) {
      return visibleLibrary(state).map(({ id, title, source, context_id, ingested_at, path }) => ({ id, title, source, context_id, ingested_at, file: path, mime: null }));
    }
    return visibleLibrary(state).flatMap((d) => d.passages.map((text, ord) => ({ doc_id: d.doc_id, title: d.title, source: d.source, path: d.path, ord, text })))
      .filter((p) => !q || p.text.toLowerCase().includes(q) || p.title.toLowerCase().includes(q));
  }),
  route('POST', /^documents$/, ({ state, body }) => {
    const names = Array.isArray(body.names) ? body.names.map(String) : [];
    return names.map((title) => {
      if (UNREADABLE.test(title)) return { title, path: title, ok: false, error: 'That kind of file can’t be read.' };
      const id = newId('lib_');
      const path = `library/${title}`;
      knowledgeOf(state).library.push({ id, doc_id: id, title, source: 'upload', path, context_id: (body.context_id ?? null) as string, ingested_at: nowSeconds(), passages: [`${title}: uploaded in the demo.`] });
      return { id, doc_id: id, title, ok: true, chunks: 1, path };
    });
  }),
  route('DELETE', /^documents\/([^/]+)$/, ({ state, params: [id] }) => {
    const k = knowledgeOf(state);
    findOr404(k.library, id, 'no such document');
    k.library = k.library.filter((d) => d.id !== id);
    return { deleted: true };
  }),
];
