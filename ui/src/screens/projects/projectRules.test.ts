import { describe, expect, it } from 'vitest';
import { countsLine, gatherButton, ruleReady, ruleRuns, ruleSenders, splitNames, webmailLink } from './projectRules';

describe('project rules', () => {
  it('splits people and words on new lines, commas and semicolons', () => {
    expect(splitNames(' Ada Berg\nada@x.no; Tor ,, \n')).toEqual(['Ada Berg', 'ada@x.no', 'Tor']);
  });

  it.each([
    [{}, 'Nothing gathered yet'],
    [{ decision: 1, thread: 2, person: 1, file: 0, open: 4 }, '1 decision, 2 conversations, 1 person'],
    [{ person: 3, file: 1 }, '3 people, 1 file'],
  ])('counts %j read “%s”', (counts, line) => expect(countsLine(counts)).toBe(line));

  it('words rules and when they can be switched on', () => {
    const now = Date.UTC(2026, 2, 5, 12);
    expect(ruleSenders({ id: 'r', project_people: true, senders: ['a@x.no'] })).toBe('When an email comes from anyone you named here, a@x.no');
    expect(ruleRuns({ id: 'r', fired: 0 })).toBe('Hasn’t run yet');
    expect(ruleRuns({ id: 'r', fired: 1, last_fired: now / 1000 - 600 }, now)).toBe('Ran 1 time, last 10 min ago');
    expect(ruleRuns({ id: 'r', fired: 3 }, now)).toBe('Ran 3 times');
    expect(ruleReady('Draft a reply', false, '')).toBe(false);
    expect(ruleReady('  ', true, 'a@x.no')).toBe(false);
    expect(ruleReady('Draft a reply', true, '')).toBe(true);
    expect(ruleReady('Draft a reply', false, 'a@x.no')).toBe(true);
  });

  it('names the gather button by what was gathered', () => {
    expect(gatherButton({ id: 'p', name: 'P', gathering: { active: true } })).toEqual({ label: 'Gathering…', disabled: true });
    expect(gatherButton({ id: 'p', name: 'P', counts: { file: 0 } }).label).toBe('Gather from my mail');
    expect(gatherButton({ id: 'p', name: 'P', counts: { file: 2 } }).label).toBe('Gather again');
  });

  it.each([
    [{ url: 'https://mail.google.com/mail/u/0/#inbox/abc' }, true],
    [{ url: 'https://outlook.office.com/mail/id/x' }, true],
    [{ url: 'http://mail.google.com/x' }, false],
    [{ url: 'https://mail.google.com.evil.example/x' }, false],
    [{ email: 'a@x.no' }, false],
    ['a@x.no', false],
  ])('“Open in mail” for %j: %s', (ref, offered) => expect(webmailLink(ref) !== null).toBe(offered));
});
