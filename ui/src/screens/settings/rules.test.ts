import { describe, expect, it } from 'vitest';
import {
  configuredChannels, currentGroup, offeredProviders, twoFactorRow, exportFileName, isWrongCurrentPassword, nextDeviceQuiet, passwordProblem, platformLabel,
  reachSentence, readQuietHours, tidyName, visibleGroups,
} from './rules';

describe('groups', () => {
  it('hides the organisation group without an organisation permission and names the assistant’s', () => {
    expect(visibleGroups('Juniper', false).map((g) => g.id)).not.toContain('organisation');
    const all = visibleGroups('Juniper', true);
    expect(all.map((g) => g.id)).toContain('organisation');
    expect(all[0]).toEqual({ id: 'assistant', label: 'Juniper' });
  });

  const tops = [0, 400, 900, 1300];
  it.each([
    ['at the top', 0, 0],
    ['a group 90 px below the top counts', 310, 1],
    ['91 px below does not', 309, 0],
    ['further down', 1000, 2],
    ['within 2 px of the end marks the last', 1398, 3],
  ])('current group %s', (_what, scrollTop, expected) => {
    expect(currentGroup(tops, scrollTop, 2000, 600)).toBe(expected);
  });
});

describe('password change', () => {
  it.each([
    ['nine characters', '123456789', '123456789', 'Choose a new password with at least 10 characters.'],
    ['different repetitions', 'long enough pw', 'long enough px', 'The new passwords don’t match.'],
    ['fine', 'long enough pw', 'long enough pw', null],
  ])('%s', (_what, next, again, expected) => {
    expect(passwordProblem(next, again)).toBe(expected);
  });

  it.each([
    [{ status: 403, detail: 'forbidden' }, true],
    [{ status: 401, detail: '' }, true],
    [{ status: 400, detail: 'Current Password is wrong' }, true],
    ['the current password does not match', true],
    [{ status: 400, detail: 'password too common' }, false],
    [{ status: 0, detail: 'No connection: check your network' }, false],
  ])('%j means a wrong current password: %s', (failure, expected) => {
    expect(isWrongCurrentPassword(failure)).toBe(expected);
  });
});

describe('small rules', () => {
  it.each([
    ['Juniper', 'juniper-my-data.zip'],
    ['Ada  & Co.', 'ada-co--my-data.zip'],
    ['Bjørn-Åse', 'bj-rn--se-my-data.zip'],
  ])('export file of %s', (name, file) => expect(exportFileName(name)).toBe(file));

  it('platform labels', () => {
    expect([platformLabel('ios'), platformLabel('android'), platformLabel('other'), platformLabel(undefined)]).toEqual(['iOS', 'Android', 'Phone', 'Phone']);
  });

  it('tidies a name', () => expect(tidyName('  Mr   Jun\tiper ')).toBe('Mr Jun iper'));

  it.each([
    ['7:00 - 9:30', { on: true, from: '07:00', to: '09:30' }],
    ['22:00-07:00', { on: true, from: '22:00', to: '07:00' }],
    ['22:00', { on: false, from: '22:00', to: '07:00' }],
    ['7-9', { on: false, from: '22:00', to: '07:00' }],
    [null, { on: false, from: '22:00', to: '07:00' }],
  ])('quiet hours %j', (text, expected) => expect(readQuietHours(text)).toEqual(expected));

  it('channels in their fixed order, unconfigured ones left out', () => {
    const channels = { primary: 'app', email: { configured: true }, app: { configured: true }, slack: { configured: false }, whatsapp: {} };
    expect(configuredChannels(channels).map((c) => c.id)).toEqual(['app', 'whatsapp', 'email']);
  });

  it('reach sentences', () => {
    expect(reachSentence('Juniper', 'email')).toBe('Juniper reaches you first on Email.');
    expect(reachSentence('Juniper', 'web')).toBe('Juniper reaches you first on The web portal.');
    expect(reachSentence('Juniper', 'app')).toMatch(/^Your brief, alerts/);
  });

  it('device quiet hours fill defaults and take this computer’s zone', () => {
    expect(nextDeviceQuiet(undefined, { on: true }, 'Europe/Oslo')).toEqual({ on: true, start: '22:00', end: '07:00', timezone: 'Europe/Oslo' });
    expect(nextDeviceQuiet({ on: true, start: '23:00', end: '06:00', timezone: 'UTC' }, { end: '07:30' }, null))
      .toEqual({ on: true, start: '23:00', end: '07:30', timezone: 'UTC' });
  });
});

describe('sign-in security rows', () => {
  it.each([
    ['on, own choice', { totp_enabled: true, recovery_codes_left: 8 }, { text: '8 recovery codes left.', on: true, action: 'turn-off' }],
    ['on, required by the organisation', { totp_enabled: true, recovery_codes_left: 3, required_by_organisation: true }, { text: '3 recovery codes left.', on: true, action: null }],
    ['off, required', { totp_enabled: false, required_by_organisation: true }, { text: 'Your organisation requires it.', on: false, action: 'turn-on' }],
    ['off', { totp_enabled: false }, { text: 'Your password alone signs you in.', on: false, action: 'turn-on' }],
  ])('two-factor %s', (_what, record, row) => expect(twoFactorRow(record)).toEqual(row));

  it.each([
    [{ google: true, microsoft: true }, ['google', 'microsoft']],
    [{ microsoft: true }, ['microsoft']],
    [{ google: false, microsoft: false }, []],
    [undefined, []],
  ])('providers offered by %j', (offered, expected) => expect(offeredProviders(offered)).toEqual(expected));
});
