import { describe, expect, it } from 'vitest';
import type { WorkRun } from '../../bridge/hooks';
import { canCarryOn, chosenRun, runDetailLine, runFileSource, runTitle, splitRuns, stepCount, stepLabels } from './workRules';

const run = (id: string, status: string, kind = 'assignment', extra: Partial<WorkRun> = {}): WorkRun => ({ id, status, kind, ...extra });

describe('the Running list', () => {
  it('leaves briefs out, splits by progress and keeps thirty recent runs', () => {
    const done = Array.from({ length: 35 }, (_, i) => run(`d${i}`, 'done'));
    const { inProgress, recent } = splitRuns([run('b', 'running', 'brief'), run('q', 'queued'), run('r', 'retry'), ...done]);
    expect(inProgress.map((r) => r.id)).toEqual(['q', 'r']);
    expect(recent).toHaveLength(30);
  });

  it.each([
    [[run('a', 'done'), run('b', 'running')], null, 'b'],
    [[run('a', 'done'), run('b', 'failed')], null, 'a'],
    [[run('a', 'done')], 'briefs', 'a'],
    [[run('a', 'done')], 'run_9', 'run_9'],
    [[], null, null],
  ])('chooses %#', (runs, id, shown) => expect(chosenRun(runs, id)).toBe(shown));

  it('names a run, else its kind in words', () => {
    expect(runTitle({ name: 'chase unpaid invoices', kind: 'task' })).toBe('Chase unpaid invoices');
    expect(runTitle({ name: ' ', kind: 'goal_review' })).toBe('Goal review');
  });
});

describe('the run detail', () => {
  it('counts steps as activities, each once', () => {
    expect(stepLabels(['web.search', 'web.browse(url)', { tool: 'gmail.send' }, { name: 'approval.request' }, 42]))
      .toEqual(['Searching the web', 'Looking through your email', 'Preparing something for your approval']);
    expect([stepCount(1, false), stepCount(3, true)]).toEqual(['1 step', '3 steps so far']);
  });

  it('says attempts and the next try only when they matter', () => {
    const started = Date.UTC(2026, 2, 5, 9, 0) / 1000;
    expect(runDetailLine(run('a', 'running', 'task', { started_at: started }))).toMatch(/^Reminder or routine · started \w+ 5 Mar, \d\d:00$/);
    const retrying = run('a', 'retry', 'assignment', { started_at: started, attempt: 2, next_attempt_at: Date.now() / 1000 + 600 });
    expect(runDetailLine(retrying)).toMatch(/ · attempt 2, next in 10 min$/);
    expect(runDetailLine(run('a', 'done', 'review', { started_at: started, finished_at: Date.now() / 1000 - 120 }))).toMatch(/ · finished 2 min ago$/);
  });

  it.each([
    [{ account: 'acc', file_id: 'f', label: 'Google Workspace' }, 'Google Workspace'],
    [{ doc_id: 'lib_1', trusted: true }, 'Uploaded'],
    [{ doc_id: 'lib_2' }, 'Library'],
  ])('a file %j comes from %s', (file, where) => expect(runFileSource(file)).toBe(where));

  it.each([
    ['done', 'assignment', true], ['failed', 'task', true], ['running', 'assignment', false],
    ['done', 'brief', false], ['done', 'reflection', false], ['failed', 'goal_review', false], ['done', 'review', true],
  ])('%s %s can carry on: %s', (status, kind, yes) => expect(canCarryOn(run('a', status, kind))).toBe(yes));
});
