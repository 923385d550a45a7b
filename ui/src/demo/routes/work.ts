// Work runs, promises, reply watches, follow-ups, the feed and the first-week steps.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { emitLiveBus } from '../liveBus';
import { accountsOf } from './accountsChannels';
import { knowledgeOf } from './knowledge';
import { findOr404, hoursFromNow, newId, nowSeconds, route, stateFor, str, trimmed, type Body, type Route } from './kit';

const RUN_SECONDS = 6;
type Run = Record<string, unknown> & { id: string; name: string; status: string; attempt: number };

function finishLater(run: Run): void {
  const attempt = run.attempt;
  setTimeout(() => {
    if (run.status !== 'running' || run.attempt !== attempt) return;
    Object.assign(run, { status: 'done', finished_at: nowSeconds(), result: `Done: ${run.name}. The notes are in your files.` });
    emitLiveBus({ kind: 'work.done', run_id: run.id });
  }, RUN_SECONDS * 1000);
}

/** Starts a run that finishes by itself a few seconds later, as the demo's work does. */
export function startRun(state: DemoState, fields: { kind: string; name: string; request?: string; context_id?: unknown; files?: unknown[] }): Run {
  const run: Run = {
    id: newId('run_'), kind: fields.kind, name: fields.name, request: fields.request ?? fields.name, status: 'running',
    attempt: 1, steps: [], approvals: [], created_at: nowSeconds(), started_at: nowSeconds(), finished_at: null,
    next_attempt_at: null, result: null, error: null, files: fields.files ?? [], context_id: fields.context_id ?? null,
  };
  state.work.unshift(run as unknown as DemoState['work'][number]);
  emitLiveBus({ kind: 'work.started', run_id: run.id });
  finishLater(run);
  return run;
}

/** The files a run was given, named as the service names them: a library title, or the drive account's label. */
function namedFiles(state: DemoState, files: unknown[]): unknown[] {
  return files.map((f) => {
    const file = (f && typeof f === 'object' ? f : {}) as { doc_id?: string; account?: string; file_id?: string; name?: string };
    if (file.doc_id) {
      const doc = knowledgeOf(state).library.find((d) => d.doc_id === file.doc_id);
      return { doc_id: file.doc_id, name: doc?.title ?? file.doc_id, trusted: doc?.source === 'upload' };
    }
    const account = accountsOf(state).accounts.find((a) => a.id === file.account);
    return { ...file, label: account?.label ?? null };
  });
}

/** A run with the approvals it asked for: the service's current ones, then any it reported earlier. */
function withApprovals(state: DemoState, run: Run): Run {
  const live = state.approvals.filter((a) => a.run_id === run.id);
  const reported = (Array.isArray(run.approvals) ? run.approvals : []) as Array<{ id: string }>;
  return { ...run, approvals: [...live.filter((a) => !reported.some((r) => r.id === a.id)), ...reported] };
}

/** 1 to 480 minutes, or null; anything else is refused with the service's sentence. */
export function liftMinutes(value: unknown): number | null {
  if (value === null) return null;
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 1 || value > 480) {
    return fail(400, 'lift_minutes must be 1 to 480, or null');
  }
  return value;
}

export const workExtras = stateFor(() => ({
  watches: [
    { id: 'wt_1', title: 'Fjordlys: signed quote', senders: JSON.stringify(['booking@fjordlys.example']), status: 'armed',
      expires_at: hoursFromNow(24 * 6), created_at: hoursFromNow(-26), ended_at: null },
  ],
  followups: {
    waiting_on_you: [
      { account_id: 'acc_google', thread_id: 'gth_1', subject: 'Glaze samples: which finish?', counterpart: 'lis@kaarby.example',
        counterpart_name: 'Lis Kaarby', account: 'Gmail', they_wrote_hours_ago: 30 },
    ],
    waiting_on_their_reply: [
      { account_id: 'acc_google', thread_id: 'gth_2', subject: 'Lobby lighting quote', counterpart: 'sales@brannlys.example',
        counterpart_name: 'Brann Lys AS', account: 'Gmail', you_wrote_days_ago: 2 },
    ],
  },
  feed: [
    { id: 'fd_1', ts: hoursFromNow(-3), kind: 'note', text: 'I moved Thursday’s site visit to 10:00 after Tomas asked.' },
    { id: 'fd_2', ts: hoursFromNow(-20), kind: 'brief', text: 'Morning brief sent: three meetings, one quote waiting for your yes.' },
    { id: 'fd_3', ts: hoursFromNow(-1), kind: 'email', importance: 'urgent', title: 'Lobby opening moved to Friday', sender: 'Ines Vale',
      triage_note: 'The opening date changed: the moodboard is now needed by Thursday.', url: 'https://mail.example/thread/lobby-opening' },
    { id: 'fd_4', ts: hoursFromNow(-5), kind: 'email', importance: 'important', title: 'Signed lease renewal attached', sender: 'Bryggen Eiendom',
      triage_note: 'The landlord wants the signed copy back by tomorrow.' },
    { id: 'fd_5', ts: hoursFromNow(-2), kind: 'email', importance: 'important', title: '', sender: 'Lis Kaarby', triage_note: 'Photos of the three glaze finishes.' },
    { id: 'fd_6', ts: hoursFromNow(-3), kind: 'email', importance: 'normal', title: 'Newsletter: spring fabrics', sender: 'Nordlys Fabrics' },
    { id: 'fd_7', ts: hoursFromNow(-6), kind: 'email', importance: 'urgent', title: 'Kiln repair: the technician can come today only', sender: 'Ovnservice AS',
      triage_note: 'They need a yes before 15:00 or the next slot is in three weeks.' },
    { id: 'fd_8', ts: hoursFromNow(-8), kind: 'email', importance: 'important', title: 'Board call moved to 16:00', sender: 'Sondre Aske' },
    { id: 'fd_9', ts: hoursFromNow(-10), kind: 'email', importance: 'important', title: 'Fjordlys wants a second lighting option', sender: 'Ines Vale',
      triage_note: 'A warmer option for the bar area, same budget.' },
    { id: 'fd_10', ts: hoursFromNow(-12), kind: 'email', importance: 'important', title: 'Your VAT return is ready to check', sender: 'Tall & Tak Regnskap' },
    { id: 'fd_11', ts: hoursFromNow(-30), kind: 'email', importance: 'urgent', title: 'Gallery deposit due', sender: 'Kunsthall Vest' },
  ],
  ratings: [] as Body[],
  onboarding: {
    steps: [
      { id: 'connect', title: 'Connect your email and calendar', done: true, how: 'Settings → Connections' },
      { id: 'boundaries', title: 'Tell your assistant what it may do alone', done: false, how: 'Answer three questions' },
      { id: 'brief', title: 'Get your first morning brief', done: false, how: 'Ask for one now' },
      { id: 'interview', title: 'Set up your assistant by chatting', done: false, how: 'About five minutes, one question at a time' },
    ],
    dismissed: false,
  },
}));

function commitmentFromBody(body: Body) {
  return {
    id: newId('cm_'), title: trimmed(body.title), owner: body.owner === 'other' ? 'other' : 'principal',
    counterparty: str(body.counterparty) || null, due_at: typeof body.due === 'number' ? body.due : null, status: 'open',
    overdue: false, context_id: body.context_id ?? null, source_untrusted: false, suggested: null,
  };
}

type Commitment = DemoState['commitments'][number] & Record<string, unknown>;

function patchCommitment(c: Commitment, body: Body): void {
  if (body.confirm === true) c.source_untrusted = false;
  if ('accept_suggestion' in body) {
    const s = c.suggested as { status?: string; due?: number; title?: string } | null;
    if (s && body.accept_suggestion === true) Object.assign(c, { due_at: s.due ?? c.due_at, title: s.title ?? c.title });
    c.suggested = null;
  }
  if ('lift_minutes' in body) c.lift_minutes = liftMinutes(body.lift_minutes);
  if (body.status === 'open' || body.status === 'done' || body.status === 'dropped') c.status = body.status;
  if ('due' in body) c.due_at = body.due as number;
  if (trimmed(body.title)) c.title = trimmed(body.title);
}

export const workRoutes: Route[] = [
  route('POST', /^work$/, ({ state, body }) => {
    const files = Array.isArray(body.files) ? body.files : [];
    if (!trimmed(body.title) || !trimmed(body.instructions)) fail(400, 'give a title and the instructions');
    if (files.length > 20) fail(400, 'at most 20 files at a time');
    return startRun(state, { kind: 'assignment', name: trimmed(body.title), request: trimmed(body.instructions), context_id: body.context_id, files: namedFiles(state, files) });
  }),
  route('GET', /^work\/([^/]+)$/, ({ state, params: [id] }) => withApprovals(state, findOr404(state.work, id, 'no such run') as Run)),
  route('POST', /^work\/([^/]+)\/cancel$/, ({ state, params: [id] }) => {
    const run = findOr404(state.work, id, 'no such run') as Run;
    if (['queued', 'running', 'retry'].includes(run.status)) Object.assign(run, { status: 'cancelled', finished_at: nowSeconds() });
    return run;
  }),
  route('POST', /^work\/([^/]+)\/continue$/, ({ state, params: [id], body }) => {
    const run = findOr404(state.work, id, 'no such run') as Run;
    if (['queued', 'running', 'retry'].includes(run.status)) fail(409, 'it is still running');
    if (run.status === 'done' && !trimmed(body.note)) fail(400, 'say what else should be done');
    Object.assign(run, { status: 'running', attempt: run.attempt + 1, started_at: nowSeconds(), finished_at: null, error: null });
    finishLater(run);
    return run;
  }),
  route('POST', /^commitments$/, ({ state, body }) => {
    if (!trimmed(body.title)) fail(400, 'a promise needs a title');
    const c = commitmentFromBody(body);
    state.commitments.unshift(c as unknown as DemoState['commitments'][number]);
    return c;
  }),
  route('PATCH', /^commitments\/([^/]+)$/, ({ state, params: [id], body }) => {
    const c = findOr404(state.commitments, id, 'No such commitment') as Commitment;
    patchCommitment(c, body);
    return c;
  }),
  route('GET', /^watches$/, ({ state }) => workExtras(state).watches),
  route('DELETE', /^watches\/([^/]+)$/, ({ state, params: [id] }) => {
    const w = workExtras(state).watches.find((x) => x.id === id && (x.status === 'armed' || x.status === 'matched'));
    if (!w) return fail(404, 'no such watch, or it has already ended');
    Object.assign(w, { status: 'cancelled', ended_at: nowSeconds() });
    return w;
  }),
  route('GET', /^followups$/, ({ state }) => workExtras(state).followups),
  route('POST', /^followups\/aside$/, ({ state, body }) => {
    const f = workExtras(state).followups;
    const same = (x: { account_id: string; thread_id: string }) => x.account_id === body.account_id && x.thread_id === body.thread_id;
    if (![...f.waiting_on_you, ...f.waiting_on_their_reply].some(same)) fail(404, 'no such conversation waiting');
    f.waiting_on_you = f.waiting_on_you.filter((x) => !same(x));
    f.waiting_on_their_reply = f.waiting_on_their_reply.filter((x) => !same(x));
    return { ok: true };
  }),
  route('GET', /^feed$/, ({ state, query }) => {
    const hours = Number(query.get('hours'));
    const since = hours > 0 ? nowSeconds() - hours * 3600 : -Infinity;
    return workExtras(state).feed.filter((f) => f.ts >= since);
  }),
  route('POST', /^feedback$/, ({ state, body }) => {
    if (body.rating !== 1 && body.rating !== -1) fail(400, 'rating is 1 or -1');
    if (str(body.text).length > 4000) fail(400, 'text is at most 4000 characters');
    workExtras(state).ratings.push(body);
    return { ok: true };
  }),
  route('GET', /^onboarding$/, ({ state }) => {
    const o = workExtras(state).onboarding;
    return { steps: o.steps, done: o.steps.every((s) => s.done), dismissed: o.dismissed };
  }),
  route('POST', /^onboarding\/(boundaries|dismissed)$/, ({ state, params: [what] }) => {
    const o = workExtras(state).onboarding;
    if (what === 'dismissed') o.dismissed = true;
    else o.steps.find((s) => s.id === 'boundaries')!.done = true;
    return { ok: true };
  }),
  route('POST', /^onboarding\/brief\/now$/, ({ state }) => {
    workExtras(state).onboarding.steps.find((s) => s.id === 'brief')!.done = true;
    const run = startRun(state, { kind: 'brief', name: 'morning_brief' });
    return { run_id: run.id, started: true };
  }),
];
