// The demo's coding session: a scripted turn played as `session-event` envelopes.
import { emitLocal } from './localBus';
import { readDemoFile, writeDemoFile } from './folder';

type Step = { delay: number; event: Record<string, unknown>; source?: string; effect?: () => void };
export type StartArgs = { session_id?: string | null; prompt?: string; mode?: string };

let seq = 0;

const FOOTER = 'src/footer.js';
const FOOTER_TEXT = "export function footer(year) {\n  return `© ${year} Holt & Aske Studio`;\n}\n";
const MAIN = 'src/main.js';
const MAIN_TEXT =
  "import './style.css';\nimport { footer } from './footer.js';\n\ndocument.querySelector('#year').textContent = footer(new Date().getFullYear());\n";

const opening = (prompt: string): Step[] => [
  { delay: 0, event: { type: 'user.message', text: prompt }, source: 'vorn' },
  { delay: 150, event: { type: 'session.started', agent: 'claude', model: 'demo', native_session_id: 'demo-native' } },
  { delay: 300, event: { type: 'step.started', step_id: 's1', kind: 'file_read', title: 'Read src/main.js', path: MAIN } },
  { delay: 250, event: { type: 'step.completed', step_id: 's1', status: 'ok' } },
];

const ending = (): Step[] => [
  { delay: 100, event: { type: 'turn.completed', is_error: false } },
  { delay: 100, event: { type: 'session.ended', exit_code: 0, stopped: false }, source: 'vorn' },
];

const refusedTurn = (): Step[] => [
  { delay: 200, event: { type: 'step.started', step_id: 's2', kind: 'command', title: 'Run npm run build', command: 'npm run build' } },
  { delay: 200, event: { type: 'step.completed', step_id: 's2', status: 'declined', output: 'This command requires approval' } },
  { delay: 100, event: { type: 'permission.denied', tool: 'Bash', step_id: 's2', input: { command: 'npm run build' } } },
  ...ending(),
];

const planTurn = (): Step[] => [
  {
    delay: 400,
    event: {
      type: 'plan.proposed',
      text: '1. Move the footer text into `src/footer.js`.\n2. Import it from `src/main.js`.\n3. Build the site to check it.\n4. Tell you what changed.',
    },
  },
  { delay: 200, event: { type: 'turn.completed', is_error: false } },
  { delay: 100, event: { type: 'session.ended', exit_code: 0, stopped: false }, source: 'vorn' },
];

// Blank lines stay in, so the diff can be taken back from the file it produced.
const linesOf = (text: string) => (text === '' ? [] : text.replace(/\n$/, '').split('\n'));

function unifiedDiff(path: string, before: string, after: string): string {
  const minus = linesOf(before).map((l) => `-${l}`);
  const plus = linesOf(after).map((l) => `+${l}`);
  const range = (count: number) => `${count ? 1 : 0},${count}`;
  return [`--- a/${path}`, `+++ b/${path}`, `@@ -${range(minus.length)} +${range(plus.length)} @@`, ...minus, ...plus].join('\n');
}

function buildTurn(): Step[] {
  const plan = (done: number) => ({
    type: 'plan.updated',
    items: ['Add src/footer.js', 'Use it in src/main.js', 'Build the site'].map((text, i) => ({
      text, status: i < done ? 'completed' : i === done ? 'in_progress' : 'pending',
    })),
  });
  const oldMain = readDemoFile(MAIN) ?? '';
  return [
    { delay: 200, event: plan(0) },
    { delay: 300, event: { type: 'step.started', step_id: 's2', kind: 'file_edit', title: `Create ${FOOTER}`, path: FOOTER } },
    {
      delay: 400, effect: () => writeDemoFile(FOOTER, FOOTER_TEXT),
      event: { type: 'step.completed', step_id: 's2', status: 'ok', files: [{ path: FOOTER, change: 'add', diff: unifiedDiff(FOOTER, '', FOOTER_TEXT) }] },
    },
    { delay: 100, event: plan(1) },
    { delay: 300, event: { type: 'step.started', step_id: 's3', kind: 'file_edit', title: `Edit ${MAIN}`, path: MAIN } },
    {
      delay: 400, effect: () => writeDemoFile(MAIN, MAIN_TEXT),
      event: { type: 'step.completed', step_id: 's3', status: 'ok', files: [{ path: MAIN, change: 'update', diff: unifiedDiff(MAIN, oldMain, MAIN_TEXT) }] },
    },
    { delay: 100, event: plan(2) },
    { delay: 200, event: { type: 'step.started', step_id: 's4', kind: 'command', title: 'Run npm run build', command: 'npm run build' } },
    { delay: 400, event: { type: 'step.output', step_id: 's4', output: 'vite building for production...\n' } },
    {
      delay: 600,
      event: { type: 'step.completed', step_id: 's4', status: 'ok', exit_code: 0, output: 'vite building for production...\n✓ built in 412ms\n' },
    },
    { delay: 200, event: { type: 'message', message_id: 'm1', text: 'The footer now comes from `src/footer.js`, and the site builds.' } },
    { delay: 100, event: { type: 'usage', input_tokens: 18_240, output_tokens: 1_312 } },
    ...ending(),
  ];
}

function script({ prompt = '', mode }: StartArgs): Step[] {
  if (mode === 'plan') return [...opening(prompt), ...(/refuse/i.test(prompt) ? refusedTurn() : planTurn())];
  return [...opening(prompt), ...buildTurn()];
}

export function playCodingSession(sessionId: string, args: StartArgs): void {
  let at = 30;
  for (const step of script(args)) {
    at += step.delay;
    setTimeout(() => {
      step.effect?.();
      emitLocal('session-event', { v: 1, session_id: sessionId, seq: ++seq, ts: Date.now(), source: step.source ?? 'claude', event: step.event });
    }, at);
  }
}
