// Code projects: the service's project computers, with their previews and published apps.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { projectHasFolder, projectFileCount } from '../projectServer';
import { grantRoutes } from './grants';
import { addApp, hostedAppsOf } from './hostedApps';
import { hoursFromNow, looksLikeEmail, nowSeconds, randomHex, route, stateFor, str, trimmed, type Body, type Route } from './kit';
import type { Grant } from './grants';

const START_MS = 1200;
const OLLAMA_KEY = /^[A-Za-z0-9._-]{16,200}$/;

export type CodeProject = Body & { id: string; name: string; state: string; starts_at: number | null; grants: Grant[]; visibility: string; url: string | null };

const project = (id: string, name: string, state: string): CodeProject => ({
  id, name, agent_id: 'ag_demo', context_id: 'ctx_studio', notes: 'The studio’s public site.', model: 'builtin', ollama_model: null,
  model_name: 'Vorn Code', state, saved: true, started_at: state === 'running' ? hoursFromNow(-1) : null, starts_at: null,
  preview_visibility: 'private', visibility: 'private', preview_port: 5173, code_url: `https://code.vorn.molvari.tech/${id}`,
  preview_url: `https://${id}.preview.vorn.molvari.tech`, url: `https://${id}.preview.vorn.molvari.tech`, app: null, error: null,
  created_at: hoursFromNow(-24 * 30), grants: [],
});

export const codeProjectsOf = stateFor(() => ({
  enabled: true,
  ollamaKey: false,
  projects: [project('cp_3fa81c02d9', 'studio-site', 'running'), project('cp_7be0a4915c', 'fjordlys-booking', 'asleep')],
}));

/** The project with its start finished when its start time has passed. */
export function codeProject(state: DemoState, id: string): CodeProject | undefined {
  const p = codeProjectsOf(state).projects.find((x) => x.id === id);
  if (p && p.state === 'starting' && p.starts_at !== null && Date.now() >= p.starts_at) Object.assign(p, { state: 'running', started_at: nowSeconds(), starts_at: null });
  return p;
}

function projectOr404(state: DemoState, id: string): CodeProject {
  return codeProject(state, id) ?? fail(404, 'no such project');
}

const shown = ({ grants: _g, starts_at: _s, visibility: _v, url: _u, ...p }: CodeProject) => p;

function publish(state: DemoState, p: CodeProject, body: Body) {
  if (p.state !== 'running') fail(409, 'start the box first: its files are in it');
  const folder = trimmed(body.folder) || 'dist';
  if (folder.startsWith('/') || folder.split('/').includes('..')) fail(400, 'the folder must be inside the project');
  if (!projectHasFolder(p.id, folder)) fail(400, `there's no folder ${folder} in the project`);
  const published = p.app ? hostedAppsOf(state).apps.find((a) => a.url === (p.app as { url: string }).url) : undefined;
  const files = projectFileCount(p.id, folder);
  const app = published
    ? Object.assign(published, { version: published.version + 1, deployed_at: nowSeconds(), files })
    : addApp(state, { name: trimmed(body.name) || p.name, label: (trimmed(body.name) || p.name).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, ''),
      visibility: str(body.visibility) || 'private', source: p.id, files });
  p.app = { url: app.url };
  const people = Array.isArray(body.share_with) ? body.share_with.map(String) : [];
  const invited = people.map((email) => (looksLikeEmail(email) ? { email, emailed: true } : { email, error: 'that doesn’t look like an email address' }));
  const { grants: _g, ...answer } = app;
  return { ...answer, invited };
}

export const codeProjectRoutes: Route[] = [
  route('GET', /^\/code$/, ({ state }) => {
    const c = codeProjectsOf(state);
    return { enabled: c.enabled, why_not: c.enabled ? null : 'Coding sessions aren’t set up on this server.', ollama_key: c.ollamaKey,
      models: { builtin: 'Vorn Code', ollama: 'qwen3-coder:480b-cloud' }, projects: c.projects.map((p) => shown(codeProject(state, p.id)!)) };
  }),
  route('POST', /^\/code$/, ({ state, body }) => {
    const c = codeProjectsOf(state);
    if (!c.enabled) fail(409, "coding sessions aren't set up yet");
    const p = { ...project(`cp_${randomHex(10)}`, (trimmed(body.name) || 'New project').slice(0, 80), 'none'), notes: str(body.notes).slice(0, 20_000), created_at: nowSeconds(), saved: false };
    c.projects.unshift(p);
    return shown(p);
  }),
  route('GET', /^\/code\/([^/]+)$/, ({ state, params: [id] }) => shown(projectOr404(state, id))),
  route('PATCH', /^\/code\/([^/]+)$/, ({ state, params: [id], body }) => {
    const p = projectOr404(state, id);
    if ('model' in body && body.model !== 'builtin' && body.model !== 'ollama') fail(400, 'the model is builtin or ollama');
    if (trimmed(body.name)) p.name = trimmed(body.name).slice(0, 80);
    if ('notes' in body) p.notes = str(body.notes).slice(0, 20_000);
    if ('model' in body) p.model = body.model;
    return shown(p);
  }),
  route('DELETE', /^\/code\/([^/]+)$/, ({ state, params: [id] }) => {
    projectOr404(state, id);
    codeProjectsOf(state).projects = codeProjectsOf(state).projects.filter((p) => p.id !== id);
    return { deleted: true };
  }),
  route('POST', /^\/code\/([^/]+)\/start$/, ({ state, params: [id] }) => {
    const p = projectOr404(state, id);
    if (p.state !== 'running') Object.assign(p, { state: 'starting', starts_at: Date.now() + START_MS, error: null });
    return shown(p);
  }),
  route('POST', /^\/code\/([^/]+)\/sleep$/, ({ state, params: [id] }) => shown(Object.assign(projectOr404(state, id), { state: 'asleep', starts_at: null, saved: true }))),
  route('POST', /^\/code\/([^/]+)\/alive$/, ({ state, params: [id] }) => ({ state: projectOr404(state, id).state })),
  route('POST', /^\/code\/([^/]+)\/publish$/, ({ state, params: [id], body }) => publish(state, projectOr404(state, id), body)),
  route('PATCH', /^\/code\/([^/]+)\/preview$/, ({ state, params: [id], body }) => {
    const p = projectOr404(state, id);
    if (!['private', 'invite', 'public'].includes(str(body.visibility))) fail(400, 'visibility is private, invite or public');
    Object.assign(p, { preview_visibility: body.visibility, visibility: body.visibility });
    return shown(p);
  }),
  ...grantRoutes('^/code/([^/]+)/preview', (state, id) => {
    const p = projectOr404(state, id);
    return {
      get grants() { return p.grants; }, set grants(g) { p.grants = g; },
      get visibility() { return p.visibility; }, set visibility(v) { Object.assign(p, { visibility: v, preview_visibility: v }); },
      url: p.preview_url as string,
    };
  }),
  route('PUT', /^\/code-keys\/ollama$/, ({ state, body }) => {
    if (!OLLAMA_KEY.test(str(body.key))) fail(400, "that doesn't look like an Ollama API key");
    return { ollama_key: (codeProjectsOf(state).ollamaKey = true) };
  }),
  route('DELETE', /^\/code-keys\/ollama$/, ({ state }) => ({ ollama_key: (codeProjectsOf(state).ollamaKey = false) })),
];
