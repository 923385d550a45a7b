// Projects of the Work section: what belongs together, gathered from mail, people and files.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { findOr404, hoursFromNow, newId, nowSeconds, route, stateFor, str, trimmed, type Body, type Route } from './kit';
import { addThread } from './conversations';
import { startRun } from './work';

type ProjectItem = { id: string; kind: string; title: string; detail: string; at: number; date: string | null; ref: { email: string } | null; untrusted: boolean; related: string[] };
type Project = Body & { id: string; name: string; parent: string | null; items: ProjectItem[]; thread_id: string | null };
const KINDS = ['thread', 'person', 'decision', 'file', 'open'];

const item = (kind: string, title: string, detail: string, untrusted = false): ProjectItem =>
  ({ id: newId('pi_'), kind, title, detail, at: hoursFromNow(-30), date: null, ref: null, untrusted, related: [] });

const projectsOf = stateFor(() => ({
  projects: [
    { id: 'fjordlys', name: 'Fjordlys', description: 'The hotel group’s lobbies', parent: null, created_at: hoursFromNow(-24 * 60),
      last_activity: hoursFromNow(-3), words: ['fjordlys'], gathering: null, thread_id: null, work: [], goals: [], reminders: [],
      items: [{ ...item('person', 'Ines Vale', 'Project lead'), ref: { email: 'ines@fjordlys.example' } }, item('decision', 'Oak over walnut', 'Agreed on the call of 3 March'),
        item('thread', 'Lobby lighting quote', 'From Brann Lys AS', true)] },
  ] as Project[],
  rules: [] as Array<Body & { id: string }>,
}));

const slug = (name: string) => name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
const projectOr404 = (state: DemoState, id: unknown) => findOr404(projectsOf(state).projects, id, 'No such project');

function listed(p: Project) {
  const { items, ...rest } = p;
  const counts = Object.fromEntries(KINDS.map((k) => [k, items.filter((i) => i.kind === k).length]));
  const parent = p.parent ? p.parent : null;
  return { ...rest, parent_name: parent, counts };
}

const GATHER_SECONDS = 4;

// A gather in the demo finds one more thing a few seconds after it starts, as the service would.
function settleGathering(p: Project): void {
  const g = p.gathering as { active?: boolean; at?: number } | null;
  if (!g?.active || nowSeconds() - (g.at ?? 0) < GATHER_SECONDS) return;
  const found = item('open', `Who signs off the ${p.name} budget?`, 'Asked in the thread with the supplier, not answered yet', true);
  found.related = p.items.slice(0, 1).map((i) => i.id);
  p.items.push(found);
  p.gathering = { active: false, status: 'done', at: nowSeconds() };
}

function withItems(state: DemoState, p: Project) {
  settleGathering(p);
  const byKind = Object.fromEntries(KINDS.map((k) => [k, p.items.filter((i) => i.kind === k)]));
  return { ...listed(p), items: byKind, rules: projectsOf(state).rules.filter((r) => r.project === p.id) };
}

export const workProjectRoutes: Route[] = [
  route('GET', /^projects$/, ({ state }) => projectsOf(state).projects.map(listed)),
  route('POST', /^projects$/, ({ state, body }) => {
    const name = trimmed(body.name);
    if (!name) fail(400, 'give the project a name');
    const parent = body.parent ? projectOr404(state, body.parent).id : null;
    const id = parent ? `${parent}/${slug(name)}` : slug(name);
    if (projectsOf(state).projects.some((p) => p.id === id)) fail(400, `there's already something called ${name} here`);
    const p: Project = { id, name, description: str(body.description), parent, created_at: nowSeconds(), last_activity: nowSeconds(),
      words: Array.isArray(body.words) ? body.words : [], gathering: null, thread_id: null, work: [], goals: [], reminders: [], items: [] };
    projectsOf(state).projects.push(p);
    if (body.gather) p.gathering = { run_id: startRun(state, { kind: 'task', name: `Gather ${name}` }).id, status: 'running', active: true, at: nowSeconds() };
    return listed(p);
  }),
  route('GET', /^project$/, ({ state, query }) => withItems(state, projectOr404(state, query.get('id')))),
  route('PATCH', /^project$/, ({ state, query, body }) => {
    const p = projectOr404(state, query.get('id'));
    if (trimmed(body.name)) p.name = trimmed(body.name);
    if ('description' in body) p.description = str(body.description);
    if (Array.isArray(body.words)) p.words = body.words;
    return withItems(state, p);
  }),
  route('DELETE', /^project$/, ({ state, query }) => {
    const p = projectOr404(state, query.get('id'));
    projectsOf(state).projects = projectsOf(state).projects.filter((x) => x.id !== p.id && x.parent !== p.id);
    return { deleted: true };
  }),
  route('POST', /^project\/gather$/, ({ state, query }) => {
    const p = projectOr404(state, query.get('id'));
    const run = startRun(state, { kind: 'task', name: `Gather ${p.name}` });
    p.gathering = { run_id: run.id, status: 'running', active: true, at: nowSeconds() };
    return { run_id: run.id };
  }),
  route('POST', /^project\/thread$/, ({ state, query }) => {
    const p = projectOr404(state, query.get('id'));
    if (!p.thread_id) {
      p.thread_id = addThread(state, p.name).id;
    }
    return { thread_id: p.thread_id, title: p.name };
  }),
  route('POST', /^project\/items$/, ({ state, query, body }) => {
    const p = projectOr404(state, query.get('id'));
    if (!trimmed(body.title)) fail(400, 'give it a title');
    const added = { ...item(KINDS.includes(str(body.kind)) ? str(body.kind) : 'open', trimmed(body.title), str(body.detail)),
      at: nowSeconds(), date: str(body.date) || null, ref: trimmed(body.email) ? { email: trimmed(body.email) } : null };
    p.items.push(added);
    return added;
  }),
  route('PATCH', /^project\/items\/([^/]+)$/, ({ state, params: [id], body }) => {
    const found = projectsOf(state).projects.flatMap((p) => p.items).find((i) => i.id === id) ?? fail(404, 'no such item');
    Object.assign(found, { untrusted: false }, trimmed(body.title) ? { title: trimmed(body.title) } : {}, 'detail' in body ? { detail: str(body.detail) } : {});
    return found;
  }),
  route('DELETE', /^project\/items\/([^/]+)$/, ({ state, params: [id] }) => {
    for (const p of projectsOf(state).projects) p.items = p.items.filter((i) => i.id !== id);
    return { deleted: true };
  }),
  route('POST', /^rules$/, ({ state, body }) => {
    const p = projectsOf(state).projects.find((x) => x.id === body.project) ?? fail(400, 'no such project');
    if (!trimmed(body.then)) fail(400, 'say what should happen');
    const senders = Array.isArray(body.senders) ? body.senders.map(String).filter(Boolean) : [];
    if (senders.length === 0 && !body.project_people) fail(400, 'say who the email is from: an address, or the people on the project');
    const rule = { id: newId('rl_'), name: trimmed(body.then).slice(0, 40), project: p.id, then: trimmed(body.then), senders,
      project_people: Boolean(body.project_people), enabled: true, fired: 0, last_fired: null };
    projectsOf(state).rules.push(rule);
    return rule;
  }),
  route('PATCH', /^rules\/([^/]+)$/, ({ state, params: [id], body }) => {
    const rule = findOr404(projectsOf(state).rules, id, 'no such rule');
    if (typeof body.enabled === 'boolean') rule.enabled = body.enabled;
    return rule;
  }),
  route('DELETE', /^rules\/([^/]+)$/, ({ state, params: [id] }) => {
    projectsOf(state).rules = projectsOf(state).rules.filter((r) => r.id !== id);
    return { deleted: true };
  }),
];
