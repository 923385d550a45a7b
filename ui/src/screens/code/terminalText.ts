// What a command prints, made plain for a view that emulates no terminal: colour and title
// sequences are left out, and a carriage return not followed by a line end stays, for the tail to
// start its line again (a progress line rewrites itself). A sequence cut between two chunks waits
// for the rest of it.

// OSC (ESC ] … BEL or ESC \), CSI (ESC [ parameters, intermediates, one final), a character-set
// choice (ESC ( B), or any other escape of one character (ESC =, ESC M).
const SEQUENCE = /\x1b(?:\][^\x07\x1b]*(?:\x07|\x1b\\)|\[[0-?]*[ -/]*[@-~]|[()*+][ -~]|[0-~])/g;
// The start of a sequence that the chunk ends inside, or a carriage return that may precede a line end.
const UNFINISHED = /(?:\x1b(?:\][^\x07\x1b]*\x1b?|\[[0-?]*[ -/]*|[()*+])?|\r)$/;
// Beyond this, what looked like the start of a sequence is shown as it came.
const PENDING_LIMIT = 4_096;

export type Plain = { text: string; pending: string };

/** `data` after what an earlier chunk left pending, made plain; what waits for the next chunk. */
export function plainOutput(data: string, pending = ''): Plain {
  let text = pending + data;
  if (!text.includes('\x1b') && !text.includes('\r')) return { text, pending: '' };
  let next = '';
  const unfinished = UNFINISHED.exec(text);
  if (unfinished && unfinished[0] && unfinished[0].length <= PENDING_LIMIT) {
    next = unfinished[0];
    text = text.slice(0, unfinished.index);
  }
  return { text: text.replace(SEQUENCE, '').replace(/\r+\n/g, '\n'), pending: next };
}
