import { describe, expect, it } from 'vitest';
import { cellsOf, headerLine, itemTimeWords, liftOf, moveDate, roadItems, rowTotals, timeWords, totalWords, type RoadSources } from './roadRules';

const NOW = new Date(2026, 5, 15, 14, 0, 0);
const at = (day: number, hour = 17) => new Date(2026, 5, day, hour).getTime() / 1000;
const empty: RoadSources = { name: 'Pilot', approvals: [], todos: [], commitments: [], goals: [], attention: [], followups: [], watches: [], tasks: [], work: [] };

describe('time needed', () => {
  it.each([
    [{ lift_minutes: 600, lift_by: 'you' }, 15, { lift: 480, estimated: 'you' }],
    [{ lift_minutes: 0.5 }, 15, { lift: 15, estimated: 'default' }],
    [{ lift_minutes: 44.6, lift_by: 'assistant' }, 15, { lift: 45, estimated: 'assistant' }],
    [{}, 30, { lift: 30, estimated: 'default' }],
    [{ lift_minutes: '20' }, 30, { lift: 30, estimated: 'default' }],
  ])('%j → %j', (x, fallback, want) => expect(liftOf(x, fallback)).toEqual(want));

  it.each([[0, '0 min'], [45, '45 min'], [60, '1 h'], [95, '1 h 35 min']])('%i minutes read %s', (m, text) => expect(timeWords(m)).toBe(text));

  it('item and total wording', () => {
    expect(itemTimeWords({ lift: 0, estimated: 'assistant' })).toBe('None of yours');
    expect(itemTimeWords({ lift: 60, estimated: 'you' })).toBe('1 h, set by you');
    expect(itemTimeWords({ lift: 15, estimated: 'default' })).toBe('about 15 min (default)');
    expect(itemTimeWords({ lift: 20, estimated: 'assistant' })).toBe('about 20 min');
    expect([totalWords(0), totalWords(90)]).toEqual(['none of yours', 'about 1 h 30 min']);
    expect(headerLine([10, 20, 0, 0, 0])).toBe('About 30 min of your time, overdue and today');
    expect(headerLine([0, 0, 40, 0, 0])).toBe('None of your time is needed today');
  });
});

describe('the items', () => {
  it('places to-dos by their day and keeps only reminders of the person’s scheduled tasks', () => {
    const items = roadItems({
      ...empty,
      todos: [
        { id: 't1', title: 'Late', status: 'open', due_at: at(12) },
        { id: 't2', title: 'Soon', status: 'open', due_at: at(18), lift_minutes: 60, lift_by: 'you' },
        { id: 't3', title: 'Maybe', status: 'suggested', due_at: at(16) },
      ],
      tasks: [
        { id: 'k1', name: 'morning_brief', system: true, enabled: true, next_run: at(16, 7) },
        { id: 'k2', name: 'heartbeat', system: true, enabled: true, next_run: at(15, 15) },
        { id: 'k3', name: 'call-mum', prompt: 'Remind me to call mum', enabled: true, next_run: at(16, 9) },
        { id: 'k4', name: 'paused', prompt: 'Paused one', enabled: false, next_run: at(16, 9) },
        { id: 'k5', name: 'owned', prompt: 'Owned', enabled: true, next_run: at(16, 9), item_key: 'todo:t1' },
      ],
    }, NOW);
    const by = (id: string) => items.find((i) => i.id === id)!;
    expect(by('todo:t1')).toMatchObject({ bucket: 0, late: true, when: '3 days overdue', movable: true, lift: 15, estimated: 'default' });
    expect(by('todo:t2')).toMatchObject({ bucket: 3, when: 'Due 18 Jun', lift: 60, estimated: 'you' });
    expect(by('todo:t3')).toMatchObject({ bucket: 1, title: 'Add to your list? Maybe', lift: 1, movable: false });
    expect(items.filter((i) => i.kind === 'sched').map((i) => i.title)).toEqual(['Remind me to call mum']);
    expect(by('task:k3')).toMatchObject({ bucket: 2, when: 'Tomorrow 09:00', who: 'Your reminder' });
  });

  it('scheduled items further ahead read their date and time; work shows its step in words, and only today’s results once', () => {
    const items = roadItems({
      ...empty,
      tasks: [{ id: 'k1', name: 'rent', prompt: 'Pay the rent', enabled: true, next_run: at(20, 8) }],
      work: [
        { id: 'w1', kind: 'assignment', name: 'compare suppliers', status: 'running', steps: ['web.search'] },
        { id: 'w2', kind: 'task', name: 'Book rooms', status: 'queued', steps: [{ description: 'Waiting for a free slot' }] },
        { id: 'w3', kind: 'assignment', name: 'Quote', status: 'done', result: '# Sent\n- **Total** 12', finished_at: at(15, 9) },
        { id: 'w4', kind: 'assignment', name: 'Quote', status: 'done', result: 'Sent again', finished_at: at(15, 8) },
        { id: 'w5', kind: 'assignment', name: 'Old', status: 'done', result: 'Done', finished_at: at(14, 9) },
        { id: 'w6', kind: 'brief', name: 'morning_brief', status: 'running' },
        { id: 'w7', kind: 'reflection', name: 'reflection', status: 'running' },
      ],
    }, NOW);
    expect(items.find((i) => i.id === 'task:k1')).toMatchObject({ bucket: 3, when: '20 Jun, 08:00' });
    expect(items.map((i) => [i.id, i.when])).toEqual([
      ['task:k1', '20 Jun, 08:00'], ['run:w1', 'Searching the web'], ['run:w2', 'Waiting for a free slot'], ['result:w3', expect.stringMatching(/^Finished /)],
    ]);
    expect(items[2].detail).toEqual(['Under way: waiting for a free slot.']);
    expect(items[3].detail).toEqual(['Sent', 'Total 12']);
  });

  it('promises: mine need my time, others’ need none; unconfirmed ones are decisions', () => {
    const items = roadItems({
      ...empty,
      commitments: [
        { id: 'c1', title: 'Send the plan', status: 'open', owner: 'principal', counterparty: 'Ines <ines@x.example>', due_at: at(15) },
        { id: 'c2', title: 'Deliver chairs', status: 'open', owner: 'other', who: { name: 'Brann' }, due_at: at(20) },
        { id: 'c3', title: 'Maybe promised', status: 'open', owner: 'other', counterparty: 'Lis', source_untrusted: true },
      ],
    }, NOW);
    expect(items.map((i) => [i.id, i.kind, i.lift])).toEqual([
      ['promise:c3', 'you', 1], ['promise:c1', 'you', 30], ['owed:c2', 'others', 0],
    ]);
    expect(items[1]).toMatchObject({ who: 'Promised to Ines', when: 'Today' });
    expect(items[2]).toMatchObject({ who: 'Owed to you by Brann' });
  });

  it('a cell shows twelve and counts the rest; approvals come first, then the most time', () => {
    const todos = Array.from({ length: 14 }, (_, i) => ({ id: `t${i}`, title: `T${i}`, status: 'open', due_at: at(15), lift_minutes: i + 1 }));
    const items = roadItems({ ...empty, todos, approvals: [{ id: 'a1', status: 'pending', summary: 'Subject: Quote\nTo: Ines' }] }, NOW);
    const [cell] = cellsOf(items);
    expect(cell.items).toHaveLength(12);
    expect(cell.more).toBe(3);
    expect(cell.items[0]).toMatchObject({ id: 'approval:a1', who: 'Goes to Ines' });
    expect(cell.items[1].lift).toBe(14);
    expect(rowTotals(items)[1]).toBe(2 + (14 * 15) / 2);
  });
});

describe('moving', () => {
  it.each([[0, null], [1, '2026-06-15'], [2, '2026-06-16'], [3, '2026-06-18'], [4, '2026-06-29']])('to row %i → %s', (row, day) => expect(moveDate(row, NOW)).toBe(day));
});
