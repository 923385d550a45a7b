// The kept tail cut into blocks for drawing: a block ends where the output's line count (from its
// very first line, left-out ones included) reaches a multiple of 100, or its character count a
// multiple of 1,000 (long lines, output without line ends: the block that grows is laid out again
// each frame, and a binary's characters from every script cost many times what letters do). The places are the output's own, not the tail's,
// so a block between the tail's first and its last keeps its text while output arrives and the
// oldest is left out: it is not drawn again, and the view lays out only the blocks in sight.
import type { Piece, Tail } from './terminal';

export type BlockSpan = { stream: Piece['stream']; data: string };
/** `key` is where the block starts in the whole output (line and character), which never moves;
 *  `lines` and `chars` are what it holds. */
export type Block = { key: string; spans: BlockSpan[]; lines: number; chars: number };

export const BLOCK_LIMITS = { lines: 100, chars: 1_000 };

export function tailBlocks(tail: Tail, limits = BLOCK_LIMITS): Block[] {
  const blocks: Block[] = [];
  let line = tail.leftOutLines;
  let char = tail.leftOutChars;
  let current: Block | null = null;
  for (const piece of tail.pieces) {
    for (let at = 0; at < piece.data.length; ) {
      if (!current) {
        current = { key: `${line}:${char}`, spans: [], lines: 0, chars: 0 };
        blocks.push(current);
      }
      // Up to the next multiple of the character limit, or just past the newline that brings the
      // line count to the next multiple of the line limit, whichever comes first.
      let end = Math.min(piece.data.length, at + (limits.chars - (char % limits.chars)));
      let closes = end - at === limits.chars - (char % limits.chars);
      let lines = 0;
      const linesToGo = limits.lines - (line % limits.lines);
      for (let nl = piece.data.indexOf('\n', at); nl >= 0 && nl < end; nl = piece.data.indexOf('\n', nl + 1)) {
        lines++;
        if (lines === linesToGo) {
          end = nl + 1;
          closes = true;
          break;
        }
      }
      const data = piece.data.slice(at, end);
      const last = current.spans.at(-1);
      if (last && last.stream === piece.stream) last.data += data;
      else current.spans.push({ stream: piece.stream, data });
      line += lines;
      char += end - at;
      current.lines += lines;
      current.chars += end - at;
      at = end;
      if (closes) current = null;
    }
  }
  return blocks;
}

/** The fewest rows the block can take in a view `columns` characters wide: each line at least one,
 *  each row at most `columns` characters. */
export const leastRows = (block: Block, columns: number) => Math.max(block.lines, Math.ceil(block.chars / Math.max(1, columns)));

/** Where the blocks that surely fill `rows` rows at the end begin: the end is all a view scrolled to it
 *  shows, and what lies above is not drawn. */
export function firstDrawn(blocks: Block[], rows: number, columns: number): number {
  let filled = 0;
  let first = blocks.length;
  while (first > 0 && filled < rows) filled += leastRows(blocks[--first], columns);
  return first;
}
