import { describe, expect, it } from 'vitest';
import { goalMeta, goalPill, risksLine, stepIsLate, suggestionWords } from './goalRules';

describe('goal wording', () => {
  it.each([
    [{ status: 'proposed' }, 'Proposed', 'warn'],
    [{ status: 'active' }, 'On track', 'ok'],
    [{ status: 'active', at_risk: true }, 'At risk', 'err'],
    [{ status: 'paused' }, 'Paused', 'idle'],
    [{ status: 'done' }, 'Done', 'ok'],
    [{ status: 'dropped' }, 'Dropped', 'idle'],
  ])('%j → %s', (g, text, tone) => expect(goalPill(g)).toEqual({ text, tone }));

  it.each([
    [{ target: new Date(2027, 6, 3).getTime() / 1000, progress: { done: 1, total: 4 } }, 'By 3 Jul 2027 · 1 of 4 steps done'],
    [{ progress: { done: 0, total: 0 } }, 'No target date · No plan yet'],
  ])('meta %#', (g, text) => expect(goalMeta(g)).toBe(text));

  it('risks other than the missing plan, as sentences', () => {
    expect(risksLine(['no plan yet', 'the quote is late', '  two steps slipped '])).toBe('The quote is late. Two steps slipped');
    expect(risksLine(undefined)).toBe('');
  });

  it.each([
    [{ id: 's', steps: [{ id: 'a', status: 'done' }] }, 'marking a step done'],
    [{ id: 's', plan: [{ title: 'x' }, { title: 'y' }], links: [1] }, 'a new plan of 2 steps and linking 1 item'],
    [{ id: 's', status: 'paused' }, 'marking the goal paused'],
    [{ id: 's' }, 'an update'],
  ])('suggestion %#', (s, words) => expect(suggestionWords(s)).toBe(words));

  it('a step is late when its day has passed and it is not finished', () => {
    const now = 2_000_000_000_000;
    expect(stepIsLate({ id: 'a', title: 't', status: 'todo', due: now / 1000 - 60 }, now)).toBe(true);
    expect(stepIsLate({ id: 'a', title: 't', status: 'done', due: now / 1000 - 60 }, now)).toBe(false);
    expect(stepIsLate({ id: 'a', title: 't', status: 'todo' }, now)).toBe(false);
  });
});
