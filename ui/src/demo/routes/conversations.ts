// The main conversation, side conversations, the assistant's inbox and set-up interviews.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { emitLiveBus } from '../liveBus';
import { findOr404, hoursFromNow, newId, nowSeconds, route, stateFor, str, trimmed, type Body, type Route } from './kit';

type Choice = { id: string; question: string; lead: string; status: string; answer: unknown; options: Array<{ id: string; title: string; price: string; line: string; image: string; quantity: { max: number } }> };
type Message = { id: string; role: string; text: string; channel: string; created_at: number; files: string[]; choices: Choice | null };
type Reply = { text: string; tools: string[]; stepMs?: number; files?: string[] };
type Running = { stopped: boolean; wake: () => void };

const MAIN = 'main';
/** The service names the main conversation null in what it reports. */
const reported = (conversation: string) => (conversation === MAIN ? null : conversation);
const message = (role: string, text: string, at = nowSeconds(), choices: Choice | null = null): Message =>
  ({ id: newId('msg_'), role, text, channel: 'web', created_at: at, files: [], choices });

const slice = stateFor(() => ({
  transcripts: new Map<string, Message[]>([
    [MAIN, [
      message('user', 'Can you find me lounge chairs for the Fjordlys lobby? Warm wood, not too deep.', hoursFromNow(-3)),
      message('assistant', 'Here are three that fit the brief. How many should I put in the quote?', hoursFromNow(-3), {
        id: 'ch_chairs', question: 'Which chair goes in the quote?', lead: 'All three ship within six weeks.', status: 'open', answer: null,
        options: [
          { id: 'opt_oak', title: 'Fjell lounge chair, oiled oak', price: '€1,240', line: 'Low back, wool seat', image: 'outbox/chair-oak.jpg', quantity: { max: 10 } },
          { id: 'opt_ash', title: 'Strand easy chair, ash', price: '€980', line: 'Woven seat', image: 'outbox/chair-ash.jpg', quantity: { max: 10 } },
          { id: 'opt_walnut', title: 'Lune armchair, walnut', price: '€1,610', line: 'Leather, high back', image: 'outbox/chair-walnut.jpg', quantity: { max: 4 } },
        ],
      }),
    ]],
    ['th_1', [message('user', 'Draft three lobby concepts around the harbour light.', hoursFromNow(-6)), message('assistant', 'Three concepts are in the Fjordlys lobby doc.', hoursFromNow(-5))]],
  ]),
  running: new Map<string, Running>(),
  interviews: [] as Array<{ id: string; kind: string; thread_id: string; first_message: string }>,
}));

/** Whether setup or a monthly review was started in this demo. */
export const interviewStarted = (state: DemoState, kind: 'setup' | 'review') => slice(state).interviews.some((i) => i.kind === kind);

const REPLIES: Array<[RegExp, Reply]> = [
  [/monthly review|review (of|for) the month/i, { text: 'Let’s look back at the month: I have three changes to suggest. First, should I keep drafting replies to suppliers?', tools: ['reviews.open'] }],
  [/set ?up|get started/i, { text: 'Happy to set things up with you. What should I never do without asking first?', tools: [] }],
  [/research|compare|find out/i, { text: 'I looked at five sources. The short version: two suppliers can deliver before the opening; the notes are in your files.', tools: ['web.search', 'web.read'], stepMs: 900,
    files: ['notes/lighting-suppliers.md', 'budgets/studio-2026.xlsx'] }],
  [/calendar|meeting|schedule|book/i, { text: 'Thursday has room between 10:00 and 12:00. Shall I hold 10:00 for the site visit?', tools: ['calendar.list'] }],
  [/e-?mail|inbox|reply to/i, { text: 'I found the thread and drafted a reply. It is waiting for your yes under Approvals.', tools: ['email.search', 'email.draft'] }],
  [/remind/i, { text: 'Done: I will remind you tomorrow at 09:00.', tools: ['tasks.create'] }],
  [/concepts?|photos?|pictures?/i, { text: 'Here are the lobby concepts, and the oak chair as it will look.', tools: ['files.read'],
    files: ['outbox/lobby-concepts.pdf', 'outbox/chair-oak.jpg'] }],
  [/^(\d+) × (.+)$/, { text: 'Noted. I added them to the quote and will send it once you approve.', tools: ['docs.update'] }],
];

function replyTo(text: string): Reply {
  const asked = text.split('[Files I chose: ')[0].trim();
  const found = REPLIES.find(([pattern]) => pattern.test(asked));
  return found ? found[1] : { text: `I’m on it: “${asked.slice(0, 60)}”. This is the demo, so nothing is really sent.`, tools: [] };
}

function transcriptOf(state: DemoState, conversation: string): Message[] {
  const t = slice(state).transcripts;
  if (!t.has(conversation)) t.set(conversation, []);
  return t.get(conversation)!;
}

function conversationOf(state: DemoState, threadId: unknown): string {
  if (threadId === undefined || threadId === null || threadId === '') return MAIN;
  findOr404(state.threads, threadId, 'no such conversation');
  return String(threadId);
}

/** Plays one reply on the live bus; a stop ends the remaining steps at once. */
async function play(state: DemoState, conversation: string, reply: Reply): Promise<{ text: string; stopped: boolean; files: string[] }> {
  const running: Running = { stopped: false, wake: () => undefined };
  slice(state).running.set(conversation, running);
  const wait = (ms: number) => new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    running.wake = () => (clearTimeout(timer), resolve());
  });
  const thread = state.threads.find((t) => t.id === conversation);
  if (thread) thread.running = true;
  emitLiveBus({ kind: 'agent.working', conversation: reported(conversation), steps: ['thinking'] });
  const done: string[] = [];
  for (const tool of reply.tools) {
    await wait(reply.stepMs ?? 700);
    if (running.stopped) break;
    done.push(tool);
    emitLiveBus({ kind: 'agent.tools', tools: [tool] });
    emitLiveBus({ kind: 'agent.working', conversation: reported(conversation), steps: [...done] });
  }
  if (!running.stopped) await wait(600);
  emitLiveBus({ kind: 'agent.working', conversation: reported(conversation), steps: null });
  if (thread) Object.assign(thread, { running: false, last_activity: nowSeconds() });
  slice(state).running.delete(conversation);
  return running.stopped ? { text: 'Stopped.', stopped: true, files: [] } : { text: reply.text, stopped: false, files: reply.files ?? [] };
}

async function answer(state: DemoState, conversation: string, text: string, shown = text) {
  transcriptOf(state, conversation).push(message('user', shown));
  const result = await play(state, conversation, replyTo(text));
  transcriptOf(state, conversation).push({ ...message('assistant', result.text), files: result.files });
  return { text: result.text, files: result.files, queued: false, stopped: result.stopped };
}

function choose(state: DemoState, conversation: string, choice: Body): string {
  const holder = transcriptOf(state, conversation).find((m) => m.choices?.id === choice.id);
  if (!holder) return fail(404, 'those choices aren’t in this conversation');
  const c = holder.choices!;
  if (c.status === 'answered') fail(409, 'you’ve already answered these');
  if (c.status === 'replaced') fail(409, 'these choices were replaced by newer ones');
  const option = c.options.find((o) => o.id === choice.option) ?? fail(400, 'that option isn’t one of them');
  const quantity = choice.quantity ?? 1;
  if (typeof quantity !== 'number' || !Number.isInteger(quantity) || quantity < 1 || quantity > option.quantity.max) {
    fail(400, `quantity should be 1 to ${option.quantity.max}`);
  }
  const text = choice.quantity === undefined ? option.title : `${quantity} × ${option.title}`;
  Object.assign(c, { status: 'answered', answer: { option: option.id, quantity, text } });
  return text;
}

/** A new side conversation, first in the list. */
export function addThread(state: DemoState, title: string, contextId: unknown = null) {
  const thread = { id: newId('th_'), title, context_id: (contextId ?? null) as string, archived_at: null, last_activity: nowSeconds(), locked: false, running: false };
  state.threads.unshift(thread);
  return thread;
}

export const conversationRoutes: Route[] = [
  route('POST', /^chat$/, ({ state, body }) => {
    const conversation = conversationOf(state, body.thread_id);
    const text = body.choice ? choose(state, conversation, body.choice as Body) : str(body.text);
    if (!text.trim()) fail(400, 'say something first');
    if (body.background === true) {
      void answer(state, conversation, text);
      return { text: '', files: [], queued: true };
    }
    return answer(state, conversation, text);
  }),
  route('POST', /^chat\/upload$/, async ({ state, body }) => {
    const conversation = conversationOf(state, body.thread_id);
    const names = Array.isArray(body.names) ? body.names.map(String) : [];
    const text = trimmed(body.text) || 'the attached files';
    const reply = await answer(state, conversation, text);
    return { ...reply, text: `${names.length} file${names.length === 1 ? '' : 's'} arrived. ${reply.text}` };
  }),
  route('POST', /^voice\/chat$/, async ({ state, body }) => {
    const heard = 'What does my Thursday look like?';
    const reply = await answer(state, conversationOf(state, body.thread_id), heard);
    return { text: reply.text, files: [], transcript: heard, audio_b64: null };
  }),
  route('POST', /^chat\/stop$/, ({ state, body }) => {
    const running = slice(state).running.get(conversationOf(state, body.thread_id));
    if (running) Object.assign(running, { stopped: true }).wake();
    return { stopped: Boolean(running) };
  }),
  route('GET', /^transcript$/, ({ state, query }) => {
    const limit = Number(query.get('limit') ?? 60) || 60;
    return transcriptOf(state, conversationOf(state, query.get('thread_id'))).slice(-limit);
  }),
  route('GET', /^working$/, ({ state }) => ({
    conversations: [...slice(state).running.keys()].map((conversation) => ({ conversation: reported(conversation), steps: ['thinking'] })),
    work: state.work.filter((w) => w.status === 'running').map((w) => ({ run_id: w.id, title: w.name })),
  })),
  route('POST', /^threads$/, ({ state, body }) => {
    return addThread(state, trimmed(body.title) || 'Side conversation', body.context_id);
  }),
  route('PATCH', /^threads\/([^/]+)$/, ({ state, params: [id], body }) => {
    const thread = state.threads.find((t) => t.id === id && !t.archived_at) ?? fail(404, 'no such conversation');
    if (trimmed(body.title)) thread.title = trimmed(body.title);
    if ('context_id' in body) thread.context_id = (body.context_id ?? null) as string;
    if (body.archived === true) (thread as { archived_at: number | null }).archived_at = nowSeconds();
    return thread;
  }),
  route('POST', /^session\/rotate$/, ({ state }) => {
    slice(state).transcripts.set(MAIN, []);
    emitLiveBus({ kind: 'session.rotated', thread_id: null });
    return { ok: true };
  }),
  route('POST', /^inbox\/read$/, ({ state, body }) => {
    const upTo = Math.min(Number(body.ts) || 0, nowSeconds());
    for (const item of state.inbox) if (item.ts <= upTo) item.read = true;
    return { badge: state.approvals.filter((a) => a.status === 'pending').length + state.inbox.filter((i) => !i.read).length };
  }),
  route('POST', /^interviews$/, ({ state, body }) => {
    const kind = str(body.kind);
    if (kind !== 'setup' && kind !== 'review') fail(400, 'kind is setup or review');
    const list = slice(state).interviews;
    const existing = list.find((i) => i.kind === kind);
    if (existing) return existing;
    const thread = addThread(state, kind === 'setup' ? 'Setting up' : 'Monthly review');
    const first = kind === 'setup' ? 'Let’s set things up. What should I never do without asking?' : 'Here is how last month went. Ready to look at it together?';
    transcriptOf(state, thread.id).push(message('assistant', first));
    const interview = { id: newId('iv_'), kind, thread_id: thread.id, first_message: first };
    list.push(interview);
    return interview;
  }),
  route('GET', /^interviews$/, ({ state }) => {
    const setup = slice(state).interviews.find((i) => i.kind === 'setup');
    const review = slice(state).interviews.find((i) => i.kind === 'review');
    const stats = (rate: number, decided: number, helpful: number, corrections: number, failed: number) =>
      ({ approvals: { acceptance_rate: rate, decided }, replies: { helpful_rate: helpful }, corrections, work: { failed } });
    return {
      setup: { status: setup ? 'in_progress' : 'not_started', id: setup?.id ?? null, thread_id: setup?.thread_id ?? null,
        topics: [{ id: 'about_you', done: true }, { id: 'businesses', done: true }, { id: 'people', done: false }, { id: 'reach', done: false },
          { id: 'rhythm', done: false }, { id: 'autonomy', done: false }] },
      reviews: [
        ...(review ? [{ id: 'rv_3', status: 'in_progress', period: '2026-03', score: null, summary: '', thread_id: review.thread_id, changes: [],
          stats: stats(0.9, 10, 0.9, 0, 0) }] : []),
        { id: 'rv_2', status: 'done', period: '2026-02', score: 8, summary: 'Fewer approvals needed; two late replies.',
          thread_id: null, created_at: hoursFromNow(-24 * 30), completed_at: hoursFromNow(-24 * 29),
          changes: [{ topic: 'Suppliers', change: 'Draft replies without asking' }], points: [], stats: stats(0.92, 25, 0.88, 2, 1) },
        { id: 'rv_1', status: 'done', period: '2026-01', score: 5, summary: 'Too many questions about small things.',
          thread_id: null, created_at: hoursFromNow(-24 * 60), completed_at: hoursFromNow(-24 * 59),
          changes: [{ topic: 'Autonomy', change: 'Book meeting rooms without asking' }, { topic: 'Briefs', change: 'Shorter morning brief' }],
          points: [], stats: stats(0.8, 30, 0.75, 1, 0) },
      ],
      next_review: hoursFromNow(24 * 5),
    };
  }),
];
