// Rebuilds a file's text from before the agent's edits by taking its unified diffs back.
import type { FeedItem } from './session';

type Line = { side: ' ' | '-' | '+'; text: string };
type Hunk = { oldStart: number; oldCount: number; newStart: number; newCount: number; lines: Line[]; oldNoEol: boolean; newNoEol: boolean };

const HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

function parse(diff: string): Hunk[] | null {
  const lines = diff.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  const hunks: Hunk[] = [];
  let files = 0;
  for (let n = 0; n < lines.length; ) {
    const line = lines[n];
    if ((line.startsWith('Binary files ') && line.endsWith(' differ')) || line.includes('(diff cut short)')) return null;
    const head = HEADER.exec(line);
    if (!head) {
      if (line.startsWith('+++ ')) files++;
      n++;
      continue;
    }
    const hunk: Hunk = {
      oldStart: Number(head[1]), oldCount: head[2] === undefined ? 1 : Number(head[2]),
      newStart: Number(head[3]), newCount: head[4] === undefined ? 1 : Number(head[4]),
      lines: [], oldNoEol: false, newNoEol: false,
    };
    let olds = 0;
    let news = 0;
    n++;
    const noFinalNewline = () => {
      const before = hunk.lines[hunk.lines.length - 1]?.side;
      if (before === ' ' || before === '-') hunk.oldNoEol = true;
      if (before === ' ' || before === '+') hunk.newNoEol = true;
    };
    while (n < lines.length && (olds < hunk.oldCount || news < hunk.newCount)) {
      const body = lines[n];
      const mark = body === '' ? ' ' : body[0];
      if (mark === '\\') {
        noFinalNewline();
        n++;
        continue;
      }
      if (mark === ' ') {
        olds++;
        news++;
      } else if (mark === '-') olds++;
      else if (mark === '+') news++;
      else return null;
      hunk.lines.push({ side: mark, text: body.slice(1) });
      n++;
    }
    if (olds !== hunk.oldCount || news !== hunk.newCount) return null;
    while (n < lines.length && lines[n].startsWith('\\')) {
      noFinalNewline();
      n++;
    }
    hunks.push(hunk);
  }
  if (files > 1 || (hunks.length === 0 && diff.trim() !== '')) return null;
  return hunks;
}

const same = (a: string, b: string) => a.replace(/\r$/, '') === b.replace(/\r$/, '');

/** The text before the diff was applied, or null when the diff doesn't fit the text. */
export function takeBack(text: string, diff: string): string | null {
  const hunks = parse(diff);
  if (hunks === null) return null;
  if (hunks.length === 0) return text;
  const endsWithNewline = text.endsWith('\n');
  const lines = text === '' ? [] : (endsWithNewline ? text.slice(0, -1) : text).split('\n');
  if (hunks.length === 1 && hunks[0].oldStart === 0 && hunks[0].oldCount === 0) {
    const added = hunks[0].lines.filter((l) => l.side === '+').map((l) => l.text);
    if (added.length === lines.length && added.every((l, i) => same(l, lines[i]))) return '';
  }
  let limit = lines.length;
  for (let h = hunks.length - 1; h >= 0; h--) {
    const hunk = hunks[h];
    const newSide = hunk.lines.filter((l) => l.side !== '-');
    const expected = hunk.newCount === 0 ? hunk.newStart : hunk.newStart - 1;
    const fits = (at: number) => at >= 0 && at + newSide.length <= limit && newSide.every((l, i) => same(l.text, lines[at + i]));
    let found = -1;
    for (let d = 0; d <= limit + newSide.length; d++) {
      if (fits(expected - d)) {
        found = expected - d;
        break;
      }
      if (d > 0 && fits(expected + d)) {
        found = expected + d;
        break;
      }
      if (expected - d < 0 && expected + d + newSide.length > limit) break;
    }
    if (found < 0) return null;
    let k = found;
    const old: string[] = [];
    for (const l of hunk.lines) {
      if (l.side === ' ') old.push(lines[k++]);
      else if (l.side === '+') k++;
      else old.push(l.text);
    }
    lines.splice(found, newSide.length, ...old);
    limit = found;
  }
  const result = lines.join('\n');
  if (hunks.some((h) => h.oldNoEol)) return result;
  if (hunks.some((h) => h.newNoEol) || (text === '' && result !== '')) return `${result}\n`;
  return endsWithNewline && result !== '' ? `${result}\n` : result;
}

/** The text before every successful step's edit of this path, newest taken back first. */
export function originalOf(items: FeedItem[], path: string, text: string): string | null {
  const diffs = items.flatMap((i) =>
    i.kind === 'step' && i.status === 'ok' ? i.files.filter((f) => f.path === path && typeof f.diff === 'string').map((f) => f.diff!) : [],
  );
  if (diffs.length === 0) return null;
  let all: string | null = text;
  for (const diff of diffs.slice().reverse()) {
    all = all === null ? null : takeBack(all, diff);
  }
  return all ?? takeBack(text, diffs[diffs.length - 1]);
}
