import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { call, failure, FIXED_NOW, pageGlobals, px } from './demoTest';

pageGlobals();
const { resetFakeService } = await import('../fakeService');
const { demoState } = await import('../demoState');

type Plate = { day: string; tz: string; as_of: string; items: Array<Record<string, unknown> & { key: string }>; counts: Record<string, number> };
const plate = async () => (await call('GET', px('plate'))) as Plate;
const item = async (key: string) => (await plate()).items.find((i) => i.key === key);

// 2026-03-05 is a Thursday; 11:00 in Oslo at the fixed clock.
const oslo = (iso: string) => new Date(iso).getTime() / 1000;

beforeEach(() => {
  vi.useFakeTimers({ now: FIXED_NOW });
  resetFakeService();
  const s = demoState();
  s.todos[0].due_at = oslo('2026-03-03T17:00:00+01:00');           // two days late
  s.todos[1].due_at = oslo('2026-03-01T12:00:00+01:00');           // a suggestion, late
  s.commitments[0].due_at = oslo('2026-03-05T09:00:00+01:00');     // earlier today
  s.commitments[1].source_untrusted = false;
  s.commitments[1].due_at = oslo('2026-03-05T17:00:00+01:00');     // today, a date without a time
});
afterEach(() => vi.useRealTimers());

describe('the Today plate', () => {
  it('dates, sorts and words the items in the person’s time zone', async () => {
    const p = await plate();
    expect(p).toMatchObject({ day: '2026-03-05', tz: 'Europe/Oslo', as_of: '2026-03-05T11:00:00+01:00' });
    const keys = p.items.map((i) => i.key);
    expect(keys.slice(0, 2)).toEqual(['suggestion:td_2', 'todo:td_1']);
    expect(await item('todo:td_1')).toMatchObject({ when: 'overdue', days_late: 2, says: 'due Tue 3 Mar, 2 days overdue', label: 'to-do' });
    expect(await item('suggestion:td_2')).toMatchObject({ needs: 'decision', says: 'due Sun 1 Mar, 4 days overdue, not accepted yet' });
    expect(await item('promise:cm_1')).toMatchObject({ when: 'today', past_time: true, says: 'due today at 09:00, that time has gone' });
    expect(await item('owed:cm_2')).toMatchObject({ when: 'today', past_time: false, says: 'due today', lane: 'waiting' });
    expect(await item('approval:apr_1')).toMatchObject({ when: 'today', needs: 'approval', actions: [{ id: 'open' }, { id: 'tell', label: 'Tell Juniper about this' }] });
    expect(await item('fix:acc_outlook')).toMatchObject({ needs: 'fix', actions: [{ id: 'reconnect', label: 'Reconnect' }] });
    expect(await item('reminder:tk_rem1')).toMatchObject({ lane: 'scheduled', says: 'today 16:00' });
    const approvalsFirst = keys.indexOf('approval:apr_1') < keys.indexOf('promise:cm_1');
    expect(approvalsFirst).toBe(true);
    expect(p.counts).toMatchObject({ overdue: 2, overdue_unaccepted: 0, approvals: 2, fixes: 1, waiting: 2, scheduled: 2 });
  });

  it('a promise names who it is for in its actions', async () => {
    const promise = await item('promise:cm_1');
    expect(promise?.actions).toEqual(expect.arrayContaining([expect.objectContaining({ label: 'Reply to Ines Vale', starter: 'Email Ines Vale about this: ' })]));
  });

  it('reminding checks the time and ties the reminder to the item', async () => {
    const yesterday = await failure('POST', px('plate/todo:td_1/act'), { action: 'remind', when: '2026-03-04' });
    expect(yesterday).toMatchObject({ status: 400, message: 'that time has passed (it is 11:00 on Thu 5 Mar for the principal): give one ahead of now' });
    expect(await failure('POST', px('plate/todo:td_1/act'), { action: 'remind', when: 'someday' })).toMatchObject({
      status: 400, message: "when is 'today', 'tomorrow', 'week', or an ISO date or date and time (2026-12-01T09:00)" });
    const done = (await call('POST', px('plate/todo:td_1/act'), { action: 'remind', when: 'tomorrow' })) as { did: string; item: { reminder_at: number } };
    expect(done.did).toBe('Reminder set for Fri 6 Mar 09:00');
    expect(done.item.reminder_at).toBe(oslo('2026-03-06T09:00:00+01:00'));
  });

  it.each([
    ['todo:td_1', 'move', 'week', 'Moved to Thu 12 Mar'],
    ['todo:td_1', 'done', '', 'Done'],
    ['suggestion:td_2', 'accept', '', 'On your list'],
    ['suggestion:td_2', 'dismiss', '', 'Dismissed'],
    ['owed:cm_2', 'drop', '', 'Dropped'],
    ['reminder:tk_rem1', 'cancel', '', 'Reminder cancelled'],
    ['waiting_reply:wt_1', 'cancel', '', 'No longer waiting'],
  ])('%s %s', async (key, action, when, did) => {
    expect(await call('POST', px(`plate/${key}/act`), { action, when })).toMatchObject({ ok: true, did, key });
  });

  it('refuses what cannot be done, and items that left', async () => {
    expect(await failure('POST', px('plate/todo:td_1/act'), { action: 'explode' })).toMatchObject({
      status: 400, message: 'action is one of remind, done, drop, move, accept, dismiss, cancel, retry' });
    expect(await failure('POST', px('plate/approval:apr_1/act'), { action: 'done' })).toMatchObject({ status: 400, message: "that can't be done to approval waiting for your yes" });
    await call('POST', px('plate/todo:td_1/act'), { action: 'done' });
    expect(await failure('POST', px('plate/todo:td_1/act'), { action: 'done' })).toMatchObject({ status: 404, message: "that item isn't on your plate any more" });
  });
});
