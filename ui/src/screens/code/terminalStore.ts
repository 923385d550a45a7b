// Each folder's terminal for as long as the page lives, whatever screen is shown: a command keeps
// running while the person is elsewhere, and its output, its Stop and what it left running are
// there when they come back. A page loaded again (a reload, or its web process ended) is handed the
// commands still running with the output they printed, and follows them from there.
import { useSyncExternalStore } from 'react';
import { invokeCommand, listenEvent } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { appendPiece, commandPiece, emptyTail, pieceFor, type Piece, type Tail, type TerminalEvent } from './terminal';

/** A command whose shell still runs, as `terminal_list` hands it: its last output, up to event `seq`. */
export type RunningCommand = {
  term_id: string;
  folder_id: string;
  command: string;
  seq: number;
  left_out: boolean;
  left_out_lines: number;
  output: Array<{ stream: string; data: string }>;
};

export type FolderTerminal = { tail: Tail; termId: string | null; starting: boolean };

const idle: FolderTerminal = { tail: emptyTail(), termId: null, starting: false };

const folders = new Map<string, FolderTerminal>();
// A command's folder, also after its exit: what it left running may still print.
const commandFolders = new Map<string, string>();
// For commands handed over at the page's start: the last output event their handed output holds.
const handedUpTo = new Map<string, number>();
// Events that came before their command's id was answered; those of commands no page here started
// (before a reload) would wait for ever, so only the newest are kept.
const EARLY_LIMIT = 256;
let early: TerminalEvent[] = [];
const subscribers = new Set<() => void>();
let listening: Promise<unknown> | null = null;

/** The folder's terminal now. */
export const folderTerminal = (folderId: string): FolderTerminal => folders.get(folderId) ?? idle;

function change(folderId: string, next: (current: FolderTerminal) => FolderTerminal) {
  folders.set(folderId, next(folderTerminal(folderId)));
  subscribers.forEach((subscriber) => subscriber());
}

const append = (terminal: FolderTerminal, piece: Piece) => ({ ...terminal, tail: appendPiece(terminal.tail, piece) });

function apply(folderId: string, event: TerminalEvent) {
  const { piece, ended } = pieceFor(event);
  change(folderId, (terminal) => {
    const shown = piece ? append(terminal, piece) : terminal;
    return ended && terminal.termId === event.term_id ? { ...shown, termId: null } : shown;
  });
}

function alreadyHanded(event: TerminalEvent): boolean {
  const upTo = handedUpTo.get(event?.term_id);
  return upTo !== undefined && event.type === 'output' && (event.seq ?? 0) <= upTo;
}

function take(payload: unknown) {
  const event = payload as TerminalEvent;
  if (alreadyHanded(event)) return;
  const folderId = commandFolders.get(event?.term_id);
  if (folderId !== undefined) return apply(folderId, event);
  early.push(event);
  if (early.length > EARLY_LIMIT) early.shift();
}

/** Held events of the command, now that its folder is known, in the order they came. */
function takeHeld(termId: string, folderId: string) {
  const held = early.filter((event) => event?.term_id === termId);
  early = early.filter((event) => event?.term_id !== termId);
  held.filter((event) => !alreadyHanded(event)).forEach((event) => apply(folderId, event));
}

function handedTail(running: RunningCommand): Tail {
  const start = running.left_out ? { ...emptyTail(), leftOut: true, leftOutLines: running.left_out_lines } : appendPiece(emptyTail(), commandPiece(running.command));
  return running.output.reduce((tail, { stream, data }) => appendPiece(tail, { stream: stream === 'stderr' ? 'stderr' : 'stdout', data }), start);
}

// What ran before this page: each command shows in its folder's terminal with its Stop.
async function takeOverRunning() {
  let running: RunningCommand[];
  try {
    running = await invokeCommand<RunningCommand[]>('terminal_list');
  } catch {
    return;
  }
  for (const command of running ?? []) {
    if (commandFolders.has(command.term_id)) continue;
    commandFolders.set(command.term_id, command.folder_id);
    handedUpTo.set(command.term_id, command.seq);
    change(command.folder_id, () => ({ tail: handedTail(command), termId: command.term_id, starting: false }));
    takeHeld(command.term_id, command.folder_id);
  }
}

function listen(): Promise<unknown> {
  listening ??= listenEvent('terminal-event', take).then(takeOverRunning);
  return listening;
}

/** Follows the terminals from the page's start, so that commands that ran before it show at once. */
export function followTerminals(): void {
  void listen();
}

function subscribe(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}

/** The folder's terminal, re-rendering as it changes. */
export function useFolderTerminal(folderId: string): FolderTerminal {
  void listen();
  return useSyncExternalStore(subscribe, () => folderTerminal(folderId));
}

/** Runs a command in the folder unless one is running there already. */
export async function runCommand(folderId: string, command: string): Promise<void> {
  const current = folderTerminal(folderId);
  if (!command.trim() || current.termId !== null || current.starting) return;
  change(folderId, (terminal) => ({ ...append(terminal, commandPiece(command)), starting: true }));
  try {
    await listen();
    const id = await invokeCommand<string>('terminal_run', { folderId, command });
    commandFolders.set(id, folderId);
    change(folderId, (terminal) => ({ ...terminal, termId: id, starting: false }));
    takeHeld(id, folderId);
  } catch (failure) {
    change(folderId, (terminal) => ({
      ...append(terminal, { stream: 'stderr', data: `${userMessage(failure, 'Something went wrong')}\n` }),
      starting: false,
    }));
  }
}

/** Asks the folder's running command to stop; its exit line shows when it ended. */
export async function stopCommand(folderId: string): Promise<void> {
  const { termId } = folderTerminal(folderId);
  if (termId !== null) await invokeCommand('terminal_stop', { termId });
}
