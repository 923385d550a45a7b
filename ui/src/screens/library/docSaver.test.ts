import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DocSaver, QUIET_MS, RETRY_MS, type SaveAnswer, type StoredDoc } from './docSaver';

type Put = { content: unknown; title: string; base: number; settle: (answer: SaveAnswer | { fail: unknown }) => void };

/** A saver over a fake editor and a fake service whose answers the test gives by hand. */
function rig(base = 3) {
  const puts: Put[] = [];
  const loaded: StoredDoc[] = [];
  const drafts: unknown[] = [];
  const editor = { content: { type: 'doc', n: 0 } as unknown, title: 'Plan' };
  let draftRemoved = 0;
  const saver = new DocSaver(base, {
    content: () => editor.content,
    title: () => editor.title,
    put: (content, title, b) =>
      new Promise((resolve, reject) =>
        puts.push({ content, title, base: b, settle: (a) => ('fail' in a ? reject(a.fail) : resolve(a)) })),
    fetchLatest: async () => ({ version: 99, title: 'fetched' }),
    storeDraft: (d) => drafts.push(d),
    removeDraft: () => { draftRemoved++; },
    saved: () => undefined,
    load: (doc) => loaded.push(doc),
    changed: () => undefined,
    now: () => 1_000,
  });
  const type = (n: number) => {
    editor.content = { type: 'doc', n };
    saver.edited();
  };
  return { saver, puts, loaded, drafts, editor, type, removed: () => draftRemoved };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('saving a document', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('makes one save for quick edits, with the latest text, and keeps a draft until it succeeds', async () => {
    const { saver, puts, type, drafts, removed } = rig();
    type(1);
    await vi.advanceTimersByTimeAsync(QUIET_MS - 100);
    type(2);
    expect(saver.state).toBe('unsaved');
    await vi.advanceTimersByTimeAsync(QUIET_MS - 1);
    expect(puts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(puts).toHaveLength(1);
    expect(puts[0]).toMatchObject({ content: { n: 2 }, title: 'Plan', base: 3 });
    expect(saver.state).toBe('saving');
    expect(drafts).toEqual([{ content: { type: 'doc', n: 2 }, title: 'Plan', base: 3, at: 1_000 }]);
    puts[0].settle({ version: 4 });
    await flush();
    expect([saver.state, saver.base, removed()]).toEqual(['saved', 4, 1]);
  });

  it('edits during a save wait for it, then save on the new base', async () => {
    const { saver, puts, type } = rig();
    type(1);
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    type(2);
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    expect(puts).toHaveLength(1);
    puts[0].settle({ version: 4 });
    await flush();
    expect(saver.state).toBe('saving');
    expect(puts[1]).toMatchObject({ content: { n: 2 }, base: 4 });
    puts[1].settle({ version: 5 });
    await flush();
    expect(saver.state).toBe('saved');
  });

  it('callers waiting on one save start only one more', async () => {
    const { saver, puts, type } = rig();
    type(1);
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    type(2);
    const settling = saver.settle();
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    puts[0].settle({ version: 4 });
    await flush();
    expect(puts.map((p) => p.base)).toEqual([3, 4]);
    puts[1].settle({ version: 5 });
    expect(await settling).toBeNull();
    expect(puts).toHaveLength(2);
  });

  it('retries a failed save every 10 seconds while it fails', async () => {
    const { saver, puts, type } = rig();
    type(1);
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    puts[0].settle({ fail: { status: 503 } });
    await flush();
    expect(saver.state).toBe('failed');
    await vi.advanceTimersByTimeAsync(RETRY_MS - 1);
    expect(puts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(puts).toHaveLength(2);
    puts[1].settle({ version: 4 });
    await flush();
    expect(saver.state).toBe('saved');
  });

  it('a 409 opens a conflict with the newer document from the failure, else fetched', async () => {
    for (const [data, expected] of [[{ current: { version: 7, title: 'theirs' } }, 7], [{}, 99]] as const) {
      const { saver, puts, type } = rig();
      type(1);
      await vi.advanceTimersByTimeAsync(QUIET_MS);
      puts[0].settle({ fail: { status: 409, data } });
      await flush();
      expect(saver.state).toBe('conflict');
      expect(saver.conflict?.version).toBe(expected);
      // Nothing is saved while the conflict is open, whatever is typed.
      type(2);
      await vi.advanceTimersByTimeAsync(RETRY_MS);
      expect(puts).toHaveLength(1);
    }
  });

  it('"Keep mine" saves the text on screen over the newer version', async () => {
    const { saver, puts, type } = rig();
    type(1);
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    puts[0].settle({ fail: { status: 409, data: { current: { version: 8 } } } });
    await flush();
    const kept = saver.keepMine();
    await flush();
    expect(puts[1]).toMatchObject({ content: { n: 1 }, base: 8 });
    puts[1].settle({ version: 9 });
    await kept;
    expect([saver.state, saver.base, saver.conflict]).toEqual(['saved', 9, null]);
  });

  it('"Use their version" loads theirs and drops the draft', async () => {
    const { saver, puts, type, loaded, removed } = rig();
    type(1);
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    puts[0].settle({ fail: { status: 409, data: { current: { version: 8, title: 'theirs' } } } });
    await flush();
    type(2);
    saver.useTheirs();
    expect(loaded).toEqual([{ version: 8, title: 'theirs' }]);
    expect([saver.state, saver.base, removed()]).toEqual(['saved', 8, 1]);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(puts).toHaveLength(1);
  });

  it('applies refetches: ignored during a save or when not newer, a conflict over unsaved work, else loaded', async () => {
    const { saver, puts, type, loaded } = rig();
    saver.apply({ version: 3 });
    saver.apply({ version: 'x' });
    expect(loaded).toHaveLength(0);
    type(1);
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    saver.apply({ version: 6 });
    expect([saver.state, loaded.length]).toEqual(['saving', 0]);
    puts[0].settle({ version: 4 });
    await flush();
    saver.apply({ version: 5, title: 'newer' });
    expect(loaded).toEqual([{ version: 5, title: 'newer' }]);
    expect(saver.base).toBe(5);
    type(2);
    saver.apply({ version: 6 });
    expect(saver.state).toBe('conflict');
    expect(loaded).toHaveLength(1);
  });

  it('settling saves pending work first and refuses while a conflict is open or the save fails', async () => {
    const { saver, puts, type } = rig();
    type(1);
    const settled = saver.settle();
    await flush();
    expect(puts).toHaveLength(1);
    puts[0].settle({ version: 4 });
    expect(await settled).toBeNull();

    type(2);
    const refused = saver.settle();
    await flush();
    puts[1].settle({ fail: { status: 500 } });
    expect(await refused).toBe('Your changes aren’t saved yet. Try again in a moment.');

    await vi.advanceTimersByTimeAsync(RETRY_MS);
    puts[2].settle({ fail: { status: 409, data: { current: { version: 9 } } } });
    await flush();
    expect(await saver.settle()).toBe('Choose which version to keep first.');
  });

  it('leaving saves once when a save was waiting, and tells whether everything got saved', async () => {
    const { saver, puts, type } = rig();
    type(1);
    const left = saver.leave();
    await flush();
    puts[0].settle({ fail: { status: 500 } });
    expect(await left).toBe(false);
    await vi.advanceTimersByTimeAsync(RETRY_MS * 2);
    expect(puts).toHaveLength(1);
  });

  it('keeps a draft on unload only when something is not saved', () => {
    const { saver, drafts, type } = rig();
    saver.keepDraft();
    expect(drafts).toHaveLength(0);
    type(1);
    saver.keepDraft();
    expect(drafts).toEqual([{ content: { type: 'doc', n: 1 }, title: 'Plan', base: 3, at: 1_000 }]);
  });
});
