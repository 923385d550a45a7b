import { useCallback, useEffect, useRef, useState } from 'react';
import { heldNames, readHeld, readHeldFiles, servedAccount, writeHeld, writeHeldFiles } from './accountStore';

// What the person typed in a field outside a dialog, by place and item. Leaving the place (a place key,
// a link from another program, a notification, a second launch) unmounts the field; coming back shows
// the text as it was left, as chat programs keep a draft per conversation. A dialog keeps its own text
// by holding such a link back until it closes (controls/Modal).
//
// Drafts are kept in the account's store: whoever signs in next never sees another's text, and the
// same person finds theirs after the service ended the session, the page's process died or the next
// start. With nobody signed in, nothing is kept.

type SetDraft<T> = (next: T | ((was: T) => T)) => void;
type Kept = { inPageOnly?: boolean };

const nameOf = (key: string) => `draft:${key}`;

function keptOr<T>(key: string, empty: T): T {
  const kept = readHeld<T>(nameOf(key));
  return kept === undefined ? empty : kept;
}

function keep<T>(key: string, value: T, empty: T, { inPageOnly = false }: Kept): void {
  writeHeld(nameOf(key), value === empty ? undefined : value, inPageOnly);
}

/**
 * A starter text handed to a field ("Take this on for me: ") joins what the person already wrote,
 * on a paragraph of its own, so nothing typed is lost; handed again, it is not repeated.
 */
export function joinStarter(written: string, starter: string): string {
  if (!written.trim()) return starter;
  if (written.endsWith(starter)) return written;
  return `${written.trimEnd()}\n\n${starter}`;
}

/**
 * State for a field's draft under `key` (name the place and the item: `chat:<agent>:<conversation>`),
 * kept for the signed-in account. It starts from the kept draft, else `empty`; `start`, when given, is
 * text handed to the field on purpose (a suggested question, a starter): a string joins the kept
 * draft, anything else replaces it. Back at `empty` (sent, saved, cancelled) the draft is dropped.
 * `inPageOnly` for values that can't be written to disk (picked files): they end with the page.
 */
export function useDraft<T>(key: string, empty: T, start?: T, kept: Kept = {}): [T, SetDraft<T>] {
  // The page takes its account once it knows who is signed in: the field then shows that account's draft.
  const at = `${servedAccount()}\n${key}`;
  const initial = () => {
    if (start !== undefined && start !== empty) {
      const was = keptOr(key, empty);
      const joined = typeof was === 'string' && typeof start === 'string' ? (joinStarter(was, start) as T) : start;
      keep(key, joined, empty, kept);
      return joined;
    }
    return keptOr(key, empty);
  };
  const [shown, setShown] = useState(() => ({ at, value: initial() }));
  // The same field may be shown for another item without remounting: show that draft.
  let current = shown;
  if (shown.at !== at) {
    current = { at, value: keptOr(key, empty) };
    setShown(current);
  }
  const latest = useRef({ key, empty, at, kept, value: current.value });
  latest.current = { key, empty, at, kept, value: current.value };
  const set = useCallback<SetDraft<T>>((next) => {
    const now = latest.current;
    const was = servedAccount() ? keptOr(now.key, now.empty) : now.value;
    const value = typeof next === 'function' ? (next as (was: T) => T)(was) : next;
    // Kept at once, not in an effect: the field may be unmounted before the next render.
    keep(now.key, value, now.empty, now.kept);
    now.value = value;
    setShown({ at: now.at, value });
  }, []);
  return [current.value, set];
}

/**
 * The picked files of a draft under `key`, kept for the signed-in account by the same rule as the
 * text: they can't be written as text, so the store keeps them apart, and a new page shows them once
 * read back (unless files were picked meanwhile). `empty` is the field's own empty list.
 */
export function useFilesDraft(key: string, empty: File[]): [File[], SetDraft<File[]>] {
  const [files, setFiles] = useDraft<File[]>(key, empty, undefined, { inPageOnly: true });
  const shown = useRef(files);
  shown.current = files;
  useEffect(() => {
    if (shown.current.length) return;
    let gone = false;
    void readHeldFiles(nameOf(key)).then((kept) => {
      if (!gone && kept?.length && !shown.current.length) setFiles(kept);
    });
    return () => {
      gone = true;
    };
  }, [key, setFiles]);
  const set = useCallback<SetDraft<File[]>>(
    (next) =>
      setFiles((was) => {
        const value = typeof next === 'function' ? next(was) : next;
        void writeHeldFiles(nameOf(key), value);
        return value;
      }),
    [key, setFiles],
  );
  return [files, set];
}

/** Every draft the signed-in account keeps under a key beginning with `prefix`, shown or not. */
export const keptDrafts = <T>(prefix: string): T[] =>
  heldNames(nameOf(prefix))
    .map((name) => readHeld<T>(name))
    .filter((value): value is T => value !== undefined);
