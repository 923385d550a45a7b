import { createElement, type ReactNode } from 'react';
import { renderToString } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { DraftAccountProvider, forgetDrafts, joinStarter, useDraft } from './drafts';

/** What a field shows for `account`, handed `start` (a starter or a suggested question) when given. */
function shown(account: string, key: string, start?: string): string {
  const Field = (): ReactNode => createElement('output', null, useDraft(key, '', start)[0]);
  const html = renderToString(createElement(DraftAccountProvider, { value: account }, createElement(Field)));
  return html.replace(/<\/?output>/g, '').replace(/&#x27;/g, "'");
}

describe('a starter joins what was written', () => {
  it.each([
    ['', 'Take this on for me: ', 'Take this on for me: '],
    ['  \n', 'Reply to Ines: ', 'Reply to Ines: '],
    ['Book the venue', 'Take this on for me: ', 'Book the venue\n\nTake this on for me: '],
    ['Book the venue \n', 'Take this on for me: ', 'Book the venue\n\nTake this on for me: '],
    // Handed again (a second render of the same field): not repeated.
    ['Book the venue\n\nTake this on for me: ', 'Take this on for me: ', 'Book the venue\n\nTake this on for me: '],
  ])('%j + %j', (written, starter, joined) => expect(joinStarter(written, starter)).toBe(joined));
});

describe('drafts belong to the account that wrote them', () => {
  it('one account’s text shows for that account only, and joins a starter handed later', () => {
    forgetDrafts();
    expect(shown('https://vorn.example u1', 'chat:ag_1:', 'Tell HR I am leaving in March')).toBe('Tell HR I am leaving in March');
    // Another person following the same assistant, and nobody signed in, see nothing of it.
    expect(shown('https://vorn.example u2', 'chat:ag_1:')).toBe('');
    expect(shown('', 'chat:ag_1:')).toBe('');
    // The same person again (after the service ended the session) finds it, and a starter keeps it.
    expect(shown('https://vorn.example u1', 'chat:ag_1:')).toBe('Tell HR I am leaving in March');
    expect(shown('https://vorn.example u1', 'chat:ag_1:', 'Take this on for me: ')).toBe('Tell HR I am leaving in March\n\nTake this on for me: ');
  });

  it('nothing is kept while nobody is signed in, and a sign-out forgets every account’s text', () => {
    forgetDrafts();
    expect(shown('', 'today-ask:ag_1', 'salary of Ines')).toBe('salary of Ines');
    expect(shown('', 'today-ask:ag_1')).toBe('');
    shown('demo u1', 'today-ask:ag_1', 'salary of Ines');
    shown('https://vorn.example u1', 'today-ask:ag_1', 'salary of Ines');
    forgetDrafts();
    expect([shown('demo u1', 'today-ask:ag_1'), shown('https://vorn.example u1', 'today-ask:ag_1')]).toEqual(['', '']);
  });
});
