import { describe, expect, it } from 'vitest';
import { fromServer, ServiceError } from '../bridge/errors';
import { decidedText, decisionFailure, decisionToast, payloadDetails, pinnedScreenshot, rewordRefusal, splitSummary } from './approvalRules';

describe('already-decided wording', () => {
  it.each([
    ['already executed', 'This was already approved, and it’s done.'],
    ['already approved', 'This was already approved.'],
    ['already executing', 'This was already approved, and it’s being carried out.'],
    ['already rejected', 'This was already rejected.'],
    ['already failed', 'This was already approved, but it didn’t go through.'],
    ['already interrupted', 'This was already approved, but it was interrupted.'],
    ['already decided', 'This was already decided.'],
    ['it was already withdrawn', 'This was already withdrawn.'],
    ['no approval apr_9', 'This request isn’t there any more.'],
    ['not found', 'This request isn’t there any more.'],
    ['the meeting moved, ask again', 'The meeting moved, ask again.'],
    ['bad_request', 'Something went wrong. Try again in a moment.'],
  ])('%s → %s', (detail, shown) => expect(decidedText(detail)).toBe(shown));

  it('rewords only 404 and 409 refusals of the decision', () => {
    const conflict = rewordRefusal(fromServer(409, 'already executed', '/agents/a/proxy/approvals/x')) as ServiceError;
    expect(conflict).toMatchObject({ status: 409, message: 'This was already approved, and it’s done.' });
    const gone = rewordRefusal(fromServer(404, 'no such approval', '/agents/a/proxy/approvals/x')) as ServiceError;
    expect(gone.message).toBe('No such approval.');
    const offline = fromServer(0, 'error sending request', '/agents/a/proxy/approvals/x');
    expect(rewordRefusal(offline)).toBe(offline);
  });
});

describe('decision answers', () => {
  it.each([
    [{ status: 'executed', result: 'sent' }, null],
    [{ error: 'already rejected' }, 'This was already rejected.'],
    [{ status: 'failed', result: 'the mailbox refused the message' }, 'Approved, but it didn’t go through: The mailbox refused the message.'],
    [{ status: 'failed', result: 'smtp_error' }, 'Approved, but it didn’t go through.'],
    [{ status: 'failed', result: { code: 5 } }, 'Approved, but it didn’t go through.'],
  ])('%j → %s', (answer, shown) => expect(decisionFailure(answer)?.message ?? null).toBe(shown));

  it('says an unreachable service may not have taken the decision, and nothing else does', () => {
    const path = '/agents/a/proxy/approvals/x';
    expect(decisionToast(fromServer(0, 'error sending request', path), 'approve'))
      .toBe('Couldn’t reach Vorn, so it may not have been approved. Check again once you’re online.');
    expect(decisionToast(fromServer(0, 'error sending request', path), 'reject'))
      .toBe('Couldn’t reach Vorn, so it may not have been rejected. Check again once you’re online.');
    expect(decisionToast(fromServer(0, '', path, undefined, true), 'approve')).toBe('Vorn took too long to answer. Try again in a moment.');
    expect(decisionToast(decisionFailure({ status: 'failed' }), 'approve')).toBe('Approved, but it didn’t go through.');
  });
});

describe('summary and payload', () => {
  it('splits the head from the body and drops a closing screenshot line', () => {
    expect(splitSummary('Send the quote\n\nHi Ines,\nhere it is.\n\nScreenshot: shots/a.png', 'email_send'))
      .toEqual({ head: 'Send the quote', body: 'Hi Ines,\nhere it is.', raw: false });
    expect(splitSummary('Send the quote\nScreenshot: kept', 'email_send').body).toBe('');
    expect(splitSummary('email_send: to=a@b.c', 'email_send').raw).toBe(true);
  });

  it.each([
    [{ to: [{ name: 'Ines' }, 'b@c.d'], subject: 'Quote', body: 'Hi', attachments: [{ name: 'q.pdf' }] },
      [['To', 'Ines, b@c.d'], ['Subject', 'Quote'], ['Message', 'Hi'], ['Files', 'q.pdf']]],
    [{ title: 'Site visit', attendees: ['Tomas'], location: 'Oslo' }, [['What', 'Site visit'], ['Where', 'Oslo'], ['With', 'Tomas']]],
    [{ attendees: [] }, [['What', 'Untitled event']]],
    [{ channel: '#studio', text: 'Done' }, [['In', '#studio'], ['Message', 'Done']]],
    [{ file: { name: 'plan.pdf' }, with: ['ines@x.no'], role: 'writer' }, [['File', 'plan.pdf'], ['With', 'ines@x.no, can edit']]],
    [{ file: 'plan.pdf', with: 'ines@x.no', role: 'commenter' }, [['File', 'plan.pdf'], ['With', 'ines@x.no, can commenter']]],
    ['{"max_amount": 40, "vendor": {"id": 1}}', [['Max amount', '40'], ['Vendor', '{"id":1}']]],
    ['not json', []],
  ])('%j', (payload, rows) => expect(payloadDetails(payload)).toEqual(rows));

  it('finds the pinned page picture of a browser action only', () => {
    expect(pinnedScreenshot('browser_action', { pinned: { screenshot: 'shots/p.png' } })).toBe('shots/p.png');
    expect(pinnedScreenshot('browser_action', '{"pinned":{"screenshot":"shots/q.png"}}')).toBe('shots/q.png');
    expect(pinnedScreenshot('email_send', { pinned: { screenshot: 'shots/p.png' } })).toBeNull();
    expect(pinnedScreenshot('browser_action', { pinned: {} })).toBeNull();
  });
});
