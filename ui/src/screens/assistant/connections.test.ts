import { describe, expect, it } from 'vitest';
import { actionFailure, businessId, fileKind, indexResult, uploadSummary, providerKind, sortAccounts, syncResult, testResult, type Account } from './connectionRules';
import {
  browserHeadline, chromeLine, elsewhereNote, filesHeadline, messagesProblem, ownership, recordLine, type BrowserStatus, type FilesStatus,
} from './computerRules';

const browser = (over: Partial<BrowserStatus>): BrowserStatus => ({
  supported: true, on: true, assistant: 'ag_1', chrome: { name: 'Chromium', version: '146' }, others: [], connected: true,
  assistant_here: true, in_use: false, session: null, problem: null, vorn: null, ...over,
});

const files = (over: Partial<FilesStatus>): FilesStatus => ({
  supported: true, on: true, assistant: 'ag_1', folders: [{ id: 'f1', name: 'Documents' }], suggested: [], connected: true,
  assistant_here: true, problem: null, vorn: null, record: [], ...over,
});

describe('whose the feature is', () => {
  it.each([
    ['on for this assistant', { on: true, assistant: 'ag_1' }, { onHere: true, onForAnother: false, onElsewhere: false }],
    ['on for another assistant', { on: true, assistant: 'ag_2' }, { onHere: false, onForAnother: true, onElsewhere: false }],
    ['on for this assistant on another computer', { on: false, assistant: null, vorn: { on: true, this_device: false, device: null, connected: true } },
      { onHere: false, onForAnother: false, onElsewhere: true }],
    ['the service says on here but this computer is off', { on: false, assistant: null, vorn: { on: true, this_device: true, device: null, connected: false } },
      { onHere: false, onForAnother: false, onElsewhere: false }],
  ])('%s', (_, status, expected) => expect(ownership(status, 'ag_1')).toEqual(expected));

  it('names the other computer only when it is known', () => {
    const vorn = { on: true, this_device: false, connected: true, device: 'Studio PC' };
    expect(elsewhereNote('files', { on: false, assistant: null, vorn }, 'ag_1', 'Pilot'))
      .toBe('This is on for Pilot on another computer (Studio PC). Turning it on here moves it to this computer.');
    expect(elsewhereNote('browser', { on: false, assistant: null, vorn: { ...vorn, device: null } }, 'ag_1', 'Pilot'))
      .toBe('This is on for Pilot on another computer. Turning it on here moves it to this computer.');
    expect(elsewhereNote('browser', { on: true, assistant: 'ag_2' }, 'ag_1', 'Pilot')).toMatch(/^The browser on this computer is on for another/);
  });
});

describe('the browser pill: the first state that applies', () => {
  it.each([
    [{ assistant: 'ag_2' }, 'Off'],
    [{ problem: { kind: 'signed_out', text: '' }, in_use: true }, 'Needs attention'],
    [{ chrome: null }, 'Needs attention'],
    [{ in_use: true }, 'In use now'],
    [{}, 'On, connected'],
    [{ assistant_here: false }, 'On, waiting for your assistant'],
    [{ connected: false }, 'On, connecting'],
    [{ demo_note: 'This is the demo' }, 'On in the demo'],
    [{ demo_note: 'This is the demo', on: false }, 'Off'],
  ] as Array<[Partial<BrowserStatus>, string]>)('%j → %s', (over, pill) => expect(browserHeadline(browser(over), 'ag_1', 'Pilot').pill).toBe(pill));
});

describe('the Chromium line', () => {
  it.each([
    [{}, 'Chromium 146 was found on this computer.'],
    [{ chrome: { name: 'Chromium', version: null } }, 'Chromium was found on this computer.'],
    [{ chrome: null, others: ['Microsoft Edge'] }, 'Chromium isn’t installed. Edge and Brave aren’t supported yet.'],
    [{ chrome: null }, 'Chromium isn’t installed on this computer. Install it, then turn this on.'],
  ] as Array<[Partial<BrowserStatus>, string]>)('%j', (over, line) => expect(chromeLine(browser(over))).toBe(line));
});

describe('the Files pill', () => {
  it.each([
    [{ on: false }, 'Off', 'Off. Pilot can’t look at any file on this computer.'],
    [{ problem: { kind: 'turned_off', text: 'x' } }, 'Needs attention', 'On, but something is in the way.'],
    [{ folders: [] }, 'On, no folder yet', 'On, with no folder chosen. Pilot can’t find anything until you choose one.'],
    [{}, 'On, 1 folder', 'On, 1 folder. Pilot can search it when you ask.'],
    [{ folders: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }] }, 'On, 2 folders', 'On, 2 folders. Pilot can search them when you ask.'],
    [{ connected: false }, 'On, connecting', 'On, connecting to Vorn. If this stays, check this computer’s internet connection.'],
  ] as Array<[Partial<FilesStatus>, string, string]>)('%j', (over, pill, line) =>
    expect(filesHeadline(files(over), 'ag_1', 'Pilot')).toMatchObject({ pill, line }));
});

describe('the access record', () => {
  const now = new Date(2026, 11, 12, 15, 0);
  const today = new Date(2026, 11, 12, 9, 5).getTime() / 1000;
  const earlier = new Date(2026, 10, 3, 18, 40).getTime() / 1000;
  it.each([
    [{ op: 'search', what: 'lease', outcome: 'ok', n: 1, at: today }, ['Searched for', 'lease', '1 result · Today, 09:05']],
    [{ op: 'search', what: '', outcome: 'ok', n: 4, at: today }, ['Searched for', '(nothing)', '4 results · Today, 09:05']],
    [{ op: 'info', what: 'a.pdf', outcome: 'ok', at: today }, ['Looked at', 'a.pdf', 'its size and date · Today, 09:05']],
    [{ op: 'read', what: 'a.txt', outcome: 'ok', n: 1023, at: today }, ['Read', 'a.txt', '1023 bytes · Today, 09:05']],
    [{ op: 'fetch', what: 'b.pdf', outcome: 'ok', n: 1536, at: earlier }, ['Fetched', 'b.pdf', '1.5 KB · 3 Nov, 18:40']],
    [{ op: 'fetch', what: 'c.zip', outcome: 'ok', n: 3 * 1048576, at: today }, ['Fetched', 'c.zip', '3.0 MB · Today, 09:05']],
    [{ op: 'read', what: 'keys', outcome: 'not_allowed', at: today }, ['Read', 'keys', 'refused: never shown or read · Today, 09:05']],
    [{ op: 'list', what: 'x', outcome: 'strange', at: today }, ['list', 'x', 'refused · Today, 09:05']],
  ])('%j', (entry, [op, what, rest]) => expect(recordLine(entry, now)).toEqual({ op, what, rest }));
});

describe('Messages problems lead to the setting that fixes them', () => {
  it.each([
    ['Vorn needs Full Disk Access to read Messages', 'disk'],
    ['Vorn isn’t allowed to control Messages', 'automation'],
    ['The Messages database is locked', null],
  ])('%s', (text, setting) => expect(messagesProblem(text).setting).toBe(setting));
});

describe('accounts', () => {
  it.each([
    ['gmail', 'google'], ['google-workspace', 'google'], ['outlook', 'microsoft'], ['ms365', 'microsoft'], ['office365', 'microsoft'],
    ['slack', 'slack'], ['whatsapp', 'whatsapp'], ['messages', 'imessage'], ['imap', 'imap'], ['fastmail', 'imap'],
  ])('provider %s is %s', (provider, kind) => expect(providerKind(provider)).toBe(kind));

  it('lists accounts that need the person first', () => {
    const acc = (id: string, status: string): Account => ({ id, provider: 'imap', status });
    const order = sortAccounts([acc('a', 'disabled'), acc('b', 'active'), acc('c', 'needs_reconnect'), acc('d', 'syncing'), acc('e', 'error')]);
    expect(order.map((a) => a.id)).toEqual(['c', 'e', 'b', 'd', 'a']);
  });

  it.each([
    [{ ok: true, email: 'm@x.example', inbox_messages: 12 }, 'Connection works. Signed in as m@x.example. 12 messages in the inbox.'],
    [{ ok: true }, 'Connection works.'],
    [{ ok: false, error: null }, 'The connection test failed.'],
  ])('test answer %j', (answer, text) => expect(testResult(answer).text).toBe(text));

  it.each([
    [{ ok: true, new_items: 1 }, '+1 new item'], [{ ok: true, new_items: 0 }, 'Up to date. No new items.'], [{ ok: false }, 'Sync failed.'],
  ])('sync answer %j', (answer, text) => expect(syncResult(answer).text).toBe(text));

  it.each([
    [{ ok: true, new_items: 2 }, 'Indexed 2 new items.'], [{ ok: true, new_items: 0 }, 'Up to date. Nothing new to index.'], [{ ok: false }, 'Indexing failed.'],
  ])('index answer %j', (answer, text) => expect(indexResult(answer).text).toBe(text));

  it.each([
    ['application/pdf', 'PDF'], ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'Sheet'],
    ['application/vnd.google-apps.presentation', 'Slides'], ['application/vnd.google-apps.document', 'Doc'],
    ['text/plain', 'Text'], ['image/png', 'Image'], ['application/zip', 'File'], [null, 'File'],
  ])('a file of type %s is a %s', (mime, kind) => expect(fileKind(mime)).toBe(kind));

  it.each([
    ['a list', [{ title: 'a.pdf', chunks: 3 }, { title: 'b.doc', error: 'Not a Word file' }, { path: 'c.txt', error: '' }],
      '1 of 3 files indexed. 2 could not be read.', ['3 passages', 'Not a Word file', 'Skipped']],
    ['documents inside an object', { documents: [{ title: 'a.pdf', zip_path: 'board/a.pdf' }] }, '1 of 1 file indexed.', ['Indexed']],
    ['an answer without a list', { ok: true }, '2 of 2 files indexed.', ['Indexed', 'Indexed']],
  ])('upload answer as %s', (_, answer, line, outcomes) => {
    const summary = uploadSummary(answer, ['x.pdf', 'y.pdf']);
    expect(summary.line).toBe(line);
    expect(summary.files.map((f) => f.outcome)).toEqual(outcomes);
  });

  it('drops the “could not connect:” prefix of a refusal', () => {
    expect(actionFailure('could not connect: the mailbox refused that password.')).toBe('The mailbox refused that password.');
  });

  it.each([
    ['Été & Co', [], 'ete-co'], ['Été & Co', ['ete-co'], 'ete-co-2'], ['Été & Co', ['ete-co', 'ete-co-2'], 'ete-co-3'],
    ['  ', [], 'context'], ['a_b  c--d', [], 'a-b-c-d'], ['x'.repeat(50), [], 'x'.repeat(40)],
  ])('business %j with %j taken → %s', (name, taken, id) => expect(businessId(name, taken)).toBe(id));
});
