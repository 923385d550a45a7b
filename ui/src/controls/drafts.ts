import { createContext, useCallback, useContext, useRef, useState } from 'react';

// What the person typed in a field outside a dialog, by place and item. Leaving the place (a place key,
// a link from another program, a notification, a second launch) unmounts the field; coming back shows
// the text as it was left, as chat programs keep a draft per conversation. A dialog keeps its own text
// by holding such a link back until it closes (controls/Modal).
//
// Drafts belong to the account that typed them: each account has its own, so whoever signs in next
// never sees another's text, and the same person signing in again after the service ended the
// session finds theirs. With nobody signed in, nothing is kept.
const kept = new Map<string, Map<string, unknown>>();

const DraftAccount = createContext('');
/** Names the signed-in account whose drafts the fields below show and keep ('' for nobody). */
export const DraftAccountProvider = DraftAccount.Provider;

type SetDraft<T> = (next: T | ((was: T) => T)) => void;

function draftsOf(account: string): Map<string, unknown> | undefined {
  if (!account) return undefined;
  let drafts = kept.get(account);
  if (!drafts) kept.set(account, (drafts = new Map()));
  return drafts;
}

function keptOr<T>(account: string, key: string, empty: T): T {
  const drafts = draftsOf(account);
  return drafts?.has(key) ? (drafts.get(key) as T) : empty;
}

function keep<T>(account: string, key: string, value: T, empty: T): void {
  const drafts = draftsOf(account);
  if (value === empty) drafts?.delete(key);
  else drafts?.set(key, value);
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

/** State for a field's draft under `key` of `account`: {@link useDraft} for a component above the account's fields. */
export function useAccountDraft<T>(account: string, key: string, empty: T, start?: T): [T, SetDraft<T>] {
  const at = `${account}\n${key}`;
  const initial = () => {
    if (start !== undefined && start !== empty) {
      const was = keptOr(account, key, empty);
      const joined = typeof was === 'string' && typeof start === 'string' ? (joinStarter(was, start) as T) : start;
      keep(account, key, joined, empty);
      return joined;
    }
    return keptOr(account, key, empty);
  };
  const [shown, setShown] = useState(() => ({ at, value: initial() }));
  // The same field may be shown for another item or account without remounting: show that draft.
  let current = shown;
  if (shown.at !== at) {
    current = { at, value: keptOr(account, key, empty) };
    setShown(current);
  }
  const latest = useRef({ account, key, empty, at, value: current.value });
  latest.current = { account, key, empty, at, value: current.value };
  const set = useCallback<SetDraft<T>>((next) => {
    const now = latest.current;
    const was = now.account ? keptOr(now.account, now.key, now.empty) : now.value;
    const value = typeof next === 'function' ? (next as (was: T) => T)(was) : next;
    // Kept at once, not in an effect: the field may be unmounted before the next render.
    keep(now.account, now.key, value, now.empty);
    now.value = value;
    setShown({ at: now.at, value });
  }, []);
  return [current.value, set];
}

/**
 * State for a field's draft under `key` (name the place and the item: `chat:<agent>:<conversation>`),
 * kept for the signed-in account. It starts from the kept draft, else `empty`; `start`, when given, is
 * text handed to the field on purpose (a suggested question, a starter): a string joins the kept
 * draft, anything else replaces it. Back at `empty` (sent, saved, cancelled) the draft is dropped.
 */
export function useDraft<T>(key: string, empty: T, start?: T): [T, SetDraft<T>] {
  return useAccountDraft(useContext(DraftAccount), key, empty, start);
}

/** Forgets every account's drafts: after a sign-out nothing typed before shows for anyone. */
export function forgetDrafts(): void {
  kept.clear();
}
