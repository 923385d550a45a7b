import { describe, expect, it } from 'vitest';
import {
  STALE, businessPath, corrections, effectiveFilter, fileKind, groupMemories, kindLabel, mayBeOutOfDate, originLine, skillBody,
  skillDescription, skillLine, slugFrom, sourceLine, uploadOutcome, type Memory,
} from './memoryRules';

const NOW = Date.UTC(2026, 5, 1);
const DAY = 86_400_000;
const mem = (id: number, kind: string, ageDays: number, extra: Partial<Memory> = {}): Memory =>
  ({ id, kind, content: `memory ${id}`, updated_at: (NOW - ageDays * DAY) / 1000, ...extra });

describe('memories', () => {
  it.each([
    ['fact', 121, true], ['person', 121, true], ['project', 200, true], ['commitment', 130, true],
    ['fact', 119, false], ['decision', 900, false], ['preference', 900, false],
  ] as const)('%s of %i days may be out of date: %s', (kind, days, stale) => {
    expect(mayBeOutOfDate(mem(1, kind, days), NOW)).toBe(stale);
  });

  it('counts a recent confirmation as fresh', () => {
    expect(mayBeOutOfDate(mem(1, 'fact', 300, { confirmed_at: (NOW - DAY) / 1000 }), NOW)).toBe(false);
  });

  it('groups by kind in display order, pinned first then newest, with unknown kinds last', () => {
    const list = [mem(1, 'fact', 5), mem(2, 'custom_kind', 1), mem(3, 'preference', 9), mem(4, 'fact', 1), mem(5, 'fact', 50, { pinned: 1 })];
    expect(groupMemories(list, 'all', '', NOW).map(([k, ms]) => [k, ms.map((m) => m.id)]))
      .toEqual([['preference', [3]], ['fact', [5, 4, 1]], ['custom_kind', [2]]]);
    expect(kindLabel('custom_kind')).toBe('Custom kind');
  });

  it('filters by kind, by staleness and by a search of subject and content', () => {
    const list = [mem(1, 'fact', 200, { subject: 'Insurance' }), mem(2, 'fact', 2, { content: 'Oak benches' }), mem(3, 'person', 3)];
    expect(groupMemories(list, STALE, '', NOW).flatMap(([, ms]) => ms.map((m) => m.id))).toEqual([1]);
    expect(groupMemories(list, 'all', 'oak', NOW).flatMap(([, ms]) => ms.map((m) => m.id))).toEqual([2]);
    expect(groupMemories(list, 'person', 'INSUR', NOW)).toEqual([]);
  });

  it('falls back to all once the last out-of-date memory is confirmed', () => {
    const list = [mem(1, 'fact', 200)];
    expect(effectiveFilter(STALE, list, NOW)).toBe(STALE);
    expect(effectiveFilter(STALE, [{ ...list[0], confirmed_at: NOW / 1000 }], NOW)).toBe('all');
  });

  it.each([
    ['a list', [{ old: 'a' }, { old: 'b' }], ['b', 'a']],
    ['JSON text', '[{"old":"a"}]', ['a']],
    ['broken JSON', '[{', []],
    ['something else', 42, []],
  ])('reads corrections from %s, newest first', (_, history, olds) => {
    expect(corrections(history).map((c) => c.old)).toEqual(olds);
  });

  it.each([
    [{ source: 'inbox', origin: 'x' }, 'Read in an email or document'],
    [{ origin: 'added by you in the app' }, 'Added by you in the app'],
    [{ origin: 'a conversation with you' }, 'From a conversation with you'],
    [{}, ''],
  ])('says where %j came from', (m, line) => expect(originLine({ id: 1, kind: 'fact', content: '', ...m })).toBe(line));
});

describe('skills', () => {
  it('numbers steps whatever their markers, dropping blanks', () => {
    expect(skillBody('  When quotes come in \n', '1) Ask for lead time\n- Compare prices\n\n3. Reply by Friday\n* Log it'))
      .toBe('# When to use\nWhen quotes come in\n\n# Steps\n1. Ask for lead time\n2. Compare prices\n3. Reply by Friday\n4. Log it');
    expect(skillBody('', 'Only step')).toBe('# Steps\n1. Only step');
  });

  it('describes a skill by the first line of its occasion, at most 160 characters', () => {
    expect(skillDescription('First line\nsecond')).toBe('First line');
    expect(skillDescription('x'.repeat(200))).toHaveLength(160);
  });

  it.each([
    ['Supplier quotes', [], 'supplier-quotes'],
    ['Supplier quotes', ['supplier-quotes'], 'supplier-quotes-2'],
    ['Supplier quotes', ['supplier-quotes', 'supplier-quotes-2'], 'supplier-quotes-3'],
    ['Crème brûlée  & co_op', [], 'creme-brulee-co-op'],
    ['!!!', [], 'skill'],
    ['a'.repeat(60), [], 'a'.repeat(48)],
  ])('makes a slug of %s against %j', (name, taken, slug) => expect(slugFrom(name, taken, 'skill')).toBe(slug));

  it.each([
    [{ uses: 0, version: 1 }, 'Not used yet'],
    [{ uses: 1, version: 2 }, 'Used 1 time, refined 1 time, updated 2 d ago'],
    [{ uses: 12, version: 4 }, 'Used 12 times, refined 3 times, updated 2 d ago'],
  ])('sums up %j', (s, line) => expect(skillLine({ slug: 's', ...s }, s.uses ? '2 d ago' : '')).toBe(line));
});

describe('documents and businesses', () => {
  it.each([
    ['board.pdf', '', 'PDF'], ['deck.KEY', '', 'Deck'], ['x', 'application/vnd.ms-powerpoint.presentation', 'Deck'],
    ['model.csv', '', 'Sheet'], ['notes.md', '', 'Doc'], ['x', 'text/plain', 'Doc'], ['photo.heic', '', 'Image'],
    ['x', 'image/png', 'Image'], ['archive.zip', '', 'File'],
  ])('badges %s (%s) as %s', (name, mime, kind) => expect(fileKind(name, mime)).toBe(kind));

  it.each([
    [null, 'Uploaded'], ['upload', 'Uploaded'], ['drive://Board/2026/pack.pdf', 'From Drive, Board / 2026 / pack.pdf'],
    ['email:  ines@fjordlys.example', 'From email from ines@fjordlys.example'], ['email', 'From email'], ['Scanned', 'Scanned'],
  ])('says where a document from %s came from', (source, line) => expect(sourceLine(source)).toBe(line));

  it('reports an upload with one refused file', () => {
    expect(uploadOutcome([{ path: 'a.pdf' }, { path: 'b.exe', error: 'unreadable' }], ['a.pdf', 'b.exe']))
      .toEqual({ status: 'Added 1. This one couldn’t be read: b.exe.', toast: null, failed: true });
    expect(uploadOutcome([{ error: 'x' }, { error: 'y' }], ['a', 'b']))
      .toEqual({ status: 'These couldn’t be read: a, b.', toast: 'Nothing was added to the library', failed: true });
    expect(uploadOutcome([{ path: 'a' }, { path: 'b' }], ['a', 'b'])).toEqual({ status: 'Added 2 to the library.', toast: '2 added', failed: false });
  });

  it('escapes each segment of a business id but keeps colons', () => {
    expect(businessPath('org:ctx/a b')).toBe('contexts/org:ctx/a%20b');
  });
});
