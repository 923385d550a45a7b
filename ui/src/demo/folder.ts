// The demo's one chosen folder: a small site whose files the code screen can browse and edit.
type Entry = { name: string; dir: boolean; size: number };

const TEXTS: Record<string, string> = {
  'README.md': '# Studio site\n\nThe public site of Holt & Aske Studio.\n',
  'package.json': '{\n  "name": "studio-site",\n  "private": true,\n  "scripts": { "build": "vite build" }\n}\n',
  'src/main.js': "import './style.css';\n\ndocument.querySelector('#year').textContent = new Date().getFullYear();\n",
  'src/style.css': 'body {\n  font-family: system-ui, sans-serif;\n  margin: 0;\n}\n',
  'index.html': '<!doctype html>\n<title>Holt & Aske Studio</title>\n<script type="module" src="/src/main.js"></script>\n',
  'out/index.html': '<!doctype html>\n<title>Holt & Aske Studio</title>\n<script type="module" src="/assets/index.js"></script>\n',
  'out/assets/index.js': "document.querySelector('#year').textContent = '2026';\n",
  'out/assets/style.css': 'body{font-family:system-ui,sans-serif;margin:0}\n',
  'out/.env': 'STUDIO_KEY=never-published\n',
};
const texts = new Map(Object.entries(TEXTS));


function entriesOf(folder: string): Entry[] {
  const entries = new Map<string, Entry>();
  for (const [path, text] of texts) {
    if (folder && !path.startsWith(`${folder}/`)) continue;
    const rest = folder ? path.slice(folder.length + 1) : path;
    const [name, ...deeper] = rest.split('/');
    if (!entries.has(name)) entries.set(name, { name, dir: deeper.length > 0, size: deeper.length ? 0 : text.length });
  }
  return [...entries.values()].sort((a, b) => Number(b.dir) - Number(a.dir) || a.name.localeCompare(b.name));
}

/** Lets the demo coding session change the folder the way a real agent would. */
export function writeDemoFile(path: string, text: string): void {
  texts.set(path, text);
}

export const readDemoFile = (path: string) => texts.get(path);
export const demoFilePaths = () => [...texts.keys()];

const fileRecord = (path: string, text: string) => ({ path, size: text.length, binary: false, truncated: false, text, hash: `h${text.length}` });

export const folderCommands: Record<string, (args: Record<string, unknown>) => unknown> = {
  fs_tree: ({ path }) => {
    const folder = typeof path === 'string' ? path.replace(/^\/+|\/+$/g, '') : '';
    return entriesOf(folder).map((e) => ({ ...e, path: folder ? `${folder}/${e.name}` : e.name }));
  },
  fs_read: ({ path }) => {
    const p = String(path ?? '');
    return fileRecord(p, texts.get(p) ?? `// ${p}\n`);
  },
  fs_write: ({ path, text }) => {
    const p = String(path ?? '');
    if (!texts.has(p) && texts.size === 0) throw 'no such file';
    texts.set(p, String(text ?? ''));
    return fileRecord(p, texts.get(p)!);
  },
  claude_sessions_list: () => CLAUDE_SESSIONS.map(({ events: _events, ...s }) => s),
  claude_session_load: ({ id }) => {
    const session = CLAUDE_SESSIONS.find((s) => s.id === id) ?? CLAUDE_SESSIONS[0];
    return { ...session, earlier_hidden: false };
  },
};

const hoursAgo = (h: number) => Date.now() - h * 3_600_000;
const CLAUDE_SESSIONS = [
  {
    id: 'c1f0a2b4', title: 'Add the year to the footer', modified: hoursAgo(3), bytes: 18_432,
    events: [
      { type: 'user.message', text: 'Add the current year to the footer.' },
      { type: 'message', message_id: 'm1', text: 'Done: `src/main.js` now fills in the year when the page loads.' },
    ],
  },
  {
    id: 'c1f0a2b5', title: 'Tidy the style sheet', modified: hoursAgo(50), bytes: 9_210,
    events: [
      { type: 'user.message', text: 'Tidy up style.css.' },
      { type: 'message', message_id: 'm2', text: 'I removed two unused rules and grouped the typography.' },
    ],
  },
];
