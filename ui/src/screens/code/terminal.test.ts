import { describe, expect, it, vi } from 'vitest';
import { appendPiece, emptyTail, leftOutLine, type Piece, type Tail } from './terminal';

// The native side as the store sees it: commands answered by the test, events sent by it.
const native = vi.hoisted(() => ({
  deliver: null as ((payload: unknown) => void) | null,
  calls: [] as Array<{ name: string; args: Record<string, unknown> }>,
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
}));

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
    native.answer = () => new Promise((resolve) => (answer = resolve));
    const running = runCommand('site', 'npm run dev');
    await vi.waitFor(() => expect(native.calls.map((c) => c.name)).toContain('terminal_run'));
    event('t-1', 'ready\n');
    event('t-other', 'not ours\n');
    answer('t-1');
    await running;
    expect(shown('site')).toBe('$ npm run dev\nready\n');
    expect(folderTerminal('site').termId).toBe('t-1');

    // A second command cannot start while one runs; Stop reaches the running one.
    await runCommand('site', 'ls');
    native.answer = () => Promise.resolve(true);
    await stopCommand('site');
    expect(native.calls.slice(1)).toEqual([{ name: 'terminal_stop', args: { termId: 't-1' } }]);

    // What it left keeps printing below its exit, and the folder can run again.
    exit('t-1');
    event('t-1', 'GET / 200\n', 'stderr');
    expect(shown('site')).toBe('$ npm run dev\nready\n\n[exit 0]\nGET / 200\n');
    expect(folderTerminal('site').termId).toBeNull();
    expect(shown('elsewhere')).toBe('');
  });
});
