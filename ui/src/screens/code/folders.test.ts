import { describe, expect, it } from 'vitest';
import { folderForHints, sessionAge, sessionSize, tildePath } from './folders';
import { pieceFor } from './terminal';

const FOLDERS = [
  { id: 'a', name: 'Site', path: '/Users/maren/Code/site' },
  { id: 'b', name: 'api', path: '/Users/maren/Code/api' },
  { id: 'c', name: 'site', path: '/Users/maren/Old/site' },
];

describe('a chat draft finds its folder', () => {
  it.each<[unknown, string | null]>([
    [['~/Code/site'], 'a'],
    [['/Users/maren/Code/api/src/index.ts'], 'b'],
    [['C:\\x', '~/code/API/'], 'b'],
    [['api'], 'b'],
    [['site'], null], // two folders are named so
    [['~/Code/site', 'api'], null],
    [['/elsewhere'], null],
    [[], null],
    ['not a list', null],
  ])('%j', (hints, id) => expect(folderForHints(hints, FOLDERS)?.id ?? null).toBe(id));
});

describe('how folders and stored sessions read', () => {
  const now = Date.UTC(2026, 5, 15, 12);
  it.each<[number, string]>([
    [now - 59_000, 'just now'], [now - 5 * 60_000, '5 min ago'], [now - 3 * 3_600_000, '3 h ago'], [now - 30 * 3_600_000, 'yesterday'],
  ])('age %#', (modified, text) => expect(sessionAge(modified, now)).toBe(text));
  it('gives older sessions a date, with the year after 300 days', () => {
    expect(sessionAge(now - 10 * 86_400_000, now)).not.toMatch(/2026/);
    expect(sessionAge(now - 400 * 86_400_000, now)).toMatch(/2025/);
  });
  it.each([[100, '1 KB'], [18_432, '18 KB'], [3_250_000, '3.1 MB']])('size %d', (bytes, text) => expect(sessionSize(bytes)).toBe(text));
  it.each([['/Users/maren/x', '~/x'], ['/home/kim', '~'], ['/opt/x', '/opt/x'], ['/Users2/a', '/Users2/a']])('%s', (p, t) => expect(tildePath(p)).toBe(t));
});

describe('terminal events', () => {
  it.each<[object, string | null, boolean]>([
    [{ type: 'output', term_id: 't', stream: 'stderr', data: 'x' }, 'x', false],
    [{ type: 'exit', term_id: 't', code: 2, stopped: false }, '\n[exit 2]\n', true],
    [{ type: 'exit', term_id: 't', code: null, stopped: false }, '\n[exit ?]\n', true],
    [{ type: 'exit', term_id: 't', code: null, stopped: true }, '\n[stopped]\n', true],
    [{ type: 'other', term_id: 't' }, null, false],
  ])('%j', (event, data, ended) => {
    const { piece, ended: over } = pieceFor(event as never);
    expect(piece?.data ?? null).toBe(data);
    expect(over).toBe(ended);
  });
});
