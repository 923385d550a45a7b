import { fail } from '../errors';
import { atLocal, parseLocal } from './clock';
import { findOr404, hoursFromNow, nowSeconds, route, stateFor, str, type Route } from './kit';
import { proposeGoal } from './goals';
import { addTask } from './tasks';
import { startRun } from './work';

const slice = stateFor(() => ({
  ideas: [
    { id: 'idea_1', title: 'Offer Fjordlys a lighting maintenance plan', why: 'They asked twice about bulbs failing in the bar.',
      status: 'open', created_at: hoursFromNow(-20), context_id: 'ctx_studio' },
    { id: 'idea_2', title: 'Compare two accountants before the books move', why: 'The current quote is 30% above last year.',
      status: 'open', created_at: hoursFromNow(-50), context_id: null },
  ],
}));

export const ideaRoutes: Route[] = [
  route('GET', /^ideas$/, ({ state, query }) => {
    const wanted = query.get('status') ?? 'open';
    return slice(state).ideas.filter((i) => wanted === 'any' || i.status === wanted);
  }),
  route('POST', /^ideas\/([^/]+)\/accept$/, ({ state, params: [id], body }) => {
    const idea = findOr404(slice(state).ideas, id, 'no such idea');
    const as = str(body.as);
    let made: unknown;
    if (as === 'reminder') {
      if (!str(body.when)) fail(400, 'say when to be reminded');
      const at = str(body.when) === 'tomorrow' ? atLocal(nowSeconds(), 1, 9) : parseLocal(str(body.when));
      if (at === null) fail(400, 'say when to be reminded');
      made = addTask(state, { name: idea.title, prompt: `Remind me: ${idea.title}`, run_at: at });
    } else if (as === 'goal') {
      made = proposeGoal(state, { title: idea.title, why: idea.why, context_id: idea.context_id }, 'proposed');
    } else if (as === 'work') {
      made = startRun(state, { kind: 'assignment', name: idea.title, context_id: idea.context_id });
    } else {
      fail(400, 'accept it as a goal, work or a reminder');
    }
    idea.status = 'accepted';
    return { idea, made };
  }),
  route('POST', /^ideas\/([^/]+)\/dismiss$/, ({ state, params: [id] }) => {
    const idea = findOr404(slice(state).ideas, id, 'no such idea');
    idea.status = 'dismissed';
    return { idea };
  }),
];
