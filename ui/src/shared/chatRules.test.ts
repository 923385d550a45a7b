import { describe, expect, it } from 'vitest';
import { activityLabel, addFiles, chosenLabel, codeCommand, codeHints, filesOnlyText, fromTranscript, toolNames, viaChannel, visibleMessages, type ShownMessage } from './chatRules';

describe('what the assistant is doing, in words', () => {
  it.each([
    ['offer_choices', 'Showing you the options'],
    ['gmail.search', 'Looking through your email'],
    ['calendar.list', 'Checking your calendar'],
    ['drive.fetch', 'Searching your documents'],
    ['memory.recall', 'Recalling what it knows about you'],
    ['slack.read', 'Reading your messages'],
    ['web.search', 'Searching the web'],
    ['delegate', 'Handing work to the background'],
    ['thinking', 'Thinking'],
    ['reviews.open', 'Using reviews open'],
    ['crm_lookup now', 'Using crm lookup'],
  ])('%s → %s', (tool, label) => expect(activityLabel(tool)).toBe(label));

  it('reads tools as text or records under any of the three names', () => {
    expect(toolNames({ tools: ['web.search', { name: 'email.draft' }, { tool: 'docs.update' }] })).toEqual(['web.search', 'email.draft', 'docs.update']);
    expect(toolNames({ tool: 'calendar.list' })).toEqual(['calendar.list']);
    expect(toolNames({ names: [] })).toEqual([]);
  });
});

describe('which messages the view shows', () => {
  const user = (key: string, text: string, createdAt: number, extra: Partial<ShownMessage> = {}): ShownMessage => ({ key, role: 'user', text, createdAt, ...extra });
  const reply = (key: string, createdAt: number): ShownMessage => ({ key, role: 'assistant', text: 'ok', createdAt });

  it('drops a pending message once the transcript holds it, one pending message per stored one', () => {
    const stored = [user('m1', 'hello', 1000)];
    const pending = [user('l1', 'hello ', 1005), user('l2', 'hello', 1006)];
    expect(visibleMessages(stored, [], pending).map((m) => m.key)).toEqual(['m1', 'l2']);
  });

  it('keeps a pending message when the stored twin is older than 15 seconds, or it failed', () => {
    expect(visibleMessages([user('m1', 'hi', 900)], [], [user('l1', 'hi', 1000)]).map((m) => m.key)).toEqual(['m1', 'l1']);
    expect(visibleMessages([user('m1', 'hi', 1000)], [], [user('l1', 'hi', 1000, { failed: true })]).map((m) => m.key)).toEqual(['m1', 'l1']);
  });

  it('drops the waiting note once a newer reply arrives, and puts notices in time order', () => {
    const note: ShownMessage = { key: 'l9', role: 'system', kind: 'waiting', text: 'taking a while', createdAt: 1000 };
    const notice: ShownMessage = { key: 'n1', role: 'assistant', notice: true, text: 'n', createdAt: 950 };
    expect(visibleMessages([reply('m1', 900)], [notice], [note]).map((m) => m.key)).toEqual(['m1', 'n1', 'l9']);
    expect(visibleMessages([reply('m1', 900), reply('m2', 1100)], [], [note]).map((m) => m.key)).toEqual(['m1', 'm2']);
  });

  it('hides the chosen-files block of a user message and counts its files', () => {
    const text = 'Summarise these\n\n[Files I chose: document_read doc_id=doc_1; drive_fetch account=acc_1 file_id=f:2]';
    expect(fromTranscript({ id: '1', role: 'user', text })).toMatchObject({ text: 'Summarise these', chosen: 2 });
    expect(chosenLabel(1)).toBe('1 file chosen');
    expect(fromTranscript({ id: '2', role: 'assistant', text })).toMatchObject({ text, chosen: 0 });
  });

  it('a message sent with chosen files is absorbed by its stored twin, whose block is hidden', () => {
    const stored = fromTranscript({ id: '3', role: 'user', text: 'Compare\n\n[Files I chose: document_read doc_id=lib_1]', created_at: 1010 });
    expect(visibleMessages([stored], [], [user('l1', 'Compare', 1000, { chosen: 1 })]).map((m) => m.key)).toEqual(['m3']);
  });

  it.each([
    [['a.pdf'], 0, 'Here’s a.pdf'],
    [['a.pdf', 'b.pdf'], 0, 'Here are some files'],
    [['a.pdf'], 2, 'Here are some files'],
    [[], 3, 'Please look at these files.'],
  ])('files alone: %j and %i chosen → %s', (names, chosen, text) => expect(filesOnlyText(names, chosen)).toBe(text));

  it('shows the lead of a message with choices', () => {
    const m = fromTranscript({ id: '7', role: 'assistant', text: 'long text', created_at: 5, choices: { id: 'c', lead: 'Pick one' } });
    expect(m).toMatchObject({ key: 'm7', text: 'Pick one', createdAt: 5 });
    expect(fromTranscript({ id: '8', role: 'tool', text: 'x' }).role).toBe('system');
  });
});

describe('the composer', () => {
  it.each([
    ['/code fix the login page', 'fix the login page'],
    ['/CODE', ''],
    ['  /code   tidy `app.ts`  ', 'tidy `app.ts`'],
    ['/codex now', null],
    ['please /code this', null],
  ])('%j → %j', (text, task) => expect(codeCommand(text)).toBe(task));

  it('finds paths and backquoted names as hints', () => {
    expect(codeHints('fix ~/work/site/index.html: and `login.tsx` in /srv/app/ and `x`')).toEqual(['~/work/site/index.html', '/srv/app', 'login.tsx']);
  });

  it('refuses files over 25 MB together and keeps ten in all', () => {
    const f = (name: string, size = 10) => ({ name, size });
    expect(addFiles([f('a')], [f('big', 30 * 1024 * 1024), f('b')])).toEqual({ files: [f('a')], refused: 'big is larger than 25 MB' });
    const ten = Array.from({ length: 10 }, (_, i) => f(`f${i}`));
    expect(addFiles(ten, [f('eleventh')]).files).toHaveLength(10);
    expect(addFiles(ten, [f('eleventh')]).files.map((x) => x.name)).not.toContain('eleventh');
  });

  it.each([['web', null], ['web-voice', null], ['whatsapp', 'via WhatsApp'], ['sms', 'via Text'], [undefined, null]])('channel %s → %s', (c, via) =>
    expect(viaChannel(c)).toBe(via),
  );
});
