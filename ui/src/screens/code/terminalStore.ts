// Each folder's terminal for as long as the page lives, whatever screen is shown: a command keeps
// running while the person is elsewhere, and its output, its Stop and what it left running are
// there when they come back.
import { useSyncExternalStore } from 'react';
import { invokeCommand, listenEvent } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { appendPiece, commandPiece, emptyTail, pieceFor, type Piece, type Tail, type TerminalEvent } from './terminal';

export type FolderTerminal = { tail: Tail; termId: string | null; starting: boolean };

const idle: FolderTerminal = { tail: emptyTail(), termId: null, starting: false };

const folders = new Map<string, FolderTerminal>();
// A command's folder, also after its exit: what it left running may still print.
const commandFolders = new Map<string, string>();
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

function take(payload: unknown) {
  const event = payload as TerminalEvent;
  const folderId = commandFolders.get(event?.term_id);
  if (folderId !== undefined) return apply(folderId, event);
  early.push(event);
  if (early.length > EARLY_LIMIT) early.shift();
}

function listen(): Promise<unknown> {
  listening ??= listenEvent('terminal-event', take);
  return listening;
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
    const held = early.filter((event) => event?.term_id === id);
    early = early.filter((event) => event?.term_id !== id);
    held.forEach((event) => apply(folderId, event));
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
