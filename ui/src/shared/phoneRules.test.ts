import { describe, expect, it } from 'vitest';
import {
  changedFields, channelState, isImageData, isOn, newlyPaired, ownerNumber, pairedLine, pairingGroups, pairingSpoken, pinLine, pinReady,
  pinToSave, primaryLine, registrationTexts, shortName, shownChannels, startingLine, summaryRows, waitsForCode, type Channel, type ChannelsRecord,
} from './phoneRules';

const ch = (name: string, extra: Partial<Channel> = {}): Channel => ({ name, configured: false, owner: null, ...extra });

describe('channels', () => {
  it('lists the six in order, texts only with Twilio and email only with its sender', () => {
    const record: ChannelsRecord = { channels: ['email', 'web', 'sms', 'imessage', 'whatsapp', 'slack', 'telegram'].map((n) => ch(n)), providers: { resend: true } };
    expect(shownChannels(record).map((c) => c.name)).toEqual(['whatsapp', 'telegram', 'email', 'slack', 'imessage']);
    expect(shownChannels({ ...record, providers: { twilio: true } }).map((c) => c.name)).toEqual(['whatsapp', 'telegram', 'sms', 'slack', 'imessage']);
    expect(shortName('web')).toBe('Vorn');
  });

  it.each([
    [ch('email', { configured: true }), 'ok', 'On'],
    [ch('email', { last_error: 'x' }), 'idle', 'Not set up'],
    [ch('telegram', { owner: { id: '1' }, last_error: 'x' }), 'ok', 'Paired'],
    [ch('telegram', { configured: true, last_error: 'bad token' }), 'err', 'Needs attention'],
    [ch('sms', { configured: true }), 'accent', 'Ready'],
    [ch('whatsapp', { link: { state: 'qr' } }), 'accent', 'Linking'],
    [ch('slack'), 'idle', 'Not set up'],
  ] as const)('%j is %s: %s', (channel, tone, text) => expect(channelState(channel)).toEqual({ tone, text }));

  it.each([
    ['482913', ['482', '913'], 'Pairing code 4 8 2 9 1 3'],
    ['hq7e4mzk', ['hq7e', '4mzk'], 'Pairing code h q 7 e 4 m z k'],
    ['ab-12', ['ab-12'], 'Pairing code a b - 1 2'],
  ])('groups the code %s', (code, groups, spoken) => {
    expect(pairingGroups(code)).toEqual(groups);
    expect(pairingSpoken(code)).toBe(spoken);
  });

  it.each([
    ['whatsapp', '4791234567:12@s.whatsapp.net', '+4791234567'],
    ['sms', '+47 (912) 34-567', '+4791234567'],
    ['imessage', 'maren@icloud.example', 'maren@icloud.example'],
    ['imessage', 'abc', null],
    ['whatsapp', '12345:1@s.whatsapp.net', '12345:1@s.whatsapp.net'],
    ['telegram', '4791234567', null],
  ])('the %s owner %s has the number %s', (name, id, number) => expect(ownerNumber(ch(name, { owner: { id } }))).toBe(number));

  it('says who is paired, with the number only beside a name', () => {
    expect(pairedLine(ch('whatsapp', { owner: { id: '4791234567@s', name: 'Maren' } }), '3 Mar', '2 h ago')).toBe('Paired as Maren, +4791234567, since 3 Mar. Last message 2 h ago.');
    expect(pairedLine(ch('sms', { owner: { id: '+4791234567' } }), '', '')).toBe('Paired as +4791234567.');
    expect(pairedLine(ch('telegram', { owner: { id: 'tg_1' } }), '3 Mar 2025', '')).toBe('Paired as you, since 3 Mar 2025.');
  });

  it('notices channels that gained an owner, not the first record nor the portal', () => {
    const before: ChannelsRecord = { channels: [ch('whatsapp'), ch('telegram', { owner: { id: '1' } }), ch('web')] };
    const after: ChannelsRecord = { channels: [ch('whatsapp', { owner: { id: '2' } }), ch('telegram', { owner: { id: '1' } }), ch('web', { owner: { id: '3' } })] };
    expect(newlyPaired(before, after)).toEqual(['whatsapp']);
    expect(newlyPaired(undefined, after)).toEqual([]);
  });

  it.each([
    [{ primary: 'app' }, 'Proactive messages go to the Vorn app on your phone, as notifications. Briefs, reminders and urgent alerts arrive there first.'],
    [{ primary: 'web', channels: [ch('telegram', { owner: { id: '1' } })] }, 'Proactive messages appear here in Vorn. Choose Make primary on a paired channel to get them on your phone instead.'],
    [{ primary: 'telegram', channels: [ch('telegram'), ch('email', { owner: { id: 'e' } })] }, 'Until a phone is paired, proactive messages from Juniper appear here in Vorn.'],
    [{ primary: 'telegram', channels: [ch('telegram', { owner: { id: '1' } })] }, 'Proactive messages go to Telegram. Briefs, reminders and urgent alerts arrive there first.'],
  ])('the primary line for %j', (record, line) => expect(primaryLine(record, 'Juniper')).toBe(line));

  it('lists texted registration codes, newest first, without guest invitations', () => {
    const texts = ch('sms', { other_messages: [
      { body: 'Your code: 318-204', ts: 5 }, { body: 'Reply to chat as a guest 482 913', ts: 9 }, { body: 'Maren wants to chat 111111', ts: 8 },
      { body: 'code 123456', ts: 7 }, { body: 'no code here', ts: 6 }, { body: '999 000', ts: 1 }, { body: '222-333', ts: 2 },
    ] });
    expect(registrationTexts(texts).map((m) => m.body)).toEqual(['code 123456', 'Your code: 318-204', '222-333']);
  });

  it('sends typed secrets and changed plain fields only', () => {
    const setup = { token: { secret: true, set: true }, to: { value: 'a@b.c' }, name: { value: 'x' } };
    expect(changedFields(setup, { token: '', to: ' a@b.c ', name: 'y ' })).toEqual({ name: 'y' });
    expect(changedFields(setup, { token: ' t ', to: 'a@b.c', name: 'x' })).toEqual({ token: ' t ' });
  });

  it.each([['on', true], ['YES', true], ['true', true], ['1', true], ['', false], ['off', false], [undefined, false]])('reads %s as on: %s', (v, on) => expect(isOn(v)).toBe(on));

  it('shows only image data addresses as the link code', () => {
    expect(isImageData('data:image/png;base64,AAAA')).toBe(true);
    expect(isImageData('data:image/svg+xml,<svg/>')).toBe(true);
    expect(isImageData('https://example.com/qr.png')).toBe(false);
    expect(isImageData('data:text/html,<b>')).toBe(false);
  });

  it.each([[0, 'This can take up to 20 seconds.'], [3, 'This can take up to 20 seconds.'], [9, 'This can take up to 20 seconds. 9 s so far.'],
    [23, 'Still starting (23 s). WhatsApp can be slow to answer; keep this page open.']])('after %i s: %s', (s, line) => expect(startingLine(s)).toBe(line));
});

describe('fetching the record again while a code is awaited', () => {
  const texts = ch('sms', { number: '+4721000001' });
  it.each([
    ['a configured Telegram', [ch('telegram', { configured: true })], 'telegram', true],
    ['a Telegram with an error', [ch('telegram', { configured: true, last_error: 'x' })], 'telegram', false],
    ['a paired Telegram', [ch('telegram', { configured: true, owner: { id: '1' } })], 'telegram', false],
    ['email', [ch('email', { configured: true })], 'email', false],
    ['linked WhatsApp with a texts number', [ch('whatsapp', { mode: 'linked' }), texts], 'whatsapp', true],
    ['linked WhatsApp while it links', [ch('whatsapp', { mode: 'linked', link: { state: 'qr' } }), texts], 'whatsapp', false],
    ['linked WhatsApp without a number', [ch('whatsapp', { mode: 'linked' })], 'whatsapp', false],
    ['configured cloud WhatsApp', [ch('whatsapp', { mode: 'cloud', configured: true })], 'whatsapp', true],
  ])('%s: %s', (_, channels, chosen, waits) => expect(waitsForCode({ channels }, chosen)).toBe(waits));
});

describe('the call PIN', () => {
  it.each([
    ['', 'The PIN is 6 to 10 digits, entered on your phone’s keypad.', false, null],
    ['12 34', '4 digits: 2 more needed (6 to 10 digits).', false, null],
    ['1', '1 digit: 5 more needed (6 to 10 digits).', false, null],
    ['12a456', 'Digits only.', false, null],
    ['482 913', '6 digits: good.', false, '482913'],
    [' 4829130 ', '7 digits: good.', true, '4829130'],
    ['12345678901', '11 digits: good.', false, null],
  ])('%j: %s', (text, line, ready, saved) => {
    expect(pinLine(text)).toBe(line);
    expect(pinReady(text)).toBe(ready);
    expect(pinToSave(text)).toBe(saved);
  });
});

describe('the Settings summary', () => {
  it('lists paired or configured channels but the portal, with their pills', () => {
    const record: ChannelsRecord = { primary: 'whatsapp', channels: [
      ch('whatsapp', { owner: { id: '47@s', name: 'Maren' } }), ch('telegram', { owner: { id: 'tg_9' } }), ch('sms', { configured: true }),
      ch('slack', { configured: true, last_error: 'Token revoked.' }), ch('email', { configured: true, setup: { to: { value: 'm@h.st' } } }),
      ch('web', { configured: true }), ch('imessage'), ch('signal', { title: 'Signal', configured: true }),
    ] };
    expect(summaryRows(record).map((r) => [r.name, r.line, r.pill[0]])).toEqual([
      ['WhatsApp', 'Paired as Maren', 'Primary'], ['Telegram', 'Paired as tg_9', 'Paired'], ['Text messages', 'Waiting for your pairing code', 'Ready'],
      ['Slack', 'Token revoked.', 'Needs attention'], ['Email briefs', 'Briefs go to m@h.st', 'On'], ['Signal', 'Waiting for your pairing code', 'Ready'],
    ]);
    expect(summaryRows({ channels: [ch('email', { configured: true })] })[0].line).toBe('Briefs go to your inbox');
  });
});
