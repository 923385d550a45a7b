import { describe, expect, it } from 'vitest';
import { dateInWords, dueLine, fixKey, groupOf, passes, plateEntry, sheetWhen, waitingOnThem, waitingOnYou, watchWording } from './commitmentRules';

const NOW = new Date(2026, 5, 15, 14, 0, 0);
const at = (day: number, hour = 17) => new Date(2026, 5, day, hour).getTime() / 1000;

describe('due wording and groups', () => {
  it.each([
    [at(15), 'today'], [at(16), 'tomorrow'], [at(14), 'yesterday'], [at(19), 'Fri 19 Jun'], [null, ''],
  ])('%s is %s', (v, words) => expect(dateInWords(v, NOW)).toBe(words));

  it.each([
    ['late with a date', { due_at: at(14) }, false, 'Overdue · yesterday'],
    ['late and not accepted yet', { due_at: at(12) }, true, 'Overdue · Fri 12 Jun · not accepted yet'],
    ['flagged late without a date', { overdue: true }, false, 'Overdue'],
    ['due later', { due_at: at(19) }, false, 'Due Fri 19 Jun'],
    ['no date', {}, false, 'Any time'],
    ['the service’s overdue without its flag is today', { when: 'overdue', overdue: false, due_at: at(15) }, false, 'Due today'],
  ])('list line: %s', (_n, item, unconfirmed, text) => expect(dueLine(item, unconfirmed, NOW)).toBe(text));

  it.each([
    ['a to-do due yesterday without days_late', { due_at: at(14) }, null, false, 'Due yesterday, 1 day overdue'],
    ['the service’s own words win when late', { due_at: at(14) }, 'due Sunday, 1 day overdue', false, 'Due Sunday, 1 day overdue'],
    ['unconfirmed and late', { due_at: at(12), days_late: 3 }, null, true, 'Due Fri 12 Jun, 3 days overdue, not accepted yet'],
    ['not late', { due_at: at(16) }, 'ignored', false, 'Due tomorrow'],
    ['no date', {}, null, false, 'Any time'],
  ])('sheet: %s', (_n, item, says, unconfirmed, text) => expect(sheetWhen(item, says, unconfirmed, NOW)).toBe(text));

  it.each([
    [{ due_at: at(10) }, 'late'], [{ due_at: at(15) }, 'soon'], [{ due_at: at(21) }, 'soon'], [{ due_at: at(30) }, 'later'], [{}, 'later'],
  ])('%j groups as %s', (item, g) => expect(groupOf(item, NOW)).toBe(g));
});

describe('filters and waiting lines', () => {
  it.each([
    ['all', 'todo', undefined, true],
    ['mine', 'promise', 'principal', true],
    ['mine', 'promise', 'other', false],
    ['owed', 'promise', 'other', true],
    ['owed', 'todo', undefined, false],
    ['waiting', 'watch', undefined, true],
    ['waiting', 'promise', 'principal', false],
  ] as const)('%s shows %s (%s): %s', (f, kind, owner, shown) => expect(passes(f, kind, owner)).toBe(shown));

  it('conversation and watch wording', () => {
    const base = { account_id: 'a', thread_id: 't' };
    expect(waitingOnYou({ ...base, counterpart_name: 'Lis', they_wrote_hours_ago: 47 })).toBe('Lis is waiting on your reply, 47 h');
    expect(waitingOnYou({ ...base, counterpart: 'lis@x.example', they_wrote_hours_ago: 50 })).toBe('lis@x.example is waiting on your reply, 2 days');
    expect(waitingOnThem({ ...base, counterpart_name: 'Brann', you_wrote_days_ago: 3 })).toBe('Waiting on Brann’s reply, 3 days');
    expect(watchWording({ id: 'w', title: 't', status: 'matched' })).toBe('Reply in, telling you now');
    expect(watchWording({ id: 'w', title: 't', status: 'expired' })).toBe('Nobody replied in time');
  });
});

describe('the service’s action list', () => {
  const items = [{ key: 'promise:cm_1', also: ['change:cm_1'], actions: [{ id: 'done', label: 'Mark done' }] }, { key: 'todo:td_1' }];
  it.each([
    ['its own key', 'promise:cm_1', 'promise:cm_1'],
    ['another of its keys', 'change:cm_1', 'promise:cm_1'],
    ['an item it doesn’t list', 'todo:td_9', null],
  ])('found by %s', (_n, key, found) => expect(plateEntry(items, key)?.key ?? null).toBe(found));

  it.each([
    ['run', 'r1', '', 'fix:run:r1'],
    ['account', null, 'Outlook: sign-in expired', 'fix:account:outlook'],
    ['account', null, 'Work Mail (IMAP): password', 'fix:account:work-mail-imap-'],
    ['account', null, ': nothing', 'fix:account:x'],
    ['routine', null, 'whatever', 'fix:routine'],
  ])('problem %s %s → %s', (kind, id, text, key) => expect(fixKey(kind, id, text)).toBe(key));
});
