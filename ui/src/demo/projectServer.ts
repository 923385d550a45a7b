// The fake server inside each demo project computer: coding sessions that play their turns as
// events, a small file tree, and a shell that only echoes.
const REPLY_MS = 40;
const DELTA_MS = 30;
const DELTA_CHARS = 24;
const HOME = '/home/vorn/project';

type Event = { id: string; created: number; type: string; data: Record<string, unknown> };
type Listener = (event: Event) => void;
type Message = { id: string; role: string; text: string; created: number };
type Session = { id: string; title: string; agent: string; created: number; messages: Message[]; turn: number; staged: string | null; filesBefore: Map<string, Map<string, string>> };

const PLAN = 'Plan:\n1. Read the booking form.\n2. Add a date check.\n3. Show the error under the field.\n4. Test with a past date.';

function seedFiles(): Map<string, string> {
  return new Map([
    ['package.json', '{\n  "name": "site",\n  "scripts": { "build": "vite build" }\n}\n'],
    ['src/main.ts', 'export const greet = (name: string) => `Hello, ${name}`;\n'],
    ['src/booking.ts', 'export function book(date: string) {\n  return { date };\n}\n'],
    ['dist/index.html', '<!doctype html><title>Site</title>\n'],
    ['dist/app.js', 'console.log("site");\n'],
  ]);
}

let eventCounter = 0;

export class ProjectServer {
  readonly files = seedFiles();
  private sessions: Session[] = [];
  private listeners = new Set<Listener>();

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    setTimeout(() => this.listeners.has(listener) && listener(this.event('server.connected', {})), 10);
    return () => this.listeners.delete(listener);
  }

  private event(type: string, data: Record<string, unknown>): Event {
    return { id: `ev_${++eventCounter}`, created: Date.now(), type, data };
  }

  private emit(type: string, data: Record<string, unknown>): void {
    const event = this.event(type, data);
    for (const l of [...this.listeners]) l(event);
  }

  /** One request; answers as the server does, a little later. */
  call(method: string, path: string, body: Record<string, unknown> | null): Promise<unknown> {
    return new Promise((resolve, reject) => setTimeout(() => {
      try {
        resolve(this.answer(method, path, body ?? {}));
      } catch (error) {
        reject(error);
      }
    }, REPLY_MS));
  }

  private session(id: string): Session {
    const s = this.sessions.find((x) => x.id === id);
    if (!s) throw { status: 404, detail: 'no such session', data: { from: 'box' } };
    return s;
  }

  private answer(method: string, path: string, body: Record<string, unknown>): unknown {
    const [route, queryText = ''] = path.split('?');
    const query = new URLSearchParams(queryText);
    const m = /^\/api\/session\/([^/]+)\/(.+)$/.exec(route);
    if (route === '/api/session' && method === 'GET') return { data: this.sessions.map(({ messages: _m, filesBefore: _f, ...s }) => s) };
    if (route === '/api/session' && method === 'POST') {
      const s: Session = { id: `ses_${Date.now().toString(36)}${this.sessions.length}`, title: String(body.title ?? 'New session'),
        agent: String(body.agent ?? 'build'), created: Date.now(), messages: [], turn: 0, staged: null, filesBefore: new Map() };
      this.sessions.unshift(s);
      return { data: { id: s.id, title: s.title, agent: s.agent, created: s.created } };
    }
    if (m) return this.sessionRoute(this.session(decodeURIComponent(m[1])), method, m[2], body);
    if (route === '/api/fs/list') return { data: this.list(query.get('path') ?? '') };
    if (route.startsWith('/api/fs/read/')) return this.files.get(decodeURIComponent(route.slice('/api/fs/read/'.length))) ?? '';
    if (route === '/api/experimental/fs/write') {
      this.files.set(query.get('path') ?? '', `[${Number(body.size ?? 0)} bytes]`);
      return { data: { ok: true } };
    }
    throw { status: 404, detail: 'not found', data: { from: 'box' } };
  }

  private sessionRoute(s: Session, method: string, rest: string, body: Record<string, unknown>): unknown {
    if (rest === 'message' && method === 'GET') return { data: [...s.messages].reverse() };
    if (rest === 'prompt') {
      const message = { id: `msg_${Date.now().toString(36)}${s.messages.length}`, role: 'user', text: String(body.text ?? ''), created: Date.now() };
      s.filesBefore.set(message.id, new Map(this.files));
      s.messages.push(message);
      this.emit('session.inbox.enqueued', { sessionID: s.id, item: { type: 'user', payload: { text: message.text }, delivery: body.delivery ?? 'steer' } });
      void this.playTurn(s);
      return { data: { id: message.id } };
    }
    if (rest === 'agent') return (s.agent = String(body.agent ?? s.agent)), { data: { agent: s.agent } };
    if (rest === 'interrupt') {
      s.turn += 1;
      this.idle(s, 'interrupted');
      this.emit('session.execution.interrupted', { sessionID: s.id, reason: 'user' });
      return { interrupted: true };
    }
    if (rest.startsWith('permission/')) return null;
    if (rest === 'revert/stage') {
      s.staged = String(body.messageID ?? '');
      this.emit('session.revert.staged', { sessionID: s.id, messageID: s.staged });
      return { data: { staged: s.staged } };
    }
    if (rest === 'revert/commit') return this.commitRevert(s);
    throw { status: 404, detail: 'not found', data: { from: 'box' } };
  }

  private commitRevert(s: Session) {
    const at = s.messages.findIndex((m) => m.id === s.staged);
    if (at < 0) throw { status: 409, detail: 'nothing is staged to revert', data: { from: 'box' } };
    const before = s.filesBefore.get(s.staged!)!;
    this.files.clear();
    before.forEach((text, path) => this.files.set(path, text));
    s.messages = s.messages.slice(0, at);
    this.emit('session.revert.committed', { sessionID: s.id, messageID: s.staged });
    s.staged = null;
    return { data: { reverted: true } };
  }

  private idle(s: Session, outcome: string): void {
    this.emit('session.idle', { sessionID: s.id, outcome });
  }

  private async playTurn(s: Session): Promise<void> {
    const turn = ++s.turn;
    const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
    const live = () => s.turn === turn;
    const messageId = `msg_a${Date.now().toString(36)}`;
    await wait(DELTA_MS);
    if (!live()) return;
    this.emit('session.execution.started', { sessionID: s.id });
    this.emit('session.step.started', { sessionID: s.id, agent: s.agent, assistantMessageID: messageId });
    let text = '';
    if (s.agent === 'plan') {
      for (let i = 0; i < PLAN.length; i += DELTA_CHARS) {
        await wait(DELTA_MS);
        if (!live()) return;
        this.emit('session.text.delta', { sessionID: s.id, messageID: messageId, delta: PLAN.slice(i, i + DELTA_CHARS) });
      }
      text = PLAN;
      this.emit('session.text.ended', { sessionID: s.id, messageID: messageId });
    } else {
      this.emit('session.tool.started', { sessionID: s.id, tool: 'read', input: { path: 'src/booking.ts' } });
      await wait(DELTA_MS * 3);
      if (!live()) return;
      this.emit('session.tool.completed', { sessionID: s.id, tool: 'read', status: 'ok' });
      const old = this.files.get('src/booking.ts') ?? '';
      const next = 'export function book(date: string) {\n  if (new Date(date) < new Date()) throw new Error("That date has passed");\n  return { date };\n}\n';
      this.files.set('src/booking.ts', next);
      this.emit('session.file.changed', { sessionID: s.id, path: 'src/booking.ts', change: 'update',
        diff: `--- a/src/booking.ts\n+++ b/src/booking.ts\n@@ -1,3 +1,4 @@\n export function book(date: string) {\n+  if (new Date(date) < new Date()) throw new Error("That date has passed");\n   return { date };\n }\n`, before: old });
      text = 'Bookings now refuse dates that have passed.';
      this.emit('session.text.delta', { sessionID: s.id, messageID: messageId, delta: text });
      this.emit('session.text.ended', { sessionID: s.id, messageID: messageId });
    }
    s.messages.push({ id: messageId, role: 'assistant', text, created: Date.now() });
    this.emit('session.usage.updated', { sessionID: s.id, tokens: { input: 1820, output: 240 }, cost: 0.004 });
    this.emit('session.execution.succeeded', { sessionID: s.id });
    this.idle(s, 'succeeded');
  }

  private list(path: string) {
    const prefix = path === '' || path === '/' ? '' : `${path.replace(/\/$/, '')}/`;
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
    const line = input.replace(/\r?\n$/, '').trim();
    if (line === '') return `^C\r\n${prompt}`;
    let out: string;
    if (line === 'ls') {
      const top = new Set([...this.files.keys()].map((f) => f.split('/')[0]));
      out = [...new Set([...top, 'src', 'dist'])].sort().join('  ');
    } else if (line === 'pwd') out = HOME;
    else out = `(this is the demo: "${line}" didn’t really run)`;
    return `${out}\r\n${prompt}`;
  }
}

export const SHELL_PROMPT = 'vorn@project:~/project$ ';

const servers = new Map<string, ProjectServer>();
export function projectServer(pid: string): ProjectServer {
  if (!servers.has(pid)) servers.set(pid, new ProjectServer());
  return servers.get(pid)!;
}

export const projectHasFolder = (pid: string, folder: string) => projectServer(pid).hasFolder(folder);
export const projectFileCount = (pid: string, folder: string) => projectServer(pid).countIn(folder);
