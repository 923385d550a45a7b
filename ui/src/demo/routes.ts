import { DEMO_AGENT, demoMe, type DemoState } from './data';
import { fail } from './errors';
import { recordHook } from './windowHooks';
import { withAssistantLook } from './routes/assistantSettings';
import { interviewStarted } from './routes/conversations';
import { walledOff } from './routes/knowledge';
import { fullGoal } from './routes/goals';
import { AGENT_FAMILIES, PORTAL_FAMILIES } from './routes/index';
import type { Context, Route } from './routes/kit';

export const NOT_MINE = Symbol('not a demo route');


const now = () => Math.round(Date.now() / 1000);
const HH_MM = /^([01]\d|2[0-3]):[0-5]\d$/;

function quietHoursValid(q: unknown): boolean {
  if (q === null) return true;
  const r = q as { on?: unknown; start?: unknown; end?: unknown; timezone?: unknown };
  if (r.on === false) return true;
  return typeof r.start === 'string' && typeof r.end === 'string' && HH_MM.test(r.start) && HH_MM.test(r.end)
    && r.start !== r.end && typeof r.timezone === 'string' && r.timezone !== '';
}

function status(state: DemoState) {
  const pending = state.approvals.filter((a) => a.status === 'pending').length;
  const unread = state.inbox.filter((i) => !i.read).length;
  return {
    badge: pending + unread,
    channels: {
      primary: 'app',
      app: { name: 'app', title: 'Vorn', configured: true },
      email: { name: 'email', title: 'Email', configured: true },
      whatsapp: { name: 'whatsapp', title: 'WhatsApp', configured: true },
    },
    attention: [
      { kind: 'account', level: 'warn', id: 'acc_outlook', text: 'Your Outlook calendar needs reconnecting', detail: 'The sign-in expired.' },
      ...(interviewStarted(state, 'review') ? [] : [{ kind: 'review', level: 'info', id: 'rv_3', text: 'Your monthly review is ready',
        detail: 'The month’s numbers are in: what you approved or turned down, replies you marked unhelpful, corrections and what failed.' }]),
    ],
  };
}

function focusAnswer(state: DemoState) {
  return {
    focus: state.focus,
    scope: state.focus ? 'one business' : 'everything',
    walled: state.contexts.filter((c) => c.walled).map((c) => c.id),
  };
}

const ACCOUNT_ROUTES: Route[] = [
  { method: 'GET', path: /^\/me$/, run: ({ state }) => withAssistantLook(demoMe(), state) },
  { method: 'GET', path: /^\/sso\/providers$/, run: () => ({ google: true, microsoft: true }) },
  { method: 'GET', path: /^\/oauth\/providers$/, run: () => ({ google: true, microsoft: true, slack: true }) },
  { method: 'POST', path: /^\/logout$/, run: () => ({ ok: true }) },
  { method: 'GET', path: /^\/devices$/, run: ({ state }) => state.devices },
  {
    method: 'PUT', path: /^\/devices\/this$/,
    run: ({ state, body }) => {
      const device = state.devices.find((d) => d.this_device)!;
      if ('quiet_hours' in body) {
        if (!quietHoursValid(body.quiet_hours)) fail(400, 'quiet hours need a start time, an end time and the phone’s time zone');
        device.quiet_hours = (body.quiet_hours ?? { on: false, start: '22:00', end: '07:00', timezone: null }) as typeof device.quiet_hours;
      }
      if (typeof body.previews === 'boolean') device.previews = body.previews;
      if ('push_token' in body) device.notifications = Boolean(body.push_token);
      return device;
    },
  },
  {
    method: 'DELETE', path: /^\/devices\/([^/]+)$/,
    run: ({ state, params: [id] }) => {
      if (!state.devices.some((d) => d.id === id)) fail(404, 'no such device');
      state.devices = state.devices.filter((d) => d.id !== id);
      return { signed_out: id };
    },
  },
  { method: 'GET', path: /^\/feedback$/, run: ({ state }) => ({ feedback: state.feedback }) },
  {
    method: 'POST', path: /^\/feedback$/,
    run: ({ state, body }) => {
      recordHook('__vornLastFeedback', body);
      const logs = [body.app_log ? 'app' : null, body.assistant_logs ? 'assistant' : null].filter(Boolean);
      const item = {
        id: `fb_${state.feedback.length + 1}`, kind: body.kind ?? 'other', text: body.text, page: body.page,
        status: 'new', reply: null, created_at: now(), screenshot: Boolean(body.screenshot), logs,
      };
      state.feedback.unshift(item);
      return item;
    },
  },
];

const PROXY_ROUTES: Route[] = [
  { method: 'GET', path: /^status$/, run: ({ state }) => status(state) },
  {
    method: 'GET', path: /^approvals$/,
    run: ({ state, query }) => {
      const wanted = query.get('status') ?? 'pending';
      return state.approvals.filter((a) => wanted === 'any' || a.status === wanted);
    },
  },
  {
    method: 'GET', path: /^todos$/,
    run: ({ state, query }) => {
      const wanted = query.get('status') ?? 'active';
      const active = (s: string) => s === 'open' || s === 'suggested';
      return state.todos.filter((t) => (wanted === 'any' ? true : wanted === 'active' ? active(t.status) : t.status === wanted));
    },
  },
  {
    method: 'GET', path: /^commitments$/,
    run: ({ state, query }) => {
      const wanted = query.get('status') ?? 'open';
      return state.commitments.filter((c) => wanted === 'any' || c.status === wanted);
    },
  },
  {
    method: 'GET', path: /^goals$/,
    run: ({ state, query }) =>
      state.goals.filter((g) => query.get('status') === 'any' || ['proposed', 'active', 'paused'].includes(g.status)).map(fullGoal),
  },
  { method: 'GET', path: /^contexts$/, run: ({ state }) => state.contexts },
  { method: 'GET', path: /^focus$/, run: ({ state }) => focusAnswer(state) },
  {
    method: 'PUT', path: /^focus$/,
    run: ({ state, body }) => {
      const next = (body.context_id ?? null) as string | null;
      if (next !== null && !state.contexts.some((c) => c.id === next)) fail(400, 'there’s no such context');
      const walled = (id: string | null) => state.contexts.some((c) => c.id === id && c.walled);
      const answer = { focus: next, changed: next !== state.focus, fresh_conversation: walled(next) !== walled(state.focus) };
      state.focus = next;
      return answer;
    },
  },
  // A walled business's conversations open only while the focus is on it.
  {
    method: 'GET', path: /^threads$/,
    run: ({ state }) => state.threads.filter((t) => !t.archived_at).map((t) => ({ ...t, locked: walledOff(state, t.context_id) })),
  },
  { method: 'GET', path: /^inbox$/, run: ({ state }) => state.inbox },
  {
    method: 'GET', path: /^work$/,
    run: ({ state, query }) =>
      state.work.filter((w) => query.get('status') !== 'active' || ['queued', 'running', 'retry'].includes(w.status)),
  },
];

function matchRoute(routes: Route[], method: string, path: string, ctx: Omit<Context, 'params'>): unknown {
  for (const route of routes) {
    const m = route.method === method ? route.path.exec(path) : null;
    if (m) return route.run({ ...ctx, params: m.slice(1).map(decodeURIComponent) });
  }
  return NOT_MINE;
}

const PROXY = /^\/agents\/([^/]+)\/proxy\/(.*)$/;

export function baseRoute(state: DemoState, method: string, route: string, query: URLSearchParams, body: unknown): unknown {
  const ctx = { state, query, body: (body && typeof body === 'object' ? body : {}) as Record<string, unknown> };
  const proxy = PROXY.exec(route);
  if (!proxy) return matchRoute([...ACCOUNT_ROUTES, ...PORTAL_FAMILIES], method, route, ctx);
  if (decodeURIComponent(proxy[1]) !== DEMO_AGENT) return fail(403, 'You do not have access to this assistant.');
  return matchRoute([...PROXY_ROUTES, ...AGENT_FAMILIES], method, proxy[2], ctx);
}
