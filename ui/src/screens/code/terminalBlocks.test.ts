import { describe, expect, it } from 'vitest';
import { appendPiece, emptyTail, type Piece, type Tail } from './terminal';
import { tailBlocks, type Block } from './terminalBlocks';

const limits = { lines: 4, chars: 10 };
const textOf = (blocks: Block[]) => blocks.map((b) => b.spans.map((s) => s.data).join('')).join('');
const newlines = (text: string) => text.split('\n').length - 1;

// A small generator: pieces of random streams and lengths, with and without line ends.
function randomPieces(seed: number, count: number): Piece[] {
  let state = seed;
  const next = (n: number) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
  const streams: Piece['stream'][] = ['stdout', 'stderr', 'meta', 'cmd'];
  return Array.from({ length: count }, () => ({
    stream: streams[next(4)],
    data: Array.from({ length: 1 + next(40) }, () => 'ab\n'[next(3)]).join(''),
  }));
}

describe('the tail drawn in blocks', () => {
  it.each<[string, Piece[], string[]]>([
    ['lines in blocks of the line limit, and at each multiple of the character limit', [{ stream: 'stdout', data: '1\n2\n3\n4\n5\n6\n' }], ['1\n2\n3\n4\n', '5\n', '6\n']],
    ['output without line ends in blocks of the character limit', [{ stream: 'stdout', data: 'x'.repeat(25) }], ['x'.repeat(10), 'x'.repeat(10), 'x'.repeat(5)]],
    [
      'streams stay apart inside a block',
      [
        { stream: 'stdout', data: 'o\n' },
        { stream: 'stderr', data: 'e\n' },
      ],
      ['o\ne\n'],
    ],
  ])('%s', (_, pieces, expected) => {
    const tail = pieces.reduce((t, p) => appendPiece(t, p, { lines: 1000, chars: 1000 }), emptyTail());
    const blocks = tailBlocks(tail, limits);
    expect(blocks.map((b) => b.spans.map((s) => s.data).join(''))).toEqual(expected);
    if (pieces.length === 2) expect(blocks[0].spans.map((s) => s.stream)).toEqual(['stdout', 'stderr']);
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8])('random output (seed %i): the whole tail, blocks within limits, and every block between the first and the last unchanged as output arrives and the oldest goes', (seed) => {
    let tail: Tail = emptyTail();
    let before = tailBlocks(tail, limits);
    for (const piece of randomPieces(seed, 300)) {
      tail = appendPiece(tail, piece, { lines: 30, chars: 120 });
      const blocks = tailBlocks(tail, limits);
      expect(textOf(blocks)).toBe(tail.pieces.map((p) => p.data).join(''));
      for (const block of blocks) {
        const text = block.spans.map((s) => s.data).join('');
        expect(text.length).toBeLessThanOrEqual(limits.chars);
        expect(newlines(text.slice(0, -1))).toBeLessThan(limits.lines);
      }
      const earlier = new Map(before.map((b) => [b.key, b]));
      for (const block of blocks.slice(1, -1)) {
        const was = earlier.get(block.key);
        if (was && was !== before.at(-1) && was !== before[0]) expect(block.spans).toEqual(was.spans);
      }
      before = blocks;
    }
  });
});
