import { describe, expect, it } from 'vitest';
import { diagnosticsLog, recordApiFailure, recordDiagnostic } from '../bridge/diagnostics';
import { relativeTime, toDate } from './time';
import { formatSize, humanWord, initials } from './words';

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const ago = (s: number) => (NOW - s * 1000) / 1000;

describe('display rules', () => {
  it.each([
    [ago(10), 'just now'],
    [ago(50), '1 min ago'],
    [ago(59 * 60), '59 min ago'],
    [ago(5 * 3600), '5 h ago'],
    [ago(3 * 86400), '3 d ago'],
    [ago(10 * 86400), '5 Jun'],
    [NOW - 10_000, 'just now'], // milliseconds
    [ago(-30), 'just now'],
    [ago(-600), 'in 10 min'],
    [ago(-2 * 86400), 'in 2 d'],
    ['2026-06-15T11:00:00Z', '1 h ago'],
    ['not a date', ''],
    [null, ''],
  ])('%s → %s', (value, shown) => expect(relativeTime(value, NOW)).toBe(shown));

  it('reads seconds and milliseconds alike', () => {
    expect(toDate(1_700_000_000)?.getTime()).toBe(toDate(1_700_000_000_000)?.getTime());
  });

  it.each([[512, '512 B'], [1536, '2 KB'], [5 * 1024 * 1024 + 300_000, '5.3 MB']])('size %s → %s', (n, shown) =>
    expect(formatSize(n)).toBe(shown),
  );

  it('turns words and names into labels and initials', () => {
    expect(humanWord('needs_reconnect')).toBe('Needs reconnect');
    expect(humanWord('email-send')).toBe('Email send');
    expect(initials('maren.holt@studio.no')).toBe('MH');
    expect(initials('Ada')).toBe('A');
    expect(initials('')).toBe('?');
  });
});

describe('diagnostics', () => {
  it('keeps the newest 150 entries of at most 400 characters', () => {
    for (let i = 0; i < 160; i++) recordDiagnostic('error', `${i} ${'x'.repeat(500)}`);
    recordApiFailure('GET', '/agents/a/proxy/goals?status=any', 0, 'timed out');
    expect(diagnosticsLog).toHaveLength(150);
    expect(diagnosticsLog.every((e) => e.text.length <= 400)).toBe(true);
    expect(diagnosticsLog[0].text.startsWith('11 ')).toBe(true);
    expect(diagnosticsLog.at(-1)).toMatchObject({ kind: 'api', text: 'GET /agents/a/proxy/goals no answer timed out' });
  });
});
