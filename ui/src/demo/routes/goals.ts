import type { DemoState } from '../data';
import { fail } from '../errors';
import { findOr404, newId, route, str, trimmed, type Body, type Route } from './kit';
import { startRun } from './work';

type Step = { id: string; title: string; status: string; due: number | null };
type Goal = Record<string, unknown> & { id: string; title: string; status: string; steps: Step[] };

const FIRST_STEPS = ['Write down what done looks like', 'List the people who can help', 'Book an hour for the first step'];
const PLAN_DELAY_MS = 1200;

/** Seeded goals carry only what the lists show; the goal screens read the whole record. */
export function fullGoal(goal: DemoState['goals'][number]): Goal {
  const g = goal as unknown as Goal;
  if (!Array.isArray(g.steps)) {
    const done = (g.progress as { done: number } | undefined)?.done ?? 0;
    const total = (g.progress as { total: number } | undefined)?.total ?? 0;
    Object.assign(g, {
      why: '', measure: '', target: null, context_id: null, at_risk: false, risks: [], links: [], suggested: null, note: null,
      steps: Array.from({ length: total }, (_, i) => ({ id: `st_${g.id}_${i + 1}`, title: `Step ${i + 1}`, status: i < done ? 'done' : 'todo', due: null })),
    });
  }
  return recount(g);
}

function recount(g: Goal): Goal {
  const counted = g.steps.filter((s) => s.status !== 'skipped');
  g.progress = { done: counted.filter((s) => s.status === 'done').length, total: counted.length };
  g.next_step = g.steps.find((s) => s.status === 'todo' || s.status === 'doing') ?? null;
  return g;
}

function addStep(g: Goal, title: string, due: unknown): Step {
  const step = { id: newId('st_'), title, status: 'todo', due: typeof due === 'number' ? due : null };
  g.steps.push(step);
  recount(g);
  return step;
}

function goalOr404(state: DemoState, id: string): Goal {
  return fullGoal(findOr404(state.goals, id, 'no such goal'));
}

/** A new goal as the assistant or the person proposes it. */
export function proposeGoal(state: DemoState, body: Body, status = 'active'): Goal {
  const g = {
    id: newId('gl_'), title: trimmed(body.title), why: str(body.why), measure: str(body.measure), target: body.target ?? null,
    status, context_id: body.context_id ?? null, at_risk: false, risks: [], links: [], suggested: null, note: null,
    progress: { done: 0, total: 0 }, next_step: null, steps: [] as Step[],
  };
  state.goals.unshift(g as unknown as DemoState['goals'][number]);
  return g;
}

function patchGoal(g: Goal, body: Body): void {
  if ('accept' in body) g.status = body.accept === true ? 'active' : 'dropped';
  if ('accept_suggestion' in body) {
    const s = g.suggested as { id: string; title?: string } | null;
    if (!s || s.id !== body.suggestion_id) fail(400, 'the suggestion changed since you looked at it: review it again');
    if (body.accept_suggestion === true && s!.title) g.title = s!.title;
    g.suggested = null;
  }
  if (['proposed', 'active', 'paused', 'dropped', 'done'].includes(str(body.status))) g.status = str(body.status);
  for (const key of ['title', 'why', 'measure', 'target']) if (key in body) (g as Body)[key] = body[key];
}

export const goalRoutes: Route[] = [
  route('POST', /^goals$/, ({ state, body }) => {
    if (!trimmed(body.title)) fail(400, 'give the goal a title');
    const g = proposeGoal(state, body);
    if (body.plan) setTimeout(() => FIRST_STEPS.forEach((t) => addStep(g, t, null)), PLAN_DELAY_MS);
    return g;
  }),
  route('GET', /^goals\/([^/]+)$/, ({ state, params: [id] }) => goalOr404(state, id)),
  route('PATCH', /^goals\/([^/]+)$/, ({ state, params: [id], body }) => {
    const g = goalOr404(state, id);
    patchGoal(g, body);
    return g;
  }),
  route('POST', /^goals\/([^/]+)\/plan$/, ({ state, params: [id] }) => {
    const g = goalOr404(state, id);
    const run = startRun(state, { kind: 'goal_review', name: `Plan: ${g.title}` });
    return { run_id: run.id, goal: g };
  }),
  route('POST', /^goals\/([^/]+)\/steps$/, ({ state, params: [id], body }) => {
    const g = goalOr404(state, id);
    if (!trimmed(body.title)) fail(400, 'give the step a title');
    addStep(g, trimmed(body.title), body.due);
    return g;
  }),
  route('PATCH', /^goals\/([^/]+)\/steps\/([^/]+)$/, ({ state, params: [id, stepId], body }) => {
    const g = goalOr404(state, id);
    const step = findOr404(g.steps, stepId, 'no such step');
    if (['todo', 'doing', 'done', 'skipped'].includes(str(body.status))) step.status = str(body.status);
    if (trimmed(body.title)) step.title = trimmed(body.title);
    if ('due' in body) step.due = body.due as number | null;
    return recount(g);
  }),
  route('DELETE', /^goals\/([^/]+)\/steps\/([^/]+)$/, ({ state, params: [id, stepId] }) => {
    const g = goalOr404(state, id);
    findOr404(g.steps, stepId, 'no such step');
    g.steps = g.steps.filter((s) => s.id !== stepId);
    return recount(g);
  }),
];
