// Which files of the Code editor hold edits not yet saved, in every folder: read from the open files
// the account keeps (a folder's tabs are its draft), so a question before leaving names them all,
// also those of a folder not shown since the page began.
import { keptDrafts } from '../controls/drafts';

type Edited = { path: string; text: string; savedText: string };

/** The draft key of a folder's open files. */
export const openFilesKey = (folderId: string) => `code-files:${folderId}`;

const listeners = new Set<() => void>();

/** Tells whoever watches that a folder's open files changed. */
export function noteUnsaved(): void {
  listeners.forEach((heard) => heard());
}

export const unsavedPaths = (): string[] =>
  keptDrafts<Edited[]>(openFilesKey('')).flatMap((files) =>
    Array.isArray(files) ? files.filter((f) => f.text !== f.savedText).map((f) => f.path) : [],
  );

/** Calls `heard` whenever the unsaved files may have changed, until the returned call. */
export function watchUnsaved(heard: () => void): () => void {
  listeners.add(heard);
  return () => listeners.delete(heard);
}

/** The sentence naming the unsaved files before a way out that would lose them. */
export const unsavedSentence = (paths: string[]): string =>
  paths.length === 1 ? `${paths[0]} has changes that aren’t saved.` : `${paths.length} files have changes that aren’t saved.`;
