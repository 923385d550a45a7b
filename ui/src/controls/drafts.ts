import { useCallback, useRef, useState } from 'react';

// What the person typed in a field outside a dialog, by place and item. Leaving the place (a place key,
// a link from another program, a notification, a second launch) unmounts the field; coming back shows
// the text as it was left, as chat programs keep a draft per conversation. A dialog keeps its own text
// by holding such a link back until it closes (controls/Modal).
const kept = new Map<string, unknown>();

type SetDraft<T> = (next: T | ((was: T) => T)) => void;

/**
 * State for a field's draft under `key` (name the place and the item: `chat:<agent>:<conversation>`).
 * It starts from the kept draft, else `empty`; `start`, when given, replaces the kept one (text handed
 * to the field on purpose, such as a suggested question). Back at `empty` (sent, saved, cancelled) the
 * draft is dropped.
 */
export function useDraft<T>(key: string, empty: T, start?: T): [T, SetDraft<T>] {
  const initial = () => {
    if (start !== undefined && start !== empty) kept.set(key, start);
    return kept.has(key) ? (kept.get(key) as T) : empty;
  };
  const [shown, setShown] = useState(() => ({ key, value: initial() }));
  // The same field may be shown for another item without remounting: show that item's draft.
  let current = shown;
  if (shown.key !== key) {
    current = { key, value: kept.has(key) ? (kept.get(key) as T) : empty };
    setShown(current);
  }
  const latest = useRef({ key, empty });
  latest.current = { key, empty };
  const set = useCallback<SetDraft<T>>((next) => {
    const { key: at, empty: none } = latest.current;
    const was = kept.has(at) ? (kept.get(at) as T) : none;
    const value = typeof next === 'function' ? (next as (was: T) => T)(was) : next;
    // Kept at once, not in an effect: the field may be unmounted before the next render.
    if (value === none) kept.delete(at);
    else kept.set(at, value);
    setShown({ key: at, value });
  }, []);
  return [current.value, set];
}

/** Forgets every draft: nothing typed under one account shows under the next. */
export function forgetDrafts(): void {
  kept.clear();
}
