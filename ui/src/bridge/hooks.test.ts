import { describe, expect, it } from 'vitest';
import { isInProgress, isPageId } from './hooks';

describe('data hook rules', () => {
  it.each([
    ['pg_a1', true], [`pg_${'x'.repeat(40)}`, true], [`pg_${'x'.repeat(41)}`, false], ['pg_', false], ['pg_a-b', false],
    ['pg_../x', false], ['doc_1', false], [null, false],
  ])('page id %j: %s', (id, ok) => expect(isPageId(id)).toBe(ok));

  it.each([['queued', true], ['running', true], ['retry', true], ['done', false], ['interrupted', false], [undefined, false]])(
    'run status %s in progress: %s', (status, yes) => expect(isInProgress(status)).toBe(yes));
});
