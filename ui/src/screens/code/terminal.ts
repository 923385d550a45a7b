// The local command runner's output: pieces by stream, what each terminal event adds, and the
// bounded tail that is kept of it. A command may print without end (`yes`, a long log): the page
// keeps its last lines only, and says how many earlier ones it no longer shows.

export type Piece = { stream: 'cmd' | 'stdout' | 'stderr' | 'meta'; data: string };
export type TerminalEvent = { type: string; term_id: string; stream?: string; data?: string; seq?: number; code?: number | null; stopped?: boolean };

export const commandPiece = (command: string): Piece => ({ stream: 'cmd', data: `$ ${command}\n` });

/** The piece an event of a command adds, and whether the command is over; an exit names `command` when given. */
export function pieceFor(event: TerminalEvent, command?: string): { piece: Piece | null; ended: boolean } {
  if (event.type === 'output') {
    return { piece: { stream: event.stream === 'stderr' ? 'stderr' : 'stdout', data: event.data ?? '' }, ended: false };
  }
  if (event.type === 'exit') {
    const end = event.stopped ? 'stopped' : `exit ${typeof event.code === 'number' ? event.code : '?'}`;
    return { piece: { stream: 'meta', data: `\n[${command ? `${end}: ${command}` : end}]\n` }, ended: true };
  }
  return { piece: null, ended: false };
}

type TailPiece = Piece & { lines: number };

/** What is shown: the newest pieces, and what was left out before them (its lines and characters). */
export type Tail = { pieces: TailPiece[]; lines: number; chars: number; leftOutLines: number; leftOutChars: number; leftOut: boolean };

export const TAIL_LIMITS = { lines: 2_000, chars: 400_000 };

export const emptyTail = (): Tail => ({ pieces: [], lines: 0, chars: 0, leftOutLines: 0, leftOutChars: 0, leftOut: false });

const newlines = (text: string) => {
  let count = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) count++;
  return count;
};

const nthNewline = (text: string, n: number) => {
  let at = -1;
  for (let i = 0; i < n; i++) at = text.indexOf('\n', at + 1);
  return at;
};

/** The line shown above the tail once something was left out, or null. */
export function leftOutLine(tail: Tail): string | null {
  if (!tail.leftOut) return null;
  if (tail.leftOutLines === 0) return '[earlier output not shown]';
  const count = tail.leftOutLines.toLocaleString('en-US');
  return `[${count} earlier ${tail.leftOutLines === 1 ? 'line' : 'lines'} not shown]`;
}

/** The tail without its last line's text: a carriage return starts the line again. */
function startLineAgain(tail: Tail): Tail {
  const pieces = [...tail.pieces];
  let chars = tail.chars;
  while (pieces.length > 0) {
    const last = pieces[pieces.length - 1];
    const lineStart = last.data.lastIndexOf('\n') + 1;
    chars -= last.data.length - lineStart;
    if (lineStart > 0) {
      pieces[pieces.length - 1] = { ...last, data: last.data.slice(0, lineStart) };
      break;
    }
    pieces.pop();
  }
  return { ...tail, pieces, chars };
}

/** The tail with the piece added (joined to the last piece of the same stream), cut to its limits
 *  from the front; each carriage return in it starts the tail's last line again. */
export function appendPiece(tail: Tail, piece: Piece, limits = TAIL_LIMITS): Tail {
  if (piece.data.includes('\r')) {
    // Rewritten inside the piece first, so that the tail's own last line is cut once at most.
    let data = '';
    let cutsTail = false;
    piece.data.split('\r').forEach((part, i) => {
      if (i > 0) {
        data = data.slice(0, data.lastIndexOf('\n') + 1);
        cutsTail ||= data === '';
      }
      data += part;
    });
    return appendPiece(cutsTail ? startLineAgain(tail) : tail, { ...piece, data }, limits);
  }
  const pieces = [...tail.pieces];
  const lines = newlines(piece.data);
  const last = pieces[pieces.length - 1];
  if (last && last.stream === piece.stream) pieces[pieces.length - 1] = { ...last, data: last.data + piece.data, lines: last.lines + lines };
  else pieces.push({ ...piece, lines });
  const next = { ...tail, pieces, lines: tail.lines + lines, chars: tail.chars + piece.data.length };
  while (pieces.length > 0 && (next.lines > limits.lines || next.chars > limits.chars)) {
    const first = pieces[0];
    const excessLines = next.lines - limits.lines;
    const excessChars = next.chars - limits.chars;
    // Whole lines go first; a line longer than the room left is cut inside.
    let cut = excessLines > 0 ? (first.lines >= excessLines ? nthNewline(first.data, excessLines) + 1 : first.data.length) : 0;
    if (cut < excessChars) cut = Math.min(first.data.length, excessChars);
    const goneLines = newlines(first.data.slice(0, cut));
    if (cut === first.data.length) pieces.shift();
    else pieces[0] = { ...first, data: first.data.slice(cut), lines: first.lines - goneLines };
    next.lines -= goneLines;
    next.chars -= cut;
    next.leftOutLines += goneLines;
    next.leftOutChars += cut;
    next.leftOut = true;
  }
  return next;
}
