import { describe, expect, it } from 'vitest';
import { currentTheme, frameHeight } from '../../pageframe/frameRules';
import { replacesAtOnce, scheduleWords } from './dashboardRules';

describe('dashboards', () => {
  it.each([
    ['0 * * * *', '0 * * * *'],
    ['*/15 * * * *', 'every 15 minutes'],
    ['30 */2 * * *', 'every 2 hours'],
    ['0 7 * * 1-5', 'weekdays 7:00'],
    ['5 07 * * *', 'daily 07:05'],
    ['0 9 * * 6,0', 'weekends 9:00'],
    ['0 9 * * 1', 'Mondays 9:00'],
    ['0 9 * * 1,3', 'Mon, Wed 9:00'],
    ['0 9 12 * *', 'monthly on the 12th, 9:00'],
    ['0 9 1 * *', 'monthly on the 1st, 9:00'],
    ['0 9 1 1 *', '0 9 1 1 *'],
    ['not a cron', 'not a cron'],
  ])('the schedule %s reads “%s”', (cron, words) => expect(scheduleWords(cron)).toBe(words));

  it.each([
    [20000, 8008], [10, 160], [500, 508], ['x', 160], [null, 160],
  ])('a reported height of %s makes the frame %s px', (reported, px) => expect(frameHeight(reported)).toBe(px));

  it('never lets a marked version replace the shown one by itself', () => {
    expect(replacesAtOnce({ untrusted: false }, { untrusted: false })).toBe(true);
    expect(replacesAtOnce({ untrusted: false }, { untrusted: true })).toBe(false);
    expect(replacesAtOnce({ untrusted: true }, { untrusted: false })).toBe(false);
    expect(replacesAtOnce(null, { untrusted: true })).toBe(true);
  });

  it('follows the interface’s colour scheme', () => {
    expect(currentTheme({ dataset: {} }, true)).toBe('dark');
    expect(currentTheme({ dataset: { theme: 'light' } }, true)).toBe('light');
    expect(currentTheme({ dataset: { theme: 'dark' } }, false)).toBe('dark');
    expect(currentTheme({ dataset: {} }, false)).toBe('light');
  });
});
