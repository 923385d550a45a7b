// The fake agent server inside each demo project computer: coding sessions that play their turns
// as the server's events and store them as its messages, a small file tree, and a shell that echoes.
const REPLY_MS = 40;
const DELTA_MS = 30;
const DELTA_CHARS = 24;
const HOME = '/home/vorn/project';

type Data = Record<string, unknown>;
type Event = { id: string; created: number; type: string; data: Data };
type Listener = (event: Event) => void;
type Part = { type: string; text?: string; callID?: string; tool?: string; state?: Data };
type Message = { id: string; role: 'user' | 'assistant' | 'idle'; created: number; text?: string; agent?: string; parts?: Part[]; tokens?: Data; cost?: number; outcome?: string };
type Session = { id: string; title: string; agent: string; created: number; updated: number; messages: Message[]; turn: number; staged: string | null; filesBefore: Map<string, Map<string, string>> };

const PLAN = 'Plan:\n1. Read the booking form.\n2. Add a date check.\n3. Show the error under the field.\n4. Test with a past date.';
const BOOKING_NEXT = 'export function book(date: string) {\n  if (new Date(date) < new Date()) throw new Error("That date has passed");\n  return { date };\n}\n';
const BOOKING_PATCH = '--- a/src/booking.ts\n+++ b/src/booking.ts\n@@ -1,3 +1,4 @@\n export function book(date: string) {\n+  if (new Date(date) < new Date()) throw new Error("That date has passed");\n   return { date };\n }\n';
const TEST_OUTPUT = '> site@1.0.0 test\n> vitest run\n\n ✓ booking.test.ts (2 tests)\n\n Tests  2 passed (2)\n';

const boxError = (status: number, detail: string) => ({ status, detail, data: { from: 'box' } });

function seedFiles(): Map<string, string> {
  return new Map([
    ['package.json', '{\n  "name": "site",\n  "scripts": { "build": "vite build" }\n}\n'],
    ['.env', 'SECRET=demo\n'],
    ['node_modules/vite/package.json', '{ "name": "vite" }\n'],
    ['src/main.ts', 'export const greet = (name: string) => `Hello, ${name}`;\n'],
    ['src/booking.ts', 'export function book(date: string) {\n  return { date };\n}\n'],
    ['dist/index.html', '<!doctype html><title>Site</title>\n'],
    ['dist/app.js', 'console.log("site");\n'],
  ]);
}

let counter = 0;
const nextId = (prefix: string) => `${prefix}${Date.now().toString(36)}${(++counter).toString(36)}`;

export class ProjectServer {
  readonly files = seedFiles();
  private sessions: Session[] = [];
  private listeners = new Set<Listener>();

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    setTimeout(() => this.listeners.has(listener) && listener(this.event('server.connected', {})), 10);
    return () => this.listeners.delete(listener);
  }

  private event(type: string, data: Data): Event {
    return { id: nextId('ev_'), created: Date.now(), type, data };
  }

  private emit(s: Session, type: string, data: Data = {}): void {
    s.updated = Date.now();
    const event = this.event(type, { sessionID: s.id, ...data });
    for (const l of [...this.listeners]) l(event);
  }

  /** One request by its decoded path segments; answers as the server does, a little later. */
  call(method: string, segments: string[], query: URLSearchParams, body: Data | null, raw: string | null): Promise<unknown> {
    return new Promise((resolve, reject) => setTimeout(() => {
      try {
        resolve(this.answer(method.toUpperCase(), segments, query, body ?? {}, raw));
      } catch (error) {
        reject(error);
      }
    }, REPLY_MS));
  }

  private session(id: string): Session {
    const s = this.sessions.find((x) => x.id === id);
    if (!s) throw boxError(404, 'The project’s agent said no (404).');
    return s;
  }

  private answer(method: string, segs: string[], query: URLSearchParams, body: Data, raw: string | null): unknown {
    const route = segs.join('/');
    if (route === 'api/session' && method === 'GET') return { data: this.sessions.map((s) => ({ id: s.id, title: s.title, time: { created: s.created, updated: s.updated } })) };
    if (route === 'api/session' && method === 'POST') {
      const now = Date.now();
      const s: Session = { id: nextId('ses_'), title: String(body.title ?? 'New session'), agent: body.agent === 'plan' ? 'plan' : 'build',
        created: now, updated: now, messages: [], turn: 0, staged: null, filesBefore: new Map() };
      this.sessions.unshift(s);
      return { data: { id: s.id } };
    }
    if (segs[1] === 'session') return this.sessionRoute(this.session(segs[2]), segs.slice(3).join('/'), body);
    if (route === 'api/fs/list') return { data: this.list(query.get('path') ?? '.') };
    if (segs[1] === 'fs' && segs[2] === 'read') {
      const path = segs.slice(3).join('/');
      if (!this.files.has(path)) throw boxError(404, 'The project’s agent said no (404).');
      return this.files.get(path);
    }
    if (route === 'api/experimental/fs/write') {
      const name = query.get('path') ?? '';
      if (!name) throw boxError(400, 'The project’s agent said no (400).');
      this.files.set(name, raw === null ? '' : new TextDecoder().decode(Uint8Array.from(atob(raw), (c) => c.charCodeAt(0))));
      return { data: { path: name } };
    }
    throw boxError(404, 'The project’s agent said no (404).');
  }

  private sessionRoute(s: Session, rest: string, body: Data): unknown {
    if (rest === 'message') return { data: [...s.messages].reverse() };
    if (rest === 'prompt') {
      const message: Message = { id: nextId('msg_'), role: 'user', text: String(body.text ?? ''), created: Date.now() };
      s.filesBefore.set(message.id, new Map(this.files));
      s.messages.push(message);
      this.emit(s, 'session.inbox.enqueued', { item: { id: message.id, type: 'user', payload: { text: message.text }, delivery: body.delivery ?? 'steer' } });
      void this.playTurn(s);
      return { data: { id: message.id } };
    }
    if (rest === 'agent') return (s.agent = body.agent === 'plan' ? 'plan' : 'build'), { data: { agent: s.agent } };
    if (rest === 'interrupt') {
      s.turn += 1;
      this.end(s, 'interrupted');
      return { data: { interrupted: true } };
    }
    if (rest.startsWith('permission/')) return { data: { replied: true } };
    if (rest === 'revert/stage') {
      s.staged = String(body.messageID ?? '');
      this.emit(s, 'session.revert.staged', { messageID: s.staged });
      return { data: { staged: s.staged } };
    }
    if (rest === 'revert/commit') return this.commitRevert(s);
    throw boxError(404, 'The project’s agent said no (404).');
  }

  private commitRevert(s: Session) {
    const at = s.messages.findIndex((m) => m.id === s.staged);
    if (at < 0) throw boxError(409, 'The project’s agent said no (409).');
    const before = s.filesBefore.get(s.staged!)!;
    this.files.clear();
    before.forEach((text, path) => this.files.set(path, text));
    s.messages = s.messages.slice(0, at);
    this.emit(s, 'session.revert.committed', { messageID: s.staged });
    s.staged = null;
    return { data: { reverted: true } };
  }

  private end(s: Session, outcome: 'succeeded' | 'interrupted' | 'failed'): void {
    s.messages.push({ id: nextId('idle_'), role: 'idle', created: Date.now(), outcome });
    this.emit(s, `session.execution.${outcome}`);
    this.emit(s, 'session.idle', { outcome });
  }

  private async playTurn(s: Session): Promise<void> {
    const turn = ++s.turn;
    const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
    const live = () => s.turn === turn;
    const messageID = nextId('msg_a');
    const reply: Message = { id: messageID, role: 'assistant', agent: s.agent, created: Date.now(), parts: [] };
    const parts = reply.parts!;
    await wait(DELTA_MS);
    if (!live()) return;
    this.emit(s, 'session.execution.started');
    this.emit(s, 'session.step.started', { messageID, agent: s.agent, model: { id: 'vorn-code' } });
    const say = async (text: string) => {
      const part = parts.length;
      for (let i = 0; i < text.length; i += DELTA_CHARS) {
        await wait(DELTA_MS);
        if (!live()) return false;
        this.emit(s, 'session.text.delta', { messageID, part, delta: text.slice(i, i + DELTA_CHARS) });
      }
      parts.push({ type: 'text', text });
      this.emit(s, 'session.text.ended', { messageID, part, text });
      return true;
    };
    const tool = async (name: string, input: Data, result: Data) => {
      const callID = nextId('call_');
      this.emit(s, 'session.tool.input.started', { messageID, callID, tool: name });
      this.emit(s, 'session.tool.called', { callID, tool: name, input });
      await wait(DELTA_MS * 3);
      if (!live()) return false;
      this.emit(s, 'session.tool.success', { callID, tool: name, ...result });
      parts.push({ type: 'tool', callID, tool: name, state: { status: 'completed', input, ...result } });
      return true;
    };
    if (s.agent === 'plan') {
      if (!(await tool('read', { path: 'src/booking.ts' }, { content: [{ type: 'text', text: this.files.get('src/booking.ts') ?? '' }] }))) return;
      if (!(await say(PLAN))) return;
    } else {
      if (!(await tool('read', { path: 'src/booking.ts' }, { content: [{ type: 'text', text: this.files.get('src/booking.ts') ?? '' }] }))) return;
      this.files.set('src/booking.ts', BOOKING_NEXT);
      if (!(await tool('edit', { path: 'src/booking.ts' }, { content: [], metadata: { files: [{ file: 'src/booking.ts', status: 'modified', additions: 1, deletions: 0, patch: BOOKING_PATCH }] } }))) return;
      const notes = 'Bookings\n\nDates in the past are refused with a message under the field.\n';
      this.files.set('NOTES.md', notes);
      if (!(await tool('write', { path: 'NOTES.md', content: notes }, { content: [] }))) return;
      if (!(await tool('shell', { command: 'npm test' }, { content: [{ type: 'text', text: TEST_OUTPUT }], metadata: { exit: 0 } }))) return;
      this.emit(s, 'session.step.ended', { messageID, files: ['src/booking.ts', 'NOTES.md'] });
      if (!(await say('Bookings now refuse dates that have passed, and the tests pass.'))) return;
    }
    reply.tokens = { input: 1820, output: 240 };
    reply.cost = 0.004;
    s.messages.push(reply);
    this.emit(s, 'session.usage.updated', { tokens: reply.tokens, cost: reply.cost });
    this.end(s, 'succeeded');
  }

  private list(path: string) {
    const folder = path.replace(/^\.\/?/, '').replace(/\/$/, '');
    const prefix = folder ? `${folder}/` : '';
    const entries = new Map<string, string>();
    for (const file of this.files.keys()) {
      if (!file.startsWith(prefix)) continue;
      const rest = file.slice(prefix.length);
      const cut = rest.indexOf('/');
      if (cut < 0) entries.set(prefix + rest, 'file');
      else entries.set(`${prefix}${rest.slice(0, cut)}/`, 'directory');
    }
    return [...entries].sort(([a], [b]) => a.localeCompare(b)).map(([p, type]) => ({ path: p, type }));
  }

  hasFolder(folder: string): boolean {
    const prefix = `${folder.replace(/\/$/, '')}/`;
    return [...this.files.keys()].some((f) => f.startsWith(prefix));
  }

  countIn(folder: string): number {
    const prefix = `${folder.replace(/\/$/, '')}/`;
    return [...this.files.keys()].filter((f) => f.startsWith(prefix)).length;
  }

  /** What the demo shell prints for one line of input. */
  shell(input: string): string {
    const prompt = SHELL_PROMPT;
    if (input === '\u0003') return `^C\r\n${prompt}`;
    const line = input.replace(/\r?\n$/, '').trim();
    if (line === '') return prompt;
    let out: string;
    if (line === 'ls') {
      const top = new Set([...this.files.keys()].filter((f) => !f.startsWith('.')).map((f) => f.split('/')[0]));
      out = [...top].sort().map((name) => (this.hasFolder(name) ? `\u001b[1;34m${name}\u001b[0m` : name)).join('  ');
    } else if (line === 'pwd') out = HOME;
    else out = `(this is the demo: "${line}" didn’t really run)`;
    return `${out}\r\n${prompt}`;
  }
}

export const SHELL_PROMPT = '\u001b]0;vorn@project\u0007vorn@project:~/project$ ';

const servers = new Map<string, ProjectServer>();
export function projectServer(pid: string): ProjectServer {
  if (!servers.has(pid)) servers.set(pid, new ProjectServer());
  return servers.get(pid)!;
}
export const resetProjectServers = () => servers.clear();

export const projectHasFolder = (pid: string, folder: string) => projectServer(pid).hasFolder(folder);
export const projectFileCount = (pid: string, folder: string) => projectServer(pid).countIn(folder);
