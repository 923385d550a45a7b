import { describe, expect, it, vi } from 'vitest';
import type { AgentEvent } from '../bridge/agentStream';
import { isPrivate, notificationFor, type PrivacyFacts } from './notifications';
import { filterPalette, paletteItems, type PaletteSources } from './palette';
import { badgeCount, waitingCount } from '../shared/waiting';

describe('palette', () => {
  const sources: PaletteSources = {
    shortcut: (k) => `⌘${k}`, feedbackOffered: true, organisationAccess: false,
    otherAgents: [{ id: 'ag_2', name: 'Robin' }],
    threads: [{ id: 't1', title: 'Trip to Bergen' }, { id: 't2', title: 'Secret', locked: true }, { id: 't3' }],
    docs: [{ id: 'd1' }],
    todos: [
      { id: 'td1', title: 'Run the numbers', status: 'open' }, { id: 'td2', title: 'Book the venue', status: 'suggested' },
      { id: 'td3', title: 'Renew the lease', status: 'done' }, { id: 'td4', title: 'Call the printer', status: 'dropped' },
    ],
  };
  const actions = { newConversation: vi.fn(), sendFeedback: vi.fn(), openPlace: vi.fn(), go: vi.fn(), selectAgent: vi.fn() };
  const items = paletteItems(sources, actions);
  const labels = (q: string) => filterPalette(items, q).map((i) => i.label);

  it('lists label matches before search-word matches, after trimming “go to”', () => {
    expect(labels('  Go to run')).toEqual(['Running', 'Run the numbers']);
    expect(labels('map')).toEqual(['Road ahead']);
    expect(labels('approvals')).toEqual(['Today']);
    expect(labels('zz')).toEqual([]);
  });

  it('offers the right items and runs them', () => {
    expect(labels('')).toContain('Switch to Robin');
    expect(labels('')).toContain('Side conversation');
    expect(labels('')).toContain('Untitled');
    expect(labels('secret')).toEqual([]);
    expect(labels('organisation')).toEqual([]);
    expect(filterPalette(items, '').filter((i) => i.group === 'Commitments').map((i) => i.label)).toEqual(['Run the numbers', 'Book the venue']);
    filterPalette(items, 'go to run')[0].run();
    expect(actions.go).toHaveBeenCalledWith('work', 'running');
    filterPalette(items, 'switch')[0].run();
    expect(actions.selectAgent).toHaveBeenCalledWith('ag_2');
  });
});

describe('notifications', () => {
  const open: PrivacyFacts = { thisDevice: { previews: true }, focusRead: true, focusWalled: false, walledIds: ['ctx_w'] };
  const privacy: Array<[string, Partial<PrivacyFacts>, AgentEvent, boolean]> = [
    ['a known device with previews', {}, {}, false],
    ['an unknown device', { thisDevice: undefined }, {}, true],
    ['previews off', { thisDevice: { previews: false } }, {}, true],
    ['the focus not read', { focusRead: false }, {}, true],
    ['a walled focus', { focusWalled: true }, {}, true],
    ['a locked event', {}, { locked: true }, true],
    ['an untrusted event', {}, { untrusted: true }, true],
    ['an event of a walled business', {}, { context_id: 'ctx_w' }, true],
  ];
  it.each(privacy)('content is private with %s: %s', (_, facts, event, expected) => {
    expect(isPrivate(event, { ...open, ...facts })).toBe(expected);
  });

  const cases: Array<[string, AgentEvent, boolean, object | null]> = [
    ['an approval, private', { kind: 'approval.requested', id: 'a1', summary: 'Send it' }, true,
      { title: 'Pilot needs your approval', body: 'Open Vorn to see what it wants to do.' }],
    ['an approval with a one-line summary', { kind: 'approval.requested', id: 'a1', summary: ' Send the quote ' }, false,
      { title: 'Pilot needs your approval', body: 'Send the quote', approval: { agent_id: 'ag_1', id: 'a1' } }],
    ['an approval with a long summary', { kind: 'approval.requested', id: 'a1', summary: `First line\n${'x'.repeat(300)}` }, false,
      { title: 'Pilot needs your approval', body: 'First line' }],
    ['an approval without a summary', { kind: 'approval.requested' }, false,
      { title: 'Pilot needs your approval', body: 'Open Today to decide.' }],
    ['a hand-over on this computer', { kind: 'browser.handover', id: 'brw_0123456789ab', where: 'mac', host: 'bank.example', reason: 'Sign in' }, false,
      { title: 'Waiting for you in Chromium on this computer', body: 'On bank.example: Sign in', open: 'vorn://browser/brw_0123456789ab' }],
    ['a hand-over without details', { kind: 'browser.handover', id: 'brw_0123456789ab' }, false,
      { title: 'Pilot needs you in the browser', body: 'In the browser: a step only you should do.', open: 'vorn://browser/brw_0123456789ab' }],
    ['a hand-over with a bad id', { kind: 'browser.handover', id: 'x' }, false, null],
    ['a notice, private', { kind: 'web.notify', text: 'Your brief' }, true, { title: 'Pilot', body: 'There’s something new for you in Vorn.' }],
    ['an empty notice', { kind: 'web.notify', text: ' ' }, false, null],
    ['anything else', { kind: 'work.started' }, false, null],
  ];
  it.each(cases)('%s', (_, event, privateContent, expected) => {
    expect(notificationFor(event, 'ag_1', 'Pilot', privateContent)).toEqual(expected);
  });
});

describe('waiting count and badge', () => {
  it('adds up what waits for the person', () => {
    expect(
      waitingCount({
        approvals: [{ id: 'a', status: 'pending' }],
        todos: [{ id: 't', title: '', status: 'suggested' }, { id: 'u', title: '', status: 'open' }],
        commitments: [
          { id: 'c', title: '', status: 'open', source_untrusted: true },
          { id: 'd', title: '', status: 'open', suggested: { id: 's' } },
          { id: 'e', title: '', status: 'open' },
        ],
        goals: [{ id: 'g', title: '', status: 'proposed' }, { id: 'h', title: '', status: 'active' }],
        status: { attention: [{ kind: 'run', level: 'warn', id: 'r', text: '' }, { kind: 'commitment', level: 'info', id: 'c', text: '' }] },
      }),
    ).toBe(6);
  });

  it.each([[1500, 999], [undefined, 0], [-3, 0], [12, 12]])('badge %s → %s', (badge, count) => {
    expect(badgeCount({ badge })).toBe(count);
  });
});
