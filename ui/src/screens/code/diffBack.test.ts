import { describe, expect, it } from 'vitest';
import { originalOf, takeBack } from './diffBack';
import type { FeedItem } from './session';

const diff = (...lines: string[]) => `--- a/f\n+++ b/f\n${lines.join('\n')}\n`;

describe('taking a diff back', () => {
  it.each<[string, string, string, string | null]>([
    ['a created file comes back empty', 'a\nb\n', diff('@@ -0,0 +1,2 @@', '+a', '+b'), ''],
    ['a changed line comes back', 'a\nB\nc\n', diff('@@ -1,3 +1,3 @@', ' a', '-b', '+B', ' c'), 'a\nb\nc\n'],
    ['a hunk moved by two lines is still found', 'x\ny\na\nB\nc\n', diff('@@ -1,3 +1,3 @@', ' a', '-b', '+B', ' c'), 'x\ny\na\nb\nc\n'],
    ['no newline on the old side gives none back', 'a\nB\n', diff('@@ -1,2 +1,2 @@', ' a', '-b', '\\ No newline at end of file', '+B'), 'a\nb'],
    ['a diff that does not fit gives nothing', 'q\nr\n', diff('@@ -1,1 +1,1 @@', '-b', '+B'), null],
    ['wrong counts make it unusable', 'a\n', diff('@@ -1,2 +1,2 @@', '-b', '+B'), null],
    ['two files make it unusable', 'a\n', `${diff('@@ -1 +1 @@', '-x', '+a')}+++ b/g\n`, null],
    ['a binary diff is unusable', 'a\n', 'Binary files a/x and b/x differ\n', null],
    ['a cut diff is unusable', 'a\n', diff('@@ -1 +1 @@', '-x', '+a', '(diff cut short)'), null],
    ['an empty diff keeps the text', 'a\n', '', 'a\n'],
    ['a carriage return does not stop a match', 'a\r\nB\r\n', diff('@@ -1,2 +1,2 @@', ' a', '-b', '+B'), 'a\r\nb\n'],
  ])('%s', (_name, text, d, before) => expect(takeBack(text, d)).toBe(before));
});

describe('the text before the agent’s edits', () => {
  const step = (diffText: string, status: 'ok' | 'error' = 'ok'): FeedItem => ({
    kind: 'step', id: diffText, stepKind: 'file_edit', title: 'f', status, files: [{ path: 'f', change: 'update', diff: diffText }],
  });
  const first = diff('@@ -1 +1 @@', '-a', '+b');
  const second = diff('@@ -1 +1 @@', '-b', '+c');
  it('takes every diff back, newest first', () => expect(originalOf([step(first), step(second)], 'f', 'c\n')).toBe('a\n'));
  it('falls back to the newest diff alone', () => expect(originalOf([step(diff('@@ -1 +1 @@', '-q', '+z')), step(second)], 'f', 'c\n')).toBe('b\n'));
  it('gives nothing when even that fails, or no successful step touched it', () => {
    expect(originalOf([step(second)], 'f', 'mine\n')).toBeNull();
    expect(originalOf([step(first, 'error')], 'f', 'b\n')).toBeNull();
  });
});
