// Each folder's terminal for as long as the page lives, whatever screen is shown: commands keep
// running while the person is elsewhere, and their output, their Stops and what they left running
// are there when they come back. Several commands may run in a folder at once, each with its own
// Stop. A page loaded again (a reload, or its web process ended) is handed the commands still running
// and those whose jobs still print below their exit, with the output they printed, and follows them
// from there.
import { useSyncExternalStore } from 'react';
import { invokeCommand, listenEvent } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { pageHeld, servedAccount } from '../../controls/accountStore';
import { appendPiece, commandPiece, emptyTail, leftOutLine, pieceFor, type Piece, type Tail, type TerminalEvent } from './terminal';
import { plainOutput } from './terminalText';

/** A command as `terminal_list` hands it: its last output up to event `seq`, with its exit in place once it was sent. */
export type HandedCommand = {
  term_id: string;
  folder_id: string;
  command: string;
  seq: number;
  left_out: boolean;
  left_out_lines: number;
  output: Array<{ stream: string; data?: string }>;
  exit?: { code: number | null; stopped: boolean } | null;
};

/** A command of the folder whose shell still runs. */
export type Running = { termId: string; command: string };

export type FolderTerminal = { tail: Tail; running: Running[]; starting: boolean };

const idle: FolderTerminal = { tail: emptyTail(), running: [], starting: false };

type Terminals = {
  folders: Map<string, FolderTerminal>;
  // A command's folder, also after its exit: what it left running may still print.
  commandFolders: Map<string, string>;
  // For commands handed over at the page's start: the last output event their handed output holds,
  // and whether it holds their exit.
  handedUpTo: Map<string, number>;
  handedExits: Set<string>;
  // Events that came before their command's id was answered; those of commands no page here started
  // (before a reload) would wait for ever, so only the newest are kept.
  early: TerminalEvent[];
  listening: Promise<unknown> | null;
  // Once the account's commands were handed over and while none of this page is being started, an
  // event of an unknown command is another account's: it is dropped, not held.
  handedOver: boolean;
  startsPending: number;
  // Per command and stream, the start of an escape sequence or a carriage return its last chunk ended with.
  unfinished: Map<string, string>;
};
const EARLY_LIMIT = 256;
// What the commands printed is the person's: it is held for the page's account and ends with the page.
const terminals = () =>
  pageHeld<Terminals>('terminals', () => ({
    folders: new Map(), commandFolders: new Map(), handedUpTo: new Map(), handedExits: new Set(), early: [], listening: null, handedOver: false, startsPending: 0, unfinished: new Map(),
  }));
const subscribers = new Set<() => void>();

/** The folder's terminal now. */
export const folderTerminal = (folderId: string): FolderTerminal => terminals().folders.get(folderId) ?? idle;

// The screen is told once a frame at most: a flood brings many events a frame, and drawing the
// whole tail again for each kept the page from answering clicks.
let toldThisFrame = false;
function tellSubscribers() {
  if (toldThisFrame) return;
  toldThisFrame = true;
  const tell = () => {
    toldThisFrame = false;
    subscribers.forEach((subscriber) => subscriber());
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(tell);
  else queueMicrotask(tell);
}

function change(folderId: string, next: (current: FolderTerminal) => FolderTerminal) {
  terminals().folders.set(folderId, next(folderTerminal(folderId)));
  tellSubscribers();
}

const append = (terminal: FolderTerminal, piece: Piece) => ({ ...terminal, tail: appendPiece(terminal.tail, piece) });

/** The output event with its text made plain, what it left unfinished kept for its stream's next. */
function plain(event: TerminalEvent): TerminalEvent {
  if (event?.type !== 'output') return event;
  const { unfinished } = terminals();
  const key = `${event.term_id}\n${event.stream}`;
  const { text, pending } = plainOutput(event.data ?? '', unfinished.get(key));
  if (pending) unfinished.set(key, pending);
  else unfinished.delete(key);
  return { ...event, data: text };
}

function apply(folderId: string, received: TerminalEvent) {
  const event = plain(received);
  // With others running beside it, an exit says whose it is.
  const { running } = folderTerminal(folderId);
  const others = running.some((command) => command.termId !== event?.term_id);
  const { piece, ended } = pieceFor(event, others ? running.find((command) => command.termId === event?.term_id)?.command : undefined);
  change(folderId, (terminal) => {
    const shown = piece ? append(terminal, piece) : terminal;
    return ended ? { ...shown, running: shown.running.filter((command) => command.termId !== event.term_id) } : shown;
  });
}

function alreadyHanded(event: TerminalEvent): boolean {
  if (event?.type === 'exit') return terminals().handedExits.has(event.term_id);
  const upTo = terminals().handedUpTo.get(event?.term_id);
  return upTo !== undefined && event.type === 'output' && (event.seq ?? 0) <= upTo;
}

function take(payload: unknown) {
  const event = payload as TerminalEvent;
  if (alreadyHanded(event)) return;
  const folderId = terminals().commandFolders.get(event?.term_id);
  if (folderId !== undefined) return apply(folderId, event);
  const held = terminals();
  if (held.handedOver && held.startsPending === 0) return;
  const { early } = held;
  early.push(event);
  if (early.length > EARLY_LIMIT) early.shift();
}

/** What is held once nothing of this page waits for its id: events of commands that are not the account's. */
function dropOthers() {
  const held = terminals();
  if (held.handedOver && held.startsPending === 0) held.early = [];
}

/** Held events of the command, now that its folder is known, in the order they came. */
function takeHeld(termId: string, folderId: string) {
  const held = terminals().early.filter((event) => event?.term_id === termId);
  terminals().early = terminals().early.filter((event) => event?.term_id !== termId);
  held.filter((event) => !alreadyHanded(event)).forEach((event) => apply(folderId, event));
}

/** The folder's tail with the command's handed output below it: what was left out of it, or its command line, first. */
function withHanded(tail: Tail, handed: HandedCommand): Tail {
  let start = appendPiece(tail, commandPiece(handed.command));
  if (handed.left_out && tail.pieces.length === 0 && !tail.leftOut) start = { ...emptyTail(), leftOut: true, leftOutLines: handed.left_out_lines };
  else if (handed.left_out) start = appendPiece(tail, { stream: 'meta', data: `${leftOutLine({ ...emptyTail(), leftOut: true, leftOutLines: handed.left_out_lines })}\n` });
  return handed.output.reduce((shown, { stream, data }) => {
    if (stream === 'exit') {
      const { piece } = pieceFor({ type: 'exit', term_id: handed.term_id, code: handed.exit?.code ?? null, stopped: handed.exit?.stopped ?? false });
      return piece ? appendPiece(shown, piece) : shown;
    }
    return appendPiece(shown, { stream: stream === 'stderr' ? 'stderr' : 'stdout', data: plainOutput(data ?? '').text });
  }, start);
}

// What ran before this page, in the order it was started: each command shows in its folder's
// terminal, with its Stop while its shell runs.
async function takeOverRunning() {
  let handed: HandedCommand[];
  try {
    handed = await invokeCommand<HandedCommand[]>('terminal_list');
  } catch {
    return;
  }
  terminals().handedOver = true;
  for (const command of handed ?? []) {
    if (terminals().commandFolders.has(command.term_id)) continue;
    terminals().commandFolders.set(command.term_id, command.folder_id);
    terminals().handedUpTo.set(command.term_id, command.seq);
    if (command.exit) terminals().handedExits.add(command.term_id);
    change(command.folder_id, (terminal) => ({
      ...terminal,
      tail: withHanded(terminal.tail, command),
      running: command.exit ? terminal.running : [...terminal.running, { termId: command.term_id, command: command.command }],
    }));
    takeHeld(command.term_id, command.folder_id);
  }
  dropOthers();
}

function listen(): Promise<unknown> {
  // Nobody's terminals are followed before the page knows whose they are.
  if (!servedAccount()) return Promise.resolve();
  const held = terminals();
  held.listening ??= listenEvent('terminal-event', take).then(takeOverRunning);
  return held.listening;
}

/** Follows the account's terminals from now on, so that commands that ran before the page show at once. */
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

/** Runs a command in the folder, beside those already running there, unless one is being started. */
export async function runCommand(folderId: string, command: string): Promise<void> {
  if (!command.trim() || folderTerminal(folderId).starting) return;
  change(folderId, (terminal) => ({ ...append(terminal, commandPiece(command)), starting: true }));
  terminals().startsPending += 1;
  try {
    await listen();
    const id = await invokeCommand<string>('terminal_run', { folderId, command });
    terminals().commandFolders.set(id, folderId);
    change(folderId, (terminal) => ({ ...terminal, running: [...terminal.running, { termId: id, command: command.trim() }], starting: false }));
    takeHeld(id, folderId);
  } catch (failure) {
    change(folderId, (terminal) => ({
      ...append(terminal, { stream: 'stderr', data: `${userMessage(failure, 'Something went wrong')}\n` }),
      starting: false,
    }));
  } finally {
    terminals().startsPending -= 1;
    dropOthers();
  }
}

/** Asks a running command to stop; its exit line shows when it ended. */
export async function stopCommand(termId: string): Promise<void> {
  await invokeCommand('terminal_stop', { termId });
}
