import { describe, expect, it } from 'vitest';
import { fromServer, isUsableSentence, toServiceError, userMessage } from './errors';

const GOALS = '/agents/a/proxy/goals';

describe('failures become sentences', () => {
  // [what, status, detail, path, timeout, message, notYet]
  const cases: Array<[string, number, string, string, boolean, string, boolean]> = [
    ['a feature the service lacks', 404, 'not found', GOALS, false, 'Goals arrive with the next Vorn update. Your Vorn doesn’t offer them yet.', true],
    ['a missing item of a known feature', 404, 'not found', `${GOALS}/g1/steps`, false, 'That isn’t there any more. It may have been deleted.', false],
    ['a method the service lacks', 405, 'method not allowed', '/agents/a/proxy/docs/d1/shares', false, 'Docs arrive with the next Vorn update. Your Vorn doesn’t offer them yet.', true],
    ['a route the portal keeps back', 403, 'not available in the portal', '/agents/a/proxy/working', false, 'Live status arrives with the next Vorn update. Your Vorn doesn’t offer it yet.', true],
    ['an unknown feature', 404, '404 error', '/agents/a/proxy/zebra', false, 'This arrives with the next Vorn update. Your Vorn doesn’t offer it yet.', true],
    ['a path outside the allow-list', 403, 'not an address the app may call', '/admin', false, 'Vorn Desktop can’t open that.', false],
    ['forbidden', 403, 'forbidden', '/me', false, 'You don’t have access to that.', false],
    ['offline, technical', 0, 'error sending request for url (https://x)', '/me', false, 'Vorn can’t be reached. Check your connection and try again.', false],
    ['offline, a sentence', 0, 'No connection: check your network', '/me', false, 'No connection: check your network.', false],
    ['the save dialog closed', 0, 'the save dialog closed', '/files', false, 'The file wasn’t saved.', false],
    ['an unwritable folder', 0, "can't save there (os error 13)", '/files', false, 'The file couldn’t be saved there. Choose another folder.', false],
    ['a usable detail wins', 400, 'current password is wrong', '/account', false, 'Current password is wrong.', false],
    ['a code is not a sentence', 400, 'bad_request', '/account', false, 'Vorn couldn’t do that. Check what you entered and try again.', false],
    ['a server failure', 500, 'the database is resting', '/me', false, 'Something went wrong in Vorn. Try again in a moment.', false],
    ['a gateway failure', 503, 'no answer', '/me', false, 'Your assistant can’t be reached right now. Try again in a moment.', false],
    ['a time-out', 0, '', '/me', true, 'Vorn took too long to answer. Try again in a moment.', false],
    ['signed out', 401, 'token expired', '/me', false, 'Your sign-in has ended. Sign in again.', false],
    ['a conflict', 409, '{"error":"stale"}', '/docs', false, 'That changed in the meantime. Look again, then try once more.', false],
    ['too large', 413, 'payload too large', '/upload', false, 'That’s too large.', false],
    ['too often', 429, 'too many requests', '/chat', false, 'That’s been tried too often. Wait a little and try again.', false],
    ['unprocessable', 422, 'the date is in the past', '/tasks', false, 'Vorn couldn’t use what was sent. Check it and try again.', false],
    ['anything else', 418, 'Traceback (most recent call last)', '/x', false, 'Something went wrong. Try again in a moment.', false],
  ];
  it.each(cases)('%s', (_, status, detail, path, timeout, message, notYet) => {
    const e = fromServer(status, detail, path, undefined, timeout);
    expect(e.message).toBe(message);
    expect(e.notYet).toBe(notYet);
    expect(e.raw).toBe(detail);
  });

  it('derives offline and timed-out', () => {
    expect(fromServer(0, '', '/me', undefined, true)).toMatchObject({ timedOut: true, offline: false });
    expect(fromServer(502, '', '/me')).toMatchObject({ timedOut: false, offline: true });
    expect(fromServer(404, 'not found', '/me')).toMatchObject({ offline: false });
  });

  it('accepts native records, fake-service errors and plain texts', () => {
    const native = toServiceError({ status: 400, detail: 'that name is taken', data: { field: 'name' } }, '/apps');
    expect(native).toMatchObject({ message: 'That name is taken.', data: { field: 'name' }, status: 400 });
    const fake = Object.assign(new Error('no such approval'), { status: 404, data: { detail: 'no such approval' } });
    expect(toServiceError(fake, '/agents/a/proxy/approvals/x').message).toBe('No such approval.');
    expect(toServiceError('Not in the preview: portal_api', '/me')).toMatchObject({ status: 0, message: 'Not in the preview: portal_api.' });
    expect(toServiceError(native, '/other')).toBe(native);
  });
});

describe('userMessage', () => {
  const fallback = 'Something went wrong. Try again in a moment.';
  const cases: Array<[string, unknown, string]> = [
    ['nothing', undefined, fallback],
    ['a sentence', 'the folder is gone', 'The folder is gone.'],
    ['a technical text', 'TypeError: x is not a function', fallback],
    ['a friendly error', fromServer(401, '', '/me'), 'Your sign-in has ended. Sign in again.'],
    ['a native record', { status: 403, detail: 'not an address the app may call' }, 'Vorn Desktop can’t open that.'],
    ['a programming error', new TypeError('Cannot read properties of undefined'), fallback],
    ['an error with a sentence', new Error('the picture is too big to send'), 'The picture is too big to send.'],
  ];
  it.each(cases)('%s', (_, failure, shown) => expect(userMessage(failure)).toBe(shown));
});

describe('isUsableSentence', () => {
  it.each([
    ['Your calendar is not connected', true],
    ['   ', false],
    ['x'.repeat(401), false],
    ['502 error', false],
    ['Gateway Time-out', false],
    ['not_allowed_here', false],
    ['<html>oops</html>', false],
    ['failed at handler.run (server.js:10)', false],
    ['value was null', false],
    ['boost::beast stream truncated', false],
  ])('%s → %s', (text, usable) => expect(isUsableSentence(text)).toBe(usable));
});
