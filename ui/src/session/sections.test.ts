import { describe, expect, it } from 'vitest';
import { KNOWN_WORDS, routeFor } from './sections';

describe('section words lead to routes', () => {
  const cases: Array<[string, string | null, [string, string | null, string | null]]> = [
    ['today', 'road', ['today', 'road', null]],
    ['home', 'decide', ['today', 'now', null]],
    ['approvals', 'apr_1', ['today', null, 'apr_1']],
    ['needs-you', 'history', ['today', 'history', null]],
    ['chat', 'th_1', ['chat', null, 'th_1']],
    ['work', null, ['work', 'running', null]],
    ['work', 'goals', ['work', 'goals', null]],
    ['work', 'promises', ['work', 'commitments', null]],
    ['work', 'conversations', ['work', 'commitments', 'waiting']],
    ['work', 'projects:', ['work', 'projects', null]],
    ['work', 'projects:acme/site', ['work', 'projects', 'acme/site']],
    ['work', 'run_9', ['work', 'running', 'run_9']],
    ['brief', 'b1', ['work', 'running', 'briefs:b1']],
    ['briefs', null, ['work', 'running', 'briefs']],
    ['scheduled', 'x', ['work', 'scheduled', null]],
    ['library', 'apps', ['library', 'apps', null]],
    ['library', 'nonsense', ['library', 'documents', null]],
    ['documents', 'doc_1', ['library', 'documents', 'doc_1']],
    ['pages', 'pg_1', ['library', 'dashboards', 'pg_1']],
    ['assistant', 'help', ['assistant', 'help', null]],
    ['memory', 'skills', ['assistant', 'knows', 'skills']],
    ['memory', 'other', ['assistant', 'knows', null]],
    ['skills', 'writing', ['assistant', 'knows', 'skills:writing']],
    ['reference', null, ['assistant', 'knows', 'files']],
    ['connections', 'phone', ['assistant', 'connections', 'phone']],
    ['tutorials', 'approvals', ['assistant', 'help', 'tutorials:approvals']],
    ['help', 'setup', ['assistant', 'help', 'setup']],
    ['setup', 'calendar', ['assistant', 'help', 'setup:calendar']],
    ['organisation', 'people', ['settings', 'organisation', 'people']],
    ['settings', null, ['settings', null, null]],
    ['browser', 'brw_0123456789ab', ['browser', null, 'brw_0123456789ab']],
  ];
  it.each(cases)('%s %s', (word, t, [section, tab, id]) => {
    expect(routeFor(word, t)).toEqual({ section, tab, id });
  });

  it('knows exactly the section words menus and links may use', () => {
    expect(KNOWN_WORDS.size).toBe(39);
    for (const word of ['nowhere', 'constructor', '__proto__', '']) expect(routeFor(word)).toBeNull();
  });

  it('adds an item id when one is given', () => {
    expect(routeFor('docs', 'doc_1', 'c7')).toEqual({ section: 'library', tab: 'documents', id: 'doc_1', item: 'c7' });
  });
});
