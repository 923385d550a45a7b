import { describe, expect, it } from 'vitest';
import { appendTerminal, cleanTerminalText, openedTerminal, reduceTerminal, terminalOff, TERMINAL_KEEP, type TerminalState } from './projectTerminal';

describe('project terminal text', () => {
  it.each([
    ['colours', '\x1b[1;32mok\x1b[0m done', 'ok done'],
    ['a private mode switch', '\x1b[?2004hprompt$ ', 'prompt$ '],
    ['a window title ended by BEL', '\x1b]0;vorn@box\x07$ ', '$ '],
    ['a window title ended by ESC \\', '\x1b]2;title\x1b\\$ ', '$ '],
    ['carriage returns', 'line\r\nnext\r', 'line\nnext'],
    ['a cursor move with an intermediate byte', 'a\x1b[2 qb', 'ab'],
  ])('drops %s', (_, raw, shown) => expect(cleanTerminalText(raw)).toBe(shown));

  it('keeps only the newest 60,000 characters', () => {
    const out = appendTerminal('a'.repeat(TERMINAL_KEEP - 2), 'bcde');
    expect(out).toHaveLength(TERMINAL_KEEP);
    expect(out.startsWith('aa')).toBe(true);
    expect(out.endsWith('bcde')).toBe(true);
  });
});

describe('project terminal events', () => {
  const open: TerminalState = { id: 't1', out: '', state: 'open', error: null };

  it('takes output and the end of its own terminal only', () => {
    expect(reduceTerminal(open, { type: 'output', term_id: 't2', data: 'x' })).toBe(open);
    expect(reduceTerminal(open, { type: 'closed', term_id: 't2' })).toBe(open);
    expect(reduceTerminal(open, { type: 'output', term_id: 't1', data: '\x1b[31mhi\x1b[0m' }).out).toBe('hi');
    expect(reduceTerminal(open, { type: 'exit', term_id: 't1' })).toMatchObject({ id: null, state: 'closed' });
  });

  it('while opening, holds events and applies only those of the id it gets', () => {
    const opening: TerminalState = { ...terminalOff(), state: 'opening' };
    const held = [{ type: 'closed', term_id: 'old' }, { type: 'output', term_id: 't9', data: '$ ' }];
    expect(openedTerminal(opening, 't9', held)).toEqual({ id: 't9', out: '$ ', state: 'open', error: null });
    // An open that was given up meanwhile stays given up.
    expect(openedTerminal(terminalOff(), 't9', held)).toEqual(terminalOff());
  });
});
