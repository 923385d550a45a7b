import { describe, expect, it } from 'vitest';
import { cronAt, cronFields, frequencyCron, frequencyOf, ordinal, reminderName, remindersInOrder, routinesInOrder, scheduleInWords, taskLabel } from './scheduleRules';

describe('a schedule in words', () => {
  it.each([
    ['*/15 * * * *', 'every 15 minutes'],
    ['0 * * * *', 'every hour'],
    ['0 */3 * * *', 'every 3 hours'],
    ['30 8 * * 1-5', 'weekdays 8:30'],
    ['0 7 * * *', 'daily 7:00'],
    ['5 10 * * 6,0', 'weekends 10:05'],
    ['0 9 * * 1', 'Mondays 9:00'],
    ['0 9 * * 7', 'Sundays 9:00'],
    ['0 9 * * 1,3', 'Mon, Wed 9:00'],
    ['0 9 12 * *', 'monthly on the 12th, 9:00'],
    ['0 9 1 * *', 'monthly on the 1st, 9:00'],
    ['0 9 1 1 *', '0 9 1 1 *'],
    ['0 9 * *', '0 9 * *'],
  ])('%s reads %s', (cron, words) => expect(scheduleInWords({ cron })).toBe(words));

  it('one time, unreadable, or nothing', () => {
    expect(scheduleInWords({ run_at: new Date(2026, 11, 14, 9, 5).getTime() / 1000 })).toBe('once, Mon 14 Dec 09:05');
    expect(scheduleInWords({ run_at: 'soon-ish' })).toBe('once');
    expect(scheduleInWords({})).toBe('not scheduled');
  });

  it.each([[1, '1st'], [2, '2nd'], [3, '3rd'], [4, '4th'], [11, '11th'], [12, '12th'], [13, '13th'], [21, '21st'], [22, '22nd'], [111, '111th']])(
    '%i → %s', (n, text) => expect(ordinal(n)).toBe(text));
});

describe('re-timing', () => {
  it('a monthly reminder keeps its day and changes only the time', () => {
    expect(cronFields('0 8 1 * *')).toEqual({ time: '08:00', days: '*', fixedDays: 'Monthly on the 1st' });
    expect(cronAt('09:45', '*', '0 8 1 * *')).toBe('45 9 1 * *');
  });

  it('days are kept when they are one of the choices, else every day', () => {
    expect(cronFields('30 7 * * 1-5')).toEqual({ time: '07:30', days: '1-5', fixedDays: null });
    expect(cronFields('30 7 * * 2,4')).toMatchObject({ days: '*' });
    expect(cronAt('18:05', '0,6', '30 7 * * 1-5')).toBe('5 18 * * 0,6');
  });

  it.each([['*/15 * * * *', 15], ['0 * * * *', 60], ['5 4 * * *', 20], [null, 20]])('check-ins %s → every %i', (cron, n) => expect(frequencyOf(cron)).toBe(n));
  it('writes the check-ins cron', () => expect([frequencyCron(60), frequencyCron(10)]).toEqual(['0 * * * *', '*/10 * * * *']));
});

describe('names and order', () => {
  it.each([
    ['Remind me to call Åse about the glaze samples today', 'remind-me-to-call-ase-about'],
    ['  Pay   rent!!  ', 'pay-rent'],
    ['🎉🎉', 'reminder'],
    ['Send_the under_score  report', 'send-the-under-score-report'],
  ])('%j is named %s', (text, name) => expect(reminderName(text)).toBe(name));

  it('routines in their table order, unknown names first; reminders soonest first', () => {
    const tasks = [
      { id: '1', name: 'reflection', system: true }, { id: '2', name: 'morning_brief', system: true }, { id: '3', name: 'custom_thing', system: true },
      { id: '4', name: 'b', next_run: 200 }, { id: '5', name: 'a', next_run: 100 }, { id: '6', name: 'c' }, { id: '7', name: 'item', item_key: 'todo:x', next_run: 1 },
    ];
    expect(routinesInOrder(tasks).map((t) => t.id)).toEqual(['3', '2', '1']);
    expect(remindersInOrder(tasks).map((t) => t.id)).toEqual(['5', '4', '6']);
    expect(taskLabel('custom_thing')).toBe('Custom thing');
    expect(taskLabel('heartbeat')).toBe('Check-ins');
  });
});
