// The project terminal's byte stream, shown as plain text: escape sequences and carriage returns
// are dropped, and only the newest part is kept.

export const TERMINAL_KEEP = 60_000;

// Operating-system commands (ESC ] … BEL or ESC \) and control sequences (ESC [ params final).
// eslint-disable-next-line no-control-regex
const OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
// eslint-disable-next-line no-control-regex
const CSI = /\x1b\[[0-9;?]*[ -/]*[@-~]/g;

export const cleanTerminalText = (data: string) => data.replace(OSC, '').replace(CSI, '').replace(/\r/g, '');

/** The output after a piece arrives: cleaned, appended, and cut to its last characters. */
export function appendTerminal(out: string, data: string): string {
  const next = out + cleanTerminalText(data);
  return next.length > TERMINAL_KEEP ? next.slice(next.length - TERMINAL_KEEP) : next;
}

export type PtyEvent = { type?: string; term_id?: string; data?: string };
export type TerminalState = { id: string | null; out: string; state: 'off' | 'opening' | 'open' | 'closed'; error: string | null };

export const terminalOff = (): TerminalState => ({ id: null, out: '', state: 'off', error: null });

/** One `box-pty` event: only the terminal's own id counts. Any event but output ends it. */
export function reduceTerminal(t: TerminalState, e: PtyEvent): TerminalState {
  if (t.id === null || e?.term_id !== t.id) return t;
  if (e.type === 'output') return { ...t, out: appendTerminal(t.out, String(e.data ?? '')) };
  return { ...t, id: null, state: 'closed' };
}

/**
 * The terminal once its open answered with an id. Events that came while it was opening are
 * held until then and only its own are applied, so another terminal's end never closes this one.
 */
export function openedTerminal(t: TerminalState, id: string, held: PtyEvent[]): TerminalState {
  if (t.state !== 'opening') return t;
  return held.reduce(reduceTerminal, { ...t, id, state: 'open' as const });
}
