// The folder's file tree and the files open in the editor, read and saved through the folder-confined commands.
import { useCallback, useRef, useState } from 'react';
import { invokeCommand } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import type { ToastKind } from '../../controls/toasts';
import { originalOf } from './diffBack';
import type { WorkspaceState } from './session';

export type Row = { name: string; path: string; dir: boolean; size: number };
type FileRecord = { path: string; size: number; binary: boolean; truncated: boolean; text?: string; hash?: string | null };
export type OpenFile = {
  path: string; text: string; savedText: string; hash: string | null; readOnly: boolean;
  original: string | null; disk: { text: string; hash: string | null } | null;
};
export type EditorMode = 'edit' | 'diff';

export const isUnsaved = (f: OpenFile) => f.text !== f.savedText;

export function useFiles(folderId: string, state: WorkspaceState, toast: (text: string, kind?: ToastKind) => void, showEditor: () => void) {
  const [rows, setRows] = useState<Record<string, Row[]>>({});
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(['']));
  const [openFiles, setOpenFiles] = useState<OpenFile[]>([]);
  const [active, setActive] = useState<string | null>(null);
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
        const text = answer.text ?? '';
        const file: OpenFile = {
          path: answer.path ?? path, text, savedText: text, hash: answer.hash ?? null, readOnly: answer.truncated || !answer.hash,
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

  /** After the agent changed files: open tabs take the new text, or keep the person's edits and note the disk's. */
  const reread = useCallback(
    (paths: string[] | null) => {
      for (const file of latest.current.openFiles) {
        if (paths && !paths.includes(file.path)) continue;
        read(file.path)
          .then((answer) => {
            const text = answer.text ?? '';
            setOpenFiles((files) =>
              files.map((f) => {
                if (f.path !== file.path || text === f.savedText) return f;
                const original = originalOf(latest.current.state.items, f.path, text);
                if (!isUnsaved(f)) return { ...f, text, savedText: text, hash: answer.hash ?? null, original, disk: null };
                return { ...f, original, disk: { text, hash: answer.hash ?? null } };
              }),
            );
          })
          .catch(() => undefined);
      }
    },
    [folderId],
  );

  const update = (path: string, change: (f: OpenFile) => OpenFile) => setOpenFiles((files) => files.map((f) => (f.path === path ? change(f) : f)));

  const save = async (path: string) => {
    const file = latest.current.openFiles.find((f) => f.path === path);
    if (!file || file.readOnly || !isUnsaved(file)) return;
    try {
      const answer = await invokeCommand<FileRecord>('fs_write', { folderId, path, text: file.text, base: file.hash });
      update(path, (f) => ({ ...f, savedText: file.text, hash: answer?.hash ?? null, disk: null }));
      toast(`Saved ${path}`, 'ok');
    } catch (failure) {
      const sentence = userMessage(failure, 'Something went wrong');
      if (/changed on disk/i.test(sentence)) {
        read(path)
          .then((now) => update(path, (f) => ({ ...f, disk: { text: now.text ?? '', hash: now.hash ?? null } })))
          .catch(failed);
      } else toast(`Couldn’t save: ${sentence}`, 'err');
    }
  };

  const close = (path: string) => {
    const file = openFiles.find((f) => f.path === path);
    if (file && isUnsaved(file) && !window.confirm(`${path} has changes that aren’t saved. Close it anyway?`)) return;
    const rest = openFiles.filter((f) => f.path !== path);
    setOpenFiles(rest);
    if (active === path) setActive(rest.length ? rest[rest.length - 1].path : null);
  };

  return {
    rows, expanded, openFiles, active, mode, list, refreshTree, toggle, open, reread, save, close,
    setActive, setMode,
    change: (path: string, text: string) => update(path, (f) => ({ ...f, text })),
    loadDisk: (path: string) => update(path, (f) => (f.disk ? { ...f, text: f.disk.text, savedText: f.disk.text, hash: f.disk.hash, disk: null } : f)),
    keepMine: (path: string) => update(path, (f) => (f.disk ? { ...f, savedText: f.disk.text, hash: f.disk.hash, disk: null } : f)),
  };
}

export type Files = ReturnType<typeof useFiles>;
