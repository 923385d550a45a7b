import { describe, expect, it, vi } from 'vitest';
import { appendPiece, emptyTail, leftOutLine, type Piece, type Tail } from './terminal';

// The native side as the store sees it: commands answered by the test, events sent by it.
const native = vi.hoisted(() => ({
  deliver: null as ((payload: unknown) => void) | null,
  calls: [] as Array<{ name: string; args: Record<string, unknown> }>,
  named: [] as unknown[],
  answer: (_name: string): Promise<unknown> => Promise.resolve(null),
}));
vi.mock('../../bridge/channel', () => ({
  listenEvent: async (_event: string, handler: (payload: unknown) => void) => {
    native.deliver = handler;
    return () => undefined;
  },
  invokeCommand: (name: string, args: Record<string, unknown>) => {
    native.calls.push({ name, args });
    return native.answer(name);
  },
  invokeQuietly: (name: string, args: Record<string, unknown>) => name === 'page_account' && native.named.push(args.account),
}));

// The page serves one account; its terminals are that account's.
const ADA = 'https://vorn.example u1';
(await import('../../controls/accountStore')).serves(ADA);
const { folderTerminal, runCommand, stopCommand } = await import('./terminalStore');

const text = (tail: Tail) => tail.pieces.map((p) => p.data).join('');
const fill = (pieces: Piece[], limits = { lines: 5, chars: 1_000 }) => pieces.reduce((t, p) => appendPiece(t, p, limits), emptyTail());
const lines = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `${from + i}\n`).join('');

describe('the kept tail of a command’s output', () => {
  it.each<[string, Piece[], string, string | null]>([
    ['short output is kept whole', [{ stream: 'stdout', data: 'a\nb\n' }], 'a\nb\n', null],
    ['only the last lines are kept', [{ stream: 'stdout', data: lines(1, 9) }], lines(5, 9), '[4 earlier lines not shown]'],
    [
      'lines are cut across pieces and streams, and the exit stays',
      [{ stream: 'cmd', data: '$ seq\n' }, { stream: 'stdout', data: lines(1, 3) }, { stream: 'stdout', data: lines(4, 6) }, { stream: 'meta', data: '\n[exit 0]\n' }],
      `${lines(4, 6)}\n[exit 0]\n`,
      '[4 earlier lines not shown]',
    ],
    ['a line longer than the room is cut inside', [{ stream: 'stdout', data: 'y'.repeat(1_500) }], 'y'.repeat(1_000), '[earlier output not shown]'],
  ])('%s', (_, pieces, kept, said) => {
    const tail = fill(pieces);
    expect(text(tail)).toBe(kept);
    expect(leftOutLine(tail)).toBe(said);
    expect(tail.lines).toBe(kept.split('\n').length - 1);
    expect(tail.chars).toBe(kept.length);
  });

  it('stays bounded under a flood, joined into few pieces', () => {
    let tail = emptyTail();
    for (let chunk = 0; chunk < 2_000; chunk++) tail = appendPiece(tail, { stream: chunk % 7 ? 'stdout' : 'stderr', data: 'y\n'.repeat(4_096) });
    expect(tail.lines).toBe(2_000);
    expect(tail.pieces.length).toBeLessThanOrEqual(3);
    expect(leftOutLine(tail)).toBe('[8,190,000 earlier lines not shown]');
  });
});

describe('a folder’s terminal lives above the screen', () => {
  const shown = (folderId: string) => text(folderTerminal(folderId).tail);
  const event = (term_id: string, data: string, stream = 'stdout') => native.deliver!({ type: 'output', term_id, stream, data });
  const exit = (term_id: string) => native.deliver!({ type: 'exit', term_id, code: 0, stopped: false });

  it('shows what came before the answer, what came after the exit, and stops only its own command', async () => {
    // The command prints before its id is answered; another folder's command prints meanwhile.
    let answer: (id: unknown) => void = () => undefined;
    native.answer = (name) => (name === 'terminal_list' ? Promise.resolve([]) : new Promise((resolve) => (answer = resolve)));
    const running = runCommand('site', 'npm run dev');
    await vi.waitFor(() => expect(native.calls.map((c) => c.name)).toContain('terminal_run'));
    event('t-1', 'ready\n');
    event('t-other', 'not ours\n');
    answer('t-1');
    await running;
    expect(shown('site')).toBe('$ npm run dev\nready\n');
    expect(folderTerminal('site').running).toEqual([{ termId: 't-1', command: 'npm run dev' }]);

    // A second command runs beside it, each with its own Stop.
    native.answer = (name) => Promise.resolve(name === 'terminal_run' ? 't-2' : true);
    await runCommand('site', 'ls');
    expect(folderTerminal('site').running.map((c) => c.termId)).toEqual(['t-1', 't-2']);
    await stopCommand('t-1');
    expect(native.calls.slice(2)).toEqual([
      { name: 'terminal_run', args: { folderId: 'site', command: 'ls' } },
      { name: 'terminal_stop', args: { termId: 't-1' } },
    ]);

    // The other command's output was not this page's to hold: a command answered with its id later
    // shows none of it.
    native.answer = (name) => Promise.resolve(name === 'terminal_run' ? 't-other' : true);
    await runCommand('docs', 'pwd');
    expect(shown('docs')).toBe('$ pwd\n');

    // What it left keeps printing below its exit; the other runs on.
    exit('t-1');
    event('t-1', 'GET / 200\n', 'stderr');
    expect(shown('site')).toBe('$ npm run dev\nready\n$ ls\n\n[exit 0: npm run dev]\nGET / 200\n');
    expect(folderTerminal('site').running.map((c) => c.termId)).toEqual(['t-2']);
    exit('t-2');
    expect(shown('site').endsWith('GET / 200\n\n[exit 0]\n')).toBe(true);
    expect(folderTerminal('site').running).toEqual([]);
    expect(shown('elsewhere')).toBe('');
  });
});

describe('a page loaded again while commands run', () => {
  // A new page's store, its listing asked for and not answered yet: `hand` answers it.
  async function aPageLoadedAgain() {
    vi.resetModules();
    (await import('../../controls/accountStore')).serves(ADA);
    const store = await import('./terminalStore');
    let answer: (running: unknown) => void = () => undefined;
    native.calls.length = 0;
    native.answer = (name) => (name === 'terminal_list' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(true));
    store.followTerminals();
    await vi.waitFor(() => expect(native.calls.map((c) => c.name)).toEqual(['terminal_list']));
    // Its commands are answered for the account it named before it asked.
    expect(native.named.at(-1)).toBe(ADA);
    return { store, hand: (running: unknown) => answer(running) };
  }

  it('shows each with the output it was handed and its Stop, then what follows, without repeats', async () => {
    const { store, hand } = await aPageLoadedAgain();
    // Events that cross the answer: one it holds already, one that follows it.
    const event = (seq: number, data: string, stream = 'stdout') => native.deliver!({ type: 'output', term_id: 't-9', stream, data, seq });
    event(2, 'warn\n', 'stderr');
    event(3, 'GET / 200\n');
    hand([
      {
        term_id: 't-9', folder_id: 'site', command: 'npm run dev', seq: 2, left_out: false, left_out_lines: 0,
        output: [{ stream: 'stdout', data: 'ready\n' }, { stream: 'stderr', data: 'warn\n' }],
      },
      { term_id: 't-8', folder_id: 'api', command: 'yes', seq: 9_000, left_out: true, left_out_lines: 8_190_000, output: [{ stream: 'stdout', data: 'y\n' }] },
    ]);
    await vi.waitFor(() => expect(store.folderTerminal('site').running.map((c) => c.termId)).toEqual(['t-9']));
    event(4, 'GET /a 404\n');
    expect(text(store.folderTerminal('site').tail)).toBe('$ npm run dev\nready\nwarn\nGET / 200\nGET /a 404\n');
    const api = store.folderTerminal('api');
    expect([api.running.map((c) => c.termId), text(api.tail), leftOutLine(api.tail)]).toEqual([['t-8'], 'y\n', '[8,190,000 earlier lines not shown]']);

    await store.stopCommand('t-9');
    expect(native.calls.at(-1)).toEqual({ name: 'terminal_stop', args: { termId: 't-9' } });
    native.deliver!({ type: 'exit', term_id: 't-9', code: null, stopped: true });
    expect(store.folderTerminal('site').running).toEqual([]);
    expect(text(store.folderTerminal('site').tail).endsWith('[stopped]\n')).toBe(true);
  });

  it('shows commands whose jobs still print below their exit, in the order they ran, without their Stop', async () => {
    const { store, hand } = await aPageLoadedAgain();
    // The exit of the first crosses the answer that already holds it.
    native.deliver!({ type: 'exit', term_id: 't-1', code: 0, stopped: false });
    hand([
      {
        term_id: 't-1', folder_id: 'site', command: 'python3 -m http.server &', seq: 2, left_out: false, left_out_lines: 0,
        output: [{ stream: 'stdout', data: 'started\n' }, { stream: 'exit' }, { stream: 'stderr', data: 'GET / 200\n' }],
        exit: { code: 0, stopped: false },
      },
      {
        term_id: 't-2', folder_id: 'site', command: 'yes', seq: 9_000, left_out: true, left_out_lines: 41,
        output: [{ stream: 'stdout', data: 'y\n' }], exit: null,
      },
    ]);
    await vi.waitFor(() => expect(store.folderTerminal('site').running.map((c) => c.termId)).toEqual(['t-2']));
    native.deliver!({ type: 'output', term_id: 't-1', stream: 'stderr', data: 'GET /a 404\n', seq: 3 });
    expect(text(store.folderTerminal('site').tail)).toBe(
      '$ python3 -m http.server &\nstarted\n\n[exit 0]\nGET / 200\n[41 earlier lines not shown]\ny\nGET /a 404\n',
    );
  });
});
