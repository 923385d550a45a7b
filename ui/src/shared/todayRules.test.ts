import { describe, expect, it } from 'vitest';
import { waitingCount } from './waiting';
import { changeInWords, counterpart, countLine, dueClass, dueToday, importantMail, latestBrief, overdueWording, phonePaired, runName, runningNow, suggestionSource } from './todayRules';

const NOW = new Date(2026, 5, 15, 14, 0, 0);
const at = (day: number, hour: number, minute = 0) => new Date(2026, 5, day, hour, minute).getTime() / 1000;

describe('what needs the person', () => {
  it('counts suggested to-dos and proposed goals but not commitment problems', () => {
    const n = waitingCount({
      todos: [{ id: 't1', title: 'a', status: 'suggested' }, { id: 't2', title: 'b', status: 'suggested' }, { id: 't3', title: 'c', status: 'open' }],
      goals: [{ id: 'g1', title: 'g', status: 'proposed' }],
      status: { attention: [{ kind: 'commitment', level: 'warn', id: 'c', text: 'late' }] },
    });
    expect(n).toBe(3);
    expect(countLine(n)).toBe('3 things need you');
  });

  it.each([[0, 'Nothing needs you'], [1, '1 thing needs you'], [2, '2 things need you']])('%i → %s', (n, line) => expect(countLine(n)).toBe(line));
});

describe('due classes and wording', () => {
  it.each([
    [{ due_at: at(14, 9) }, 'overdue', true],
    [{ due_at: at(15, 23) }, 'today', false],
    [{ due_at: at(16, 9) }, 'tomorrow', false],
    [{ due_at: at(21, 9) }, 'week', false],
    [{ due_at: at(30, 9) }, 'later', false],
    [{}, 'none', false],
    [{ overdue: true }, 'overdue', true],
    [{ when: 'overdue', overdue: false }, 'today', false], // the service's overdue without its flag
    [{ when: 'week', due_at: at(14, 9) }, 'week', false],
  ])('%j → %s', (item, cls, late) => expect(dueClass(item, NOW)).toEqual({ cls, late }));

  it.each([
    [{ due_at: at(14, 9) }, '1 day overdue'],
    [{ due_at: at(10, 9) }, '5 days overdue'],
    [{ due_at: at(10, 9), days_late: 2 }, '2 days overdue'],
    [{ due_at: at(15, 9) }, 'overdue'],
  ])('%j reads %s', (item, text) => expect(overdueWording(item, NOW)).toBe(text));

  it('names the counterpart without addresses', () => {
    expect(counterpart({ counterparty: 'Ines Vale <ines@vale.example>' })).toBe('Ines Vale');
    expect(counterpart({ counterparty: 'Tomas (tomas@x.example) Reiner' })).toBe('Tomas Reiner');
    expect(counterpart({ who: { name: 'Lis' }, counterparty: 'x' })).toBe('Lis');
    expect(counterpart({ who: { email: 'a@b.example' }, counterparty: '<a@b.example>' })).toBe('a@b.example');
  });

  it('lists open to-dos and own promises due today or late, soonest first', () => {
    const entries = dueToday(
      [
        { id: 't1', title: 'Later today', status: 'open', due_at: at(15, 17) },
        { id: 't2', title: 'Tomorrow', status: 'open', due_at: at(16, 9) },
        { id: 't3', title: 'Suggested', status: 'suggested', due_at: at(15, 9) },
      ],
      [
        { id: 'c1', title: 'Late promise', status: 'open', owner: 'principal', counterparty: 'Ines', due_at: at(13, 9), source_untrusted: true },
        { id: 'c2', title: 'Owed to me', status: 'open', owner: 'other', due_at: at(15, 9) },
      ],
      NOW,
    );
    expect(entries.map((e) => [e.title, e.who, e.when])).toEqual([
      ['Late promise', 'Promised to Ines', '2 days overdue, not accepted yet'],
      ['Later today', 'Mine', 'Today'],
    ]);
  });

  it.each([['email from Lis Kaarby', 'From Lis Kaarby'], ['email', 'From your mail'], [undefined, 'From your mail']])('source %s → %s', (s, text) =>
    expect(suggestionSource(s)).toBe(text),
  );
});

describe('work, briefs and mail', () => {
  it('names runs and keeps three of each kind, briefs aside', () => {
    expect(runName({ kind: 'goal_review', name: '' })).toBe('Goal review');
    expect(runName({ kind: 'task', name: 'compare suppliers' })).toBe('Compare suppliers');
    const runs = [
      ...Array.from({ length: 4 }, (_, i) => ({ id: `r${i}`, kind: 'assignment', status: 'running' })),
      { id: 'b', kind: 'brief', status: 'running' },
      { id: 'd1', kind: 'task', status: 'done', finished_at: at(15, 9) },
      { id: 'd2', kind: 'task', status: 'done', finished_at: at(14, 9) },
    ];
    const { active, finished } = runningNow(runs, NOW);
    expect(active.map((r) => r.id)).toEqual(['r0', 'r1', 'r2']);
    expect(finished.map((r) => r.id)).toEqual(['d1']);
  });

  it.each([[11, 59, 'This morning'], [12, 0, 'Latest brief']])('a brief finished at %i:%i is titled %s', (h, m, title) => {
    const brief = latestBrief([{ id: 'b', kind: 'brief', status: 'done', finished_at: at(15, h, m), result: '# Good morning\n\n> **Three** meetings\n- `one` quote\n* _two_\nfive' }], NOW);
    expect(brief?.title).toBe(title);
    expect(brief?.lines).toEqual(['Good morning', 'Three meetings', 'one quote', 'two']);
  });

  it('keeps urgent, then important mail, newest first, six at most', () => {
    const feed = [
      { id: 'n', importance: 'normal', ts: at(15, 13) },
      { id: 'i1', importance: 'important', ts: at(15, 12) },
      { id: 'u1', importance: 'urgent', ts: at(15, 8) },
      { id: 'i2', importance: 'important', ts: at(15, 13) },
      ...Array.from({ length: 5 }, (_, i) => ({ id: `x${i}`, importance: 'important', ts: at(15, 1) })),
    ];
    const shown = importantMail(feed).map((f) => f.id);
    expect(shown.slice(0, 3)).toEqual(['u1', 'i2', 'i1']);
    expect(shown).toHaveLength(6);
    expect(importantMail([{ id: 'n', importance: 'normal' }])).toEqual([]);
  });

  it('sees a paired phone channel, not e-mail alone', () => {
    expect(phonePaired([{ name: 'telegram', configured: true, owner: { id: 'u', name: 'M' } }])).toBe(true);
    expect(phonePaired([{ name: 'email', configured: true, owner: { id: 'u' } }, { name: 'whatsapp', configured: true, owner: null }])).toBe(false);
  });
});

describe('a promise’s suggested change in words', () => {
  const day = (v: unknown) => (v ? `day ${String(v)}` : '');
  it.each([
    [{ status: 'open', due: 5 }, 'reopening it and moving it to day 5'],
    [{ status: 'done' }, 'marking it done'],
    [{ status: 'dropped', title: 'New' }, 'dropping it and renaming it “New”'],
    [{}, ''],
  ])('%j → %s', (s, words) => expect(changeInWords(s, day)).toBe(words));
});
