import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// What a person typed, ran or was shown lives in the account's store (controls/accountStore) or in
// the component tree, never in a module of its own: a page serves one account, but a module's own
// map or storage key is one more place a crossing must remember. Each module-scope value and storage
// key below is named with why it holds nothing of a person; a new one fails until it is moved into
// the store or named here.
const SRC = dirname(fileURLToPath(import.meta.url));

const MODULE_STATE: Record<string, { names: string[]; why: string }> = {
  'controls/accountStore.ts': { names: ['served', 'values', 'unwritten', 'pageOnly', 'writeTimer'], why: 'the store itself' },
  'controls/Modal.tsx': { names: ['openDialogs', 'outsideDialogs', 'afterDialogs', 'waiting', 'watchers'], why: 'which dialogs are open, and a link held until they close' },
  'bridge/demoMode.ts': { names: ['demoMode'], why: 'whether requests go to the demo' },
  'bridge/transport.ts': { names: ['installed', 'demoLoading'], why: 'the transports' },
  'bridge/agentStream.ts': { names: ['followed', 'state', 'stop', 'subscribers'], why: 'the live stream’s connection; its events go to the component tree' },
  'bridge/attention.ts': { names: ['visible', 'focused', 'listeners', 'installed'], why: 'whether the window is seen' },
  'bridge/pollClock.ts': { names: ['stops', 'lastId', 'installed'], why: 'timers' },
  'bridge/pageFrame.ts': { names: ['chain'], why: 'the order of frame switches' },
  'bridge/diagnostics.ts': { names: ['diagnosticsLog'], why: 'failures for feedback, ending with the page, which serves one account' },
  'pageframe/frameAddress.ts': { names: ['users', 'turnedOn'], why: 'a count of frames shown' },
  'shared/interview.ts': { names: ['starting'], why: 'one interview starts at a time' },
  'shared/unsavedEdits.ts': { names: ['listeners'], why: 'who is told of changes; the edits are the account’s drafts' },
  'screens/library/DocEditorPage.tsx': { names: ['editorModule'], why: 'the editor’s code' },
  'screens/code/languages.ts': { names: ['built'], why: 'syntax extensions' },
  'screens/code/terminalStore.ts': { names: ['subscribers', 'toldThisFrame'], why: 'who redraws; the output is held in the store' },
  'screens/chat/useConversation.ts': { names: ['counter'], why: 'local message ids' },
  'screens/help/assistant.help.screen.tsx': { names: ['shelf', 'inFlight'], why: 'the public tutorial videos' },
};

const STORAGE: Record<string, string> = {
  'controls/accountStore.ts': 'the store itself',
  'session/session.tsx': 'the assistant chosen on this computer (vorn.agent)',
  'screens/code/store.ts': 'where Code opens and the engine chosen on this computer',
  'screens/today/TodayPage.tsx': 'the Today view chosen on this computer',
  'screens/help/assistant.help.screen.tsx': 'which public tutorials were watched here',
};

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.(test|d)\.tsx?$/.test(name) ? [path] : [];
  });
}

// The demo backend is the service's stand-in: what it holds ends with the page, as the service's
// answers do, and leaving the demo begins a fresh page.
const files = sourceFiles(SRC)
  .map((path) => ({ file: relative(SRC, path), text: readFileSync(path, 'utf8') }))
  .filter(({ file }) => !file.startsWith('demo/'));

// A mutable binding at the top level: `let`/`var`, or a constant holding a made object (a map, a
// set, an instance) or an empty list or record to fill. Constant tables are named in capitals.
const MUTABLE = /^(?:export\s+)?(?:(?:let|var)\s+(\w+)|const\s+([a-z]\w*)\s*(?::[^=]+)?=\s*(?:new\s+[A-Z]\w*|\[\s*\]|\{\s*\}))/gm;

export function moduleState(text: string): string[] {
  return [...text.matchAll(MUTABLE)].map((m) => m[1] ?? m[2]);
}

describe('what a person typed, ran or was shown lives in the account’s store', () => {
  it('finds module-scope state the way it is written', () => {
    const sample = [
      'const kept = new Map<string, string>();',
      'export let early: string[] = [];',
      'const folders: Record<string, string> = {};',
      'const tails = [] as string[];',
      'const STALE = new Set([1]);',
      'const idle = () => 1;',
      'const idleTerminal: T = { tail: 1 };',
      '  let inside = 0;',
    ].join('\n');
    expect(moduleState(sample)).toEqual(['kept', 'early', 'folders', 'tails']);
  });

  it('no module keeps state of its own but those named, for the reason given', () => {
    const found = files.flatMap(({ file, text }) => moduleState(text).filter((name) => !MODULE_STATE[file]?.names.includes(name)).map((name) => `${file}: ${name}`));
    expect(found).toEqual([]);
  });

  it('no module reads or writes the page’s storage but those named', () => {
    const found = files.filter(({ file, text }) => /\b(?:localStorage|sessionStorage|indexedDB)\b/.test(text) && !(file in STORAGE)).map(({ file }) => file);
    expect(found).toEqual([]);
  });
});
