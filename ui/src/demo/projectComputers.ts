// The project-computer commands of the demo: each project's fake server, its event stream and
// its terminals, checked against the fake service's projects.
import { emitLocal } from './localBus';
import { demoState } from './demoState';
import { checkProjectPath } from './projectPaths';
import { projectServer, SHELL_PROMPT } from './projectServer';
import { codeProject } from './routes/codeProjects';
import { recordHook } from './windowHooks';

type Args = Record<string, unknown>;
const later = (ms: number, run: () => void) => setTimeout(run, ms);

const subscriptions = new Map<string, () => void>();
const terminals = new Map<string, string>();

function check(pid: unknown) {
  const project = codeProject(demoState(), String(pid));
  if (!project) throw { status: 404, detail: 'no such project' };
  if (project.state !== 'running') throw { status: 409, detail: "the box isn't running" };
  return project;
}

function closeEvents(pid: string): void {
  subscriptions.get(pid)?.();
  subscriptions.delete(pid);
}

const COMMANDS: Record<string, (args: Args) => unknown> = {
  box_connect: ({ pid }) => ({ preview_url: check(pid).preview_url }),
  box_call: async ({ pid, req }) => {
    const r = (req ?? {}) as { method?: string; path?: string; body?: Args | null; raw_b64?: string | null; as_text?: boolean };
    const method = String(r.method ?? '').toUpperCase();
    const checked = checkProjectPath(method, String(r.path ?? ''));
    if (!checked) throw { status: 403, detail: 'The app can’t ask the project that.', data: { from: 'box' } };
    check(pid);
    const answer = await projectServer(String(pid)).call(method, checked.segments, checked.query, r.body ?? null, r.raw_b64 ?? null);
    return r.as_text ? (typeof answer === 'string' ? answer : JSON.stringify(answer ?? '')) : answer;
  },
  box_events_open: ({ pid }) => {
    check(pid);
    const id = String(pid);
    closeEvents(id);
    subscriptions.set(id, projectServer(id).subscribe((event) => emitLocal('box-event', { pid: id, event })));
    queueMicrotask(() => emitLocal('box-stream', { pid: id, state: 'open' }));
    return null;
  },
  box_events_close: ({ pid }) => (closeEvents(String(pid)), null),
  box_pty_open: ({ pid }) => {
    check(pid);
    const termId = `term_${Date.now().toString(36)}`;
    terminals.set(termId, String(pid));
    later(20, () => emitLocal('box-pty', { type: 'output', term_id: termId, data: SHELL_PROMPT }));
    return termId;
  },
  box_pty_input: ({ termId, data }) => {
    const pid = terminals.get(String(termId));
    if (pid === undefined) throw 'The terminal has closed.';
    if (String(data ?? '').trim() === 'exit') {
      terminals.delete(String(termId));
      later(20, () => emitLocal('box-pty', { type: 'exit', term_id: termId }));
      return null;
    }
    later(40, () => emitLocal('box-pty', { type: 'output', term_id: termId, data: projectServer(pid).shell(String(data ?? '')) }));
    return null;
  },
  box_pty_close: ({ termId }) => {
    terminals.delete(String(termId));
    later(10, () => emitLocal('box-pty', { type: 'closed', term_id: termId }));
    return null;
  },
  box_preview_open: ({ pid }) => (check(pid), recordHook('__vornPreviewOpened', pid), null),
  box_leave: ({ pid }) => {
    closeEvents(String(pid));
    for (const [termId, owner] of terminals) if (owner === String(pid)) terminals.delete(termId);
    return null;
  },
};

/** One "box_" command, answered or thrown as the native command would. */
export function projectCommand(name: string, args: Args): unknown {
  const command = COMMANDS[name];
  if (!command) throw `Not in the preview: ${name}`;
  return command(args);
}
