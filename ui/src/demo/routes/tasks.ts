// Scheduled tasks: the assistant's routines and the person's reminders.
import type { DemoState } from '../data';
import { atLocal, localIso, localTime, parseLocal } from './clock';
import { findOr404, hoursFromNow, newId, nowSeconds, route, stateFor, str, type Body, type Route } from './kit';

export type Task = {
  id: string; name: string; prompt: string; cron: string | null; run_at: number | null; enabled: boolean; system: boolean;
  next_run: number | null; last_run: number | null; expires_at: number | null; last_result: string | null;
  context_id: string | null; item_key: string | null;
};

/** The next run of a daily "m h * * *" or monthly "m h d * *" schedule; other schedules are shown an hour ahead. */
export function nextCronRun(cron: string, from = nowSeconds()): number {
  const m = /^(\d{1,2}) (\d{1,2}) (\*|\d{1,2}) \* [*0-7,-]+$/.exec(cron.trim());
  if (!m) return from + 3600;
  const [minute, hour] = [Number(m[1]), Number(m[2])];
  // A month has at most 31 days, so the wanted day of the month comes within 62 days.
  for (let days = 0; days < 62; days++) {
    const at = atLocal(from, days, hour, minute);
    if (at > from && (m[3] === '*' || localTime(at).day === Number(m[3]))) return at;
  }
  return from + 3600;
}

export const tasksOf = stateFor((): { tasks: Task[] } => ({
  tasks: [
    { id: 'tk_brief', name: 'morning_brief', prompt: '(built-in) morning brief', cron: '30 7 * * 1-5', run_at: null,
      enabled: true, system: true, next_run: nextCronRun('30 7 * * 1-5'), last_run: hoursFromNow(-20), expires_at: null,
      last_result: '**Three meetings today.** Ines at 10:00 about the lobby.\n\n- The revised Fjordlys quote waits for your yes\n- Lis asked which glaze finish you want',
      context_id: null, item_key: null },
    { id: 'tk_heart', name: 'heartbeat', prompt: '(built-in) check-ins', cron: '*/20 * * * *', run_at: null, enabled: true, system: true,
      next_run: hoursFromNow(0.25), last_run: hoursFromNow(-0.1), expires_at: null, last_result: null, context_id: null, item_key: null },
    { id: 'tk_reflect', name: 'reflection', prompt: '(built-in) nightly reflection', cron: '0 23 * * *', run_at: null, enabled: true, system: true,
      next_run: nextCronRun('0 23 * * *'), last_run: hoursFromNow(-15), expires_at: null, last_result: null, context_id: null, item_key: null },
    { id: 'tk_month', name: 'monthly_review', prompt: '(built-in) monthly review', cron: '0 9 1 * *', run_at: null, enabled: false, system: true,
      next_run: null, last_run: null, expires_at: null, last_result: null, context_id: null, item_key: null },
    { id: 'tk_rent', name: 'pay-the-workshop-rent', prompt: 'Remind me to pay the workshop rent', cron: '0 8 1 * *', run_at: null,
      enabled: true, system: false, next_run: nextCronRun('0 8 1 * *'), last_run: hoursFromNow(-24 * 11), expires_at: null,
      last_result: null, context_id: null, item_key: null },
    { id: 'tk_rem1', name: 'Call the framer about the lobby prints', prompt: 'Remind me to call the framer', cron: null,
      run_at: hoursFromNow(5), enabled: true, system: false, next_run: hoursFromNow(5), last_run: null, expires_at: null,
      last_result: null, context_id: 'ctx_studio', item_key: null },
  ],
}));

export function addTask(state: DemoState, fields: Partial<Task> & { name: string; prompt: string }): Task {
  const task: Task = {
    id: newId('tk_'), cron: null, run_at: null, enabled: true, system: false, last_run: null, expires_at: null,
    last_result: null, context_id: null, item_key: null, ...fields,
    next_run: fields.cron ? nextCronRun(fields.cron) : (fields.run_at ?? null),
  };
  tasksOf(state).tasks.push(task);
  return task;
}

function runAt(value: unknown): number | null {
  if (typeof value === 'number') return value;
  return parseLocal(str(value)) ?? (Number.isNaN(Date.parse(str(value))) ? null : Math.round(Date.parse(str(value)) / 1000));
}

function schedule(task: Task, body: Body): void {
  if (typeof body.cron === 'string') Object.assign(task, { cron: body.cron, run_at: null, next_run: nextCronRun(body.cron) });
  if ('run_at' in body && runAt(body.run_at) !== null) Object.assign(task, { cron: null, run_at: runAt(body.run_at), next_run: runAt(body.run_at) });
  if (typeof body.enabled === 'boolean') task.enabled = body.enabled;
}

export const taskRoutes: Route[] = [
  route('GET', /^tasks$/, ({ state }) => tasksOf(state).tasks),
  route('POST', /^tasks$/, ({ state, body }) => {
    const cron = str(body.cron);
    if (!cron && !body.run_at) return { error: 'give either cron or run_at' };
    const at = cron ? null : runAt(body.run_at);
    if (!cron && at === null) return { error: 'give either cron or run_at' };
    if (at !== null && at < nowSeconds() - 300) return { error: `run_at ${String(body.run_at)} is in the past` };
    const task = addTask(state, { name: str(body.name) || 'Reminder', prompt: str(body.prompt), cron: cron || null, run_at: at, context_id: (body.context_id ?? null) as string | null });
    return { task_id: task.id, next_run: task.next_run ? localIso(task.next_run) : null };
  }),
  route('PATCH', /^tasks\/([^/]+)$/, ({ state, params: [id], body }) => {
    const task = findOr404(tasksOf(state).tasks, id, 'no such task');
    schedule(task, body);
    return task;
  }),
  route('DELETE', /^tasks\/([^/]+)$/, ({ state, params: [id] }) => {
    const list = tasksOf(state);
    const task = findOr404(list.tasks, id, 'no such task');
    if (task.system) return { deleted: false };
    list.tasks = list.tasks.filter((t) => t.id !== id);
    return { deleted: true };
  }),
  route('POST', /^tasks\/([^/]+)\/run$/, ({ state, params: [id] }) => {
    const task = findOr404(tasksOf(state).tasks, id, 'no such task');
    Object.assign(task, { last_run: nowSeconds(), last_result: `Ran “${task.name}” just now.` });
    return { result: task.last_result };
  }),
];
