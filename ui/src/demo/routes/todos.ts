import { fail } from '../errors';
import { findOr404, newId, route, str, trimmed, type Route } from './kit';
import { liftMinutes } from './work';

export const todoRoutes: Route[] = [
  route('POST', /^todos$/, ({ state, body }) => {
    if (!trimmed(body.title)) fail(400, 'a to-do needs a title');
    const todo = {
      id: newId('td_'), title: trimmed(body.title), status: 'open', due_at: typeof body.due === 'number' ? body.due : null,
      overdue: false, source: 'you', from_outside: false, context_id: (body.context_id ?? null) as string | null,
      notes: str(body.notes), lift_minutes: 'lift_minutes' in body ? liftMinutes(body.lift_minutes) : null, lift_by: 'you',
    };
    state.todos.unshift(todo as (typeof state.todos)[number]);
    return todo;
  }),
  route('PATCH', /^todos\/([^/]+)$/, ({ state, params: [id], body }) => {
    const todo = findOr404(state.todos, id, 'no such to-do') as (typeof state.todos)[number] & Record<string, unknown>;
    if ('status' in body) {
      if (body.status !== 'open' && body.status !== 'done' && body.status !== 'dropped') fail(400, 'status must be open, done or dropped');
      todo.status = body.status as string;
    }
    if ('lift_minutes' in body) todo.lift_minutes = liftMinutes(body.lift_minutes) as number;
    if ('due' in body) todo.due_at = body.due as number;
    if (trimmed(body.title)) todo.title = trimmed(body.title);
    if ('notes' in body) todo.notes = str(body.notes);
    return todo;
  }),
];
