import { describe, expect, it } from 'vitest';
import { appendPiece, emptyTail, type Tail } from './terminal';
import { plainOutput } from './terminalText';

/** What the tail shows after the chunks, each made plain after what the one before left pending. */
function shown(chunks: string[]): string {
  let pending = '';
  let tail: Tail = emptyTail();
  for (const chunk of chunks) {
    const plain = plainOutput(chunk, pending);
    pending = plain.pending;
    tail = appendPiece(tail, { stream: 'stdout', data: plain.text });
  }
  return tail.pieces.map((p) => p.data).join('');
}

describe('output made plain', () => {
  it.each<[string, string[], string]>([
    ['colours', ['\x1b[31mred\x1b[0m and \x1b[1;38;5;208mbold\x1b[m\n'], 'red and bold\n'],
    ['a window title, ended by BEL or by ESC \\', ['\x1b]0;title\x07a\x1b]2;other\x1b\\b\n'], 'ab\n'],
    ['private modes and a character set', ['\x1b[?25l\x1b(Bdone\x1b[?25h\x1b=\n'], 'done\n'],
    ['a sequence cut between chunks', ['one \x1b', '[3', '2mtwo\x1b]0;ti', 'tle\x07\n'], 'one two\n'],
    ['a progress line rewriting itself', ['  10%\r  55%\r', ' 100%\ndone\n'], ' 100%\ndone\n'],
    ['a carriage return before a line end in the next chunk', ['a\r', '\nb\r\n'], 'a\nb\n'],
    ['a line rewritten after a chunk’s end', ['$ cmd\nfirst', ' part\rsecond\n'], '$ cmd\nsecond\n'],
    ['plain text untouched, with its other control characters', ['a\tb\x07c\n'], 'a\tb\x07c\n'],
  ])('%s', (_, chunks, expected) => {
    expect(shown(chunks)).toBe(expected);
  });

  it('shows what only looked like the start of a sequence once it grew too long to be one', () => {
    const plain = plainOutput(`\x1b]${'x'.repeat(5_000)}`);
    expect(plain).toEqual({ text: 'x'.repeat(5_000), pending: '' });
  });

  it('keeps the tail’s counts true when a line is rewritten', () => {
    const tail = appendPiece(appendPiece(emptyTail(), { stream: 'stdout', data: 'kept\nold line' }), { stream: 'stderr', data: 'x\rnew' });
    const text = tail.pieces.map((p) => p.data).join('');
    expect(text).toBe('kept\nnew');
    expect(tail.chars).toBe(text.length);
    expect(tail.lines).toBe(1);
  });
});
