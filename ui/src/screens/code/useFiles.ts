// The folder's file tree and the files open in the editor, read and saved through the folder-confined commands.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { useDraft } from '../../controls/drafts';
import type { ToastKind } from '../../controls/toasts';
import { originalOf } from './diffBack';
import { noteUnsaved, openFilesKey } from '../../shared/unsavedEdits';
import type { WorkspaceState } from './session';

export type Row = { name: string; path: string; dir: boolean; size: number };
type FileRecord = { path: string; size: number; binary: boolean; truncated: boolean; text?: string; hash?: string | null };
/** `hash` is the hash of the whole text that was shown, which a save must carry; a tab without one is read-only, and `note` says why. */
export type OpenFile = {
  path: string; text: string; savedText: string; hash: string | null; readOnly: boolean; note: string | null;
  original: string | null; disk: { text: string; hash: string } | null;
};
export type EditorMode = 'edit' | 'diff';

export const isUnsaved = (f: OpenFile) => f.text !== f.savedText;

const READ_LIMIT = 524_288;
const NO_FILES: OpenFile[] = [];

/** What a tab takes from a read: the hash a save must carry, or why it can't be saved. */
type Reading = { text: string; hash: string; note: null } | { text: string; hash: null; note: string };

/**
 * A save replaces the whole file, so it may only come from a whole reading of valid text (the one
 * that has a hash): saving a read that was cut short, or text shown with stand-ins for bytes that
 * aren't UTF-8, would lose what wasn't shown.
 */
function reading(read: FileRecord): Reading {
  const text = read.text ?? '';
  if (read.hash) return { text, hash: read.hash, note: null };
  const note = read.binary
    ? 'This file isn’t text any more, so it can’t be edited here.'
    : read.truncated && read.size > READ_LIMIT
      ? 'This file is too large to edit here: only its first 512 KB are shown.'
      : read.truncated
        ? 'Only part of this file could be read (its disk stopped answering), so it can’t be saved from here. Close it and open it again to edit it.'
        : 'This file isn’t UTF-8 text: it’s shown with stand-ins for some characters, so it can’t be saved from here.';
  return { text, hash: null, note };
}

/** The tab keeps its text but can no longer be saved. */
const locked = (f: OpenFile, note: string): OpenFile => ({ ...f, hash: null, readOnly: true, note, disk: null });

export function useFiles(folderId: string, state: WorkspaceState, toast: (text: string, kind?: ToastKind) => void, showEditor: () => void) {
  const [rows, setRows] = useState<Record<string, Row[]>>({});
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(['']));
  // Open files and their edits are the person's drafts: leaving the folder or the place (a link, a
  // place key) keeps them, as an editor keeps its tabs, until they are closed.
  const [openFiles, setOpenFiles] = useDraft<OpenFile[]>(openFilesKey(folderId), NO_FILES);
  const [active, setActive] = useDraft<string | null>(`code-file-shown:${folderId}`, null);
  const [mode, setMode] = useState<EditorMode>('edit');
  const latest = useRef({ state, openFiles, expanded, active });
  latest.current = { state, openFiles, expanded, active };
  const failed = useCallback((failure: unknown) => toast(userMessage(failure, 'Something went wrong'), 'err'), [toast]);

  const list = useCallback(
    async (path: string) => {
      try {
        const answer = await invokeCommand<Row[]>('fs_tree', { folderId, path });
        setRows((r) => ({ ...r, [path]: Array.isArray(answer) ? answer : [] }));
      } catch {
        // A folder that can't be listed just stays as it was.
      }
    },
    [folderId],
  );
  const refreshTree = useCallback(() => latest.current.expanded.forEach((p) => void list(p)), [list]);
  const toggle = (path: string) => {
    const next = new Set(expanded);
    if (next.has(path)) next.delete(path);
    else {
      next.add(path);
      void list(path);
    }
    setExpanded(next);
  };
  const read = (path: string) => invokeCommand<FileRecord>('fs_read', { folderId, path });

  const open = useCallback(
    async (path: string, showChanges: boolean) => {
      if (!latest.current.openFiles.some((f) => f.path === path)) {
        let answer: FileRecord;
        try {
          answer = await read(path);
        } catch (failure) {
          failed(failure);
          return;
        }
        if (answer.binary) {
          toast(`${path} isn’t a text file`, 'err');
          return;
        }
        const { text, hash, note } = reading(answer);
        const file: OpenFile = {
          path: answer.path ?? path, text, savedText: text, hash, readOnly: note !== null, note,
          original: originalOf(latest.current.state.items, answer.path ?? path, text), disk: null,
        };
        setOpenFiles((files) => (files.some((f) => f.path === file.path) ? files : [...files, file]));
        path = file.path;
      }
      setActive(path);
      showEditor();
      setMode(showChanges ? 'diff' : 'edit');
    },
    // `read` only closes over the folder.
    [folderId, failed, toast, showEditor],
  );

  /**
   * After the agent changed files: open tabs take the new text, or keep the person's edits and note the disk's.
   * A read that isn't whole makes the tab read-only (an unedited one shows what came); a later whole one lets it be edited again.
   */
  const reread = useCallback(
    (paths: string[] | null) => {
      for (const file of latest.current.openFiles) {
        if (paths && !paths.includes(file.path)) continue;
        read(file.path)
          .then((answer) => {
            const now = reading(answer);
            const { text } = now;
            setOpenFiles((files) =>
              files.map((f) => {
                if (f.path !== file.path) return f;
                if (now.note !== null) {
                  if (isUnsaved(f) || answer.binary) return locked(f, now.note);
                  return locked({ ...f, text, savedText: text, original: originalOf(latest.current.state.items, f.path, text) }, now.note);
                }
                const { hash } = now;
                if (text === f.savedText) return f.readOnly || f.hash !== hash || f.disk ? { ...f, hash, readOnly: false, note: null, disk: null } : f;
                const original = originalOf(latest.current.state.items, f.path, text);
                if (!isUnsaved(f)) return { ...f, text, savedText: text, hash, readOnly: false, note: null, original, disk: null };
                return { ...f, readOnly: false, note: null, original, disk: { text, hash } };
              }),
            );
          })
          .catch(() => undefined);
      }
    },
    [folderId],
  );

  useEffect(() => noteUnsaved(), [folderId, openFiles]);
  // Files kept open while the person was away: the agent or another program may have changed them.
  useEffect(() => reread(null), [reread]);

  const update = (path: string, change: (f: OpenFile) => OpenFile) => setOpenFiles((files) => files.map((f) => (f.path === path ? change(f) : f)));

  const save = async (path: string) => {
    const file = latest.current.openFiles.find((f) => f.path === path);
    // Never without the hash of what was shown: that would write over whatever the disk holds.
    if (!file || file.readOnly || !file.hash || !isUnsaved(file)) return;
    try {
      // The native side chooses how the file is written, by what the file is: nothing to ask here.
      const answer = await invokeCommand<FileRecord>('fs_write', { folderId, path, text: file.text, base: file.hash });
      const now = reading(answer);
      update(path, (f) => {
        const saved = { ...f, savedText: file.text, hash: now.hash, disk: null };
        return now.note !== null ? locked(saved, now.note) : saved;
      });
      toast(`Saved ${path}`, 'ok');
    } catch (failure) {
      const sentence = userMessage(failure, 'Something went wrong');
      if (/changed on disk/i.test(sentence)) {
        read(path)
          .then((answer) => {
            const now = reading(answer);
            update(path, (f) => (now.note !== null ? locked(f, now.note) : { ...f, disk: { text: now.text, hash: now.hash } }));
          })
          .catch(failed);
      } else toast(`Couldn’t save: ${sentence}`, 'err');
    }
  };

  // A file with unsaved changes is closed only once the person said so (`asking` holds the question).
  const [asking, setAsking] = useState<string | null>(null);
  const close = (path: string, confirmed = false) => {
    const file = openFiles.find((f) => f.path === path);
    if (file && isUnsaved(file) && !confirmed) return setAsking(path);
    setAsking(null);
    const rest = openFiles.filter((f) => f.path !== path);
    setOpenFiles(rest.length ? rest : NO_FILES);
    if (active === path) setActive(rest.length ? rest[rest.length - 1].path : null);
  };

  return {
    rows, expanded, openFiles, active, mode, list, refreshTree, toggle, open, reread, save, close, asking,
    keepOpen: () => setAsking(null),
    setActive, setMode,
    change: (path: string, text: string) => update(path, (f) => ({ ...f, text })),
    loadDisk: (path: string) => update(path, (f) => (f.disk ? { ...f, text: f.disk.text, savedText: f.disk.text, hash: f.disk.hash, disk: null } : f)),
    keepMine: (path: string) => update(path, (f) => (f.disk ? { ...f, savedText: f.disk.text, hash: f.disk.hash, disk: null } : f)),
  };
}

export type Files = ReturnType<typeof useFiles>;
