// The local command runner's output: pieces by stream, and what each terminal event adds.

export type Piece = { stream: 'cmd' | 'stdout' | 'stderr' | 'meta'; data: string };
export type TerminalEvent = { type: string; term_id: string; stream?: string; data?: string; code?: number | null; stopped?: boolean };

export const commandPiece = (command: string): Piece => ({ stream: 'cmd', data: `$ ${command}\n` });

/** The piece an event of the running command adds, and whether the command is over. */
export function pieceFor(event: TerminalEvent): { piece: Piece | null; ended: boolean } {
  if (event.type === 'output') {
    return { piece: { stream: event.stream === 'stderr' ? 'stderr' : 'stdout', data: event.data ?? '' }, ended: false };
  }
  if (event.type === 'exit') {
    const line = event.stopped ? '[stopped]' : `[exit ${typeof event.code === 'number' ? event.code : '?'}]`;
    return { piece: { stream: 'meta', data: `\n${line}\n` }, ended: true };
  }
  return { piece: null, ended: false };
}
