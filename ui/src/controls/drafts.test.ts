import { createElement, type ReactNode } from 'react';
import { renderToString } from 'react-dom/server';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { joinStarter } from './drafts';

// The page's local storage, which outlives the page (a reload, the next start).
const disk = new Map<string, string>();
vi.stubGlobal('localStorage', {
  get length() {
    return disk.size;
  },
  key: (i: number) => [...disk.keys()][i] ?? null,
  getItem: (k: string) => disk.get(k) ?? null,
  setItem: (k: string, v: string) => void disk.set(k, v),
  removeItem: (k: string) => void disk.delete(k),
});

type Page = { store: typeof import('./accountStore'); drafts: typeof import('./drafts') };

/** A fresh page (the modules loaded anew, as a reload does) serving `account` ('' for nobody). */
async function freshPage(account: string): Promise<Page> {
  vi.resetModules();
  const page = { store: await import('./accountStore'), drafts: await import('./drafts') };
  expect(page.store.serves(account)).toBe(true);
  return page;
}

/** What a field of the page shows, handed `start` (a starter or a suggested question) when given. */
function shown({ drafts, store }: Page, key: string, start?: string): string {
  const Field = (): ReactNode => createElement('output', null, drafts.useDraft(key, '', start)[0]);
  const html = renderToString(createElement(Field));
  store.writeHeldNow();
  return html.replace(/<\/?output>/g, '').replace(/&#x27;/g, "'");
}

const ADA = 'https://vorn.example u1';
const BOB = 'https://vorn.example u2';

beforeEach(() => disk.clear());

describe('a starter joins what was written', () => {
  it.each([
    ['', 'Take this on for me: ', 'Take this on for me: '],
    ['  \n', 'Reply to Ines: ', 'Reply to Ines: '],
    ['Book the venue', 'Take this on for me: ', 'Book the venue\n\nTake this on for me: '],
    ['Book the venue \n', 'Take this on for me: ', 'Book the venue\n\nTake this on for me: '],
    // Handed again (a second render of the same field): not repeated.
    ['Book the venue\n\nTake this on for me: ', 'Take this on for me: ', 'Book the venue\n\nTake this on for me: '],
  ])('%j + %j', (written, starter, joined) => expect(joinStarter(written, starter)).toBe(joined));
});

describe('drafts belong to the account that wrote them', () => {
  it('one account’s text shows on its own later pages only, and joins a starter handed later', async () => {
    expect(shown(await freshPage(ADA), 'chat:ag_1:', 'Tell HR I am leaving in March')).toBe('Tell HR I am leaving in March');
    // Another person following the same assistant, and nobody signed in, see nothing of it.
    expect(shown(await freshPage(BOB), 'chat:ag_1:')).toBe('');
    expect(shown(await freshPage(''), 'chat:ag_1:')).toBe('');
    // The same person again (after the service ended the session, or the next start) finds it.
    expect(shown(await freshPage(ADA), 'chat:ag_1:')).toBe('Tell HR I am leaving in March');
    expect(shown(await freshPage(ADA), 'chat:ag_1:', 'Take this on for me: ')).toBe('Tell HR I am leaving in March\n\nTake this on for me: ');
  });

  it('nothing is kept while nobody is signed in, and leaving on purpose forgets only that account’s text', async () => {
    const nobody = await freshPage('');
    expect(shown(nobody, 'today-ask:ag_1', 'salary of Ines')).toBe('salary of Ines');
    expect(shown(nobody, 'today-ask:ag_1')).toBe('');
    for (const account of ['demo u1', ADA, BOB]) shown(await freshPage(account), 'today-ask:ag_1', `salary of Ines, for ${account}`);
    (await freshPage(ADA)).store.forgetServedAccount();
    const after: string[] = [];
    for (const account of ['demo u1', ADA, BOB]) after.push(shown(await freshPage(account), 'today-ask:ag_1'));
    expect(after).toEqual(['salary of Ines, for demo u1', '', `salary of Ines, for ${BOB}`]);
  });

  it('a new demo visit forgets what earlier visits kept, and no account’s', async () => {
    for (const account of ['demo u_demo', ADA]) shown(await freshPage(account), 'today-ask:ag_1', `salary of Ines, for ${account}`);
    (await freshPage('')).store.forgetDemoVisits();
    expect(shown(await freshPage('demo u_demo'), 'today-ask:ag_1')).toBe('');
    expect(shown(await freshPage(ADA), 'today-ask:ag_1')).toBe(`salary of Ines, for ${ADA}`);
  });

  it('picked files stay with the page that holds them', async () => {
    const page = await freshPage(ADA);
    page.store.writeHeld('draft:chat:ag_1::files', [{ name: 'bid.pdf' }], true);
    page.store.writeHeldNow();
    expect(page.store.readHeld('draft:chat:ag_1::files')).toEqual([{ name: 'bid.pdf' }]);
    expect([...disk.keys()]).toEqual([]);
    expect((await freshPage(ADA)).store.readHeld('draft:chat:ag_1::files')).toBeUndefined();
  });
});

describe('a page serves one account', () => {
  it.each([
    ['another person', ADA, BOB],
    ['the same person at another server', ADA, 'https://other.example u1'],
    ['the demo after an account', ADA, 'demo u1'],
    ['nobody after an account', ADA, ''],
  ])('%s needs a fresh page', async (_, first, next) => {
    const { store } = await freshPage(first);
    expect(store.serves(first)).toBe(true);
    expect(store.serves(next)).toBe(false);
    expect(store.servedAccount()).toBe(first);
  });

  it('no account’s keys can be read as another’s, whatever their names', async () => {
    // "a" with the name "b|c" and "a|b" with the name "c" would meet under a plain separator.
    const names: Array<[string, string]> = [['a', 'b|c'], ['a|b', 'c'], ['a.b', 'c'], ['a', 'b.c']];
    for (const [account, name] of names) {
      const { store } = await freshPage(account);
      store.writeHeld(name, account);
      store.writeHeldNow();
    }
    for (const [account, name] of names) expect((await freshPage(account)).store.readHeld(name), `${account} / ${name}`).toBe(account);
    (await freshPage('a')).store.forgetServedAccount();
    expect(names.map(([account, name]) => disk.has(`vorn.held.${encodeURIComponent(account)}|${name}`))).toEqual([false, true, true, false]);
  });
});

describe('the store under orders of pages nobody listed', () => {
  // A small random source with a seed, so a failing order can be run again.
  const randomFrom = (seed: number) => () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
    return seed / 2 ** 31;
  };
  const ACCOUNTS = [ADA, BOB, 'https://other.example u1', 'demo u_demo', 'a|b', 'a'];
  const NAMES = ['draft:chat:ag_1:', 'docdraft:doc_plan', 'draft:code-files:fld_1', 'b|c'];

  it.each(Array.from({ length: 12 }, (_, i) => 1_000 + i))('seed %i: every page reads what its own account last kept, and nothing else', async (seed) => {
    const random = randomFrom(seed);
    const pick = <T,>(list: T[]) => list[Math.floor(random() * list.length)];
    // What each account should read: the model the store is held to.
    const model = new Map<string, string | undefined>();
    let page = await freshPage(pick(ACCOUNTS));
    for (let step = 0; step < 60; step += 1) {
      const account = page.store.servedAccount();
      const name = pick(NAMES);
      const roll = random();
      if (roll < 0.25) {
        // Any way a session ends or changes hands: the next page serves whoever comes.
        const next = pick([...ACCOUNTS, '']);
        if (account && next !== account) expect(page.store.serves(next), `${account} → ${next}`).toBe(false);
        page.store.writeHeldNow();
        page = await freshPage(next);
      } else if (roll < 0.35) {
        page.store.forgetServedAccount();
        for (const n of NAMES) model.delete(`${account}\n${n}`);
      } else if (roll < 0.7) {
        const value = random() < 0.2 ? undefined : `${account} wrote ${step}`;
        page.store.writeHeld(name, value);
        if (account) model.set(`${account}\n${name}`, value);
      } else {
        expect(page.store.readHeld(name), `step ${step}: ${account} reads ${name}`).toBe(account ? model.get(`${account}\n${name}`) : undefined);
      }
    }
  });
});
