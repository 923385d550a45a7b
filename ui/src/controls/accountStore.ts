// The one store of what the interface holds for a person: what they typed, ran or were shown.
//
// A page serves one account (the person at one service, or the demo visit) from the moment it
// knows who is signed in: when the account ends or changes, by whatever way, the page begins
// afresh (a real reload), so no module, cache or timer of the last account lives on. What is
// carried over lives here, under keys that name the account, on disk (the page's local storage),
// so the same person finds it again after the service ended the session, after the page's process
// died or the next start, and nobody else ever reads it. Only a way out the person chose (Sign
// out, Leave the demo) forgets an account's things.
//
// Picked files can't go to local storage: they are kept in the page's IndexedDB under the same keys
// and the same rule. What only this page needs (a terminal's live output, a coding session being
// followed) is held in the page under the same account and ends with it.

import { invokeQuietly } from '../bridge/channel';

const PREFIX = 'vorn.held.';
// Written a little after a change, so typing writes once per pause rather than once per key.
const WRITE_DELAY_MS = 120;

// Accounts of the demo begin so (see session's accountOf): one visit at a time.
export const DEMO_PREFIX = 'demo ';

let served = '';
const values = new Map<string, unknown>();
const unwritten = new Set<string>();
const pageOnly = new Map<string, unknown>();
let writeTimer: ReturnType<typeof setTimeout> | null = null;

// encodeURIComponent never writes "|", so no account's keys can be taken for another's.
const accountPrefix = (account: string) => `${PREFIX}${encodeURIComponent(account)}|`;
const keyOf = (name: string) => accountPrefix(served) + name;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The account this page serves: '' until someone is signed in. */
export const servedAccount = (): string => served;

/**
 * Whether this page may show `account`. A page that served nobody yet takes the first account it
 * is shown, and tells the native side, which from then on hands it what it keeps for that account
 * (a terminal's output, a coding session) and nothing of anyone else's; one that served another
 * account (or showed someone who then left) may not: the caller begins a fresh page instead.
 */
export function serves(account: string): boolean {
  if (!account) return !served;
  if (!served) {
    served = account;
    // Sent before any call of this page that asks for what is kept, so each of those is answered
    // for this account.
    invokeQuietly('page_account', { account });
  }
  return served === account;
}

/** Writes what is not on disk yet. */
export function writeHeldNow(): void {
  if (writeTimer !== null) clearTimeout(writeTimer);
  writeTimer = null;
  const disk = storage();
  for (const name of unwritten) {
    const value = values.get(name);
    try {
      if (value === undefined) disk?.removeItem(keyOf(name));
      else disk?.setItem(keyOf(name), JSON.stringify(value));
    } catch {
      // A full or refused storage keeps the value in this page only.
    }
  }
  unwritten.clear();
}

if (typeof window !== 'undefined') window.addEventListener('pagehide', writeHeldNow);

/** Begins a fresh page for whoever is signed in now, with what is held written first. */
export function beginFreshPage(): void {
  writeHeldNow();
  window.location.reload();
}

/** The value kept under `name` for the served account, or undefined (always so while nobody is). */
export function readHeld<T>(name: string): T | undefined {
  if (!served) return undefined;
  if (pageOnly.has(name)) return pageOnly.get(name) as T;
  if (!values.has(name)) {
    let value: unknown;
    try {
      const text = storage()?.getItem(keyOf(name));
      value = text == null ? undefined : JSON.parse(text);
    } catch {
      value = undefined;
    }
    values.set(name, value);
  }
  return values.get(name) as T | undefined;
}

/**
 * Keeps `value` under `name` for the served account (undefined drops it); `inPageOnly` for values
 * that can't be written to disk. Nothing is kept while nobody is signed in.
 */
export function writeHeld(name: string, value: unknown, inPageOnly = false): void {
  if (!served) return;
  if (inPageOnly) {
    if (value === undefined) pageOnly.delete(name);
    else pageOnly.set(name, value);
    return;
  }
  values.set(name, value);
  unwritten.add(name);
  writeTimer ??= setTimeout(writeHeldNow, WRITE_DELAY_MS);
}

/** The names of the served account's kept values that begin with `prefix`. */
export function heldNames(prefix: string): string[] {
  if (!served) return [];
  const names = new Set<string>();
  const disk = storage();
  const mine = accountPrefix(served);
  for (let i = 0; disk && i < disk.length; i += 1) {
    const key = disk.key(i);
    if (key?.startsWith(mine + prefix)) names.add(key.slice(mine.length));
  }
  for (const [name, value] of values) {
    if (!name.startsWith(prefix)) continue;
    if (value === undefined) names.delete(name);
    else names.add(name);
  }
  for (const name of pageOnly.keys()) if (name.startsWith(prefix)) names.add(name);
  return [...names];
}

/**
 * What this page holds for the served account under `name` (made by `make` on first use): for
 * live state that need not outlive the page, so that it stands in one place with the rest.
 */
export function pageHeld<T>(name: string, make: () => T): T {
  const key = `page:${served}\n${name}`;
  if (!pageOnly.has(key)) pageOnly.set(key, make());
  return pageOnly.get(key) as T;
}

const FILES_DB = 'vorn.held.files';
const FILES = 'files';

// One database of picked files by key; null where the page has none (a test page, a refusal).
function filesDb(): Promise<IDBDatabase | null> {
  return new Promise((resolve) => {
    try {
      if (typeof indexedDB === 'undefined') return resolve(null);
      const opening = indexedDB.open(FILES_DB, 1);
      opening.onupgradeneeded = () => opening.result.createObjectStore(FILES);
      opening.onsuccess = () => resolve(opening.result);
      opening.onerror = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
}

// Runs one request on the files store and answers its result, or undefined when it failed.
async function onFiles<T>(mode: IDBTransactionMode, ask: (files: IDBObjectStore) => IDBRequest<T> | void): Promise<T | undefined> {
  const db = await filesDb();
  if (!db) return undefined;
  return new Promise((resolve) => {
    try {
      const transaction = db.transaction(FILES, mode);
      const request = ask(transaction.objectStore(FILES));
      transaction.oncomplete = () => {
        db.close();
        resolve(request ? request.result : undefined);
      };
      transaction.onerror = transaction.onabort = () => {
        db.close();
        resolve(undefined);
      };
    } catch {
      db.close();
      resolve(undefined);
    }
  });
}

/** The picked files kept under `name` for the served account (none while nobody is served). */
export async function readHeldFiles(name: string): Promise<File[] | undefined> {
  if (!served) return undefined;
  const kept = await onFiles('readonly', (files) => files.get(keyOf(name)) as IDBRequest<File[] | undefined>);
  return Array.isArray(kept) ? kept : undefined;
}

/** Keeps picked files under `name` for the served account; none or an empty list drops them. */
export function writeHeldFiles(name: string, given: File[] | undefined): Promise<unknown> {
  if (!served) return Promise.resolve();
  const key = keyOf(name);
  return onFiles('readwrite', (files) => {
    if (given?.length) files.put(given, key);
    else files.delete(key);
  });
}

async function forgetKeysFrom(prefix: string): Promise<void> {
  const disk = storage();
  const keys: string[] = [];
  for (let i = 0; disk && i < disk.length; i += 1) {
    const key = disk.key(i);
    if (key?.startsWith(prefix)) keys.push(key);
  }
  keys.forEach((key) => disk?.removeItem(key));
  await onFiles('readwrite', (files) => files.delete(IDBKeyRange.bound(prefix, `${prefix}\uffff`)));
}

/** Forgets everything kept for the served account, on disk and in the page: the person chose to leave. */
export async function forgetServedAccount(): Promise<void> {
  if (!served) return;
  values.clear();
  unwritten.clear();
  pageOnly.clear();
  await forgetKeysFrom(accountPrefix(served));
}

/** Forgets what earlier visits of the demo kept: a new visit starts from nothing. */
export function forgetDemoVisits(): Promise<void> {
  return forgetKeysFrom(`${PREFIX}${encodeURIComponent(DEMO_PREFIX)}`);
}
