import { describe, expect, it } from 'vitest';
import { decodeInPieces, FileShelf, fileType, lengthText, periodName, PIECE, reviewLine, scoreBars, topicLabel, tutorialToShow } from './helpRules';

describe('reviews', () => {
  it('a period reads as its long month and year', () => {
    expect(periodName('2025-03')).toBe('March 2025');
    expect(periodName('soon')).toBe('soon');
  });

  it('the review line, with unknown rates as dashes and plurals', () => {
    expect(reviewLine({ id: 'r', stats: { approvals: { acceptance_rate: 0.916, decided: 25 }, replies: { helpful_rate: 0.88 }, corrections: 1, work: { failed: 2 } } }))
      .toBe('Approved 92% of 25 asked · replies helpful 88% · 1 correction · 2 failed tasks');
    expect(reviewLine({ id: 'r' })).toBe('Approved – of 0 asked · replies helpful – · 0 corrections · 0 failed tasks');
  });

  it('the chart needs two scored reviews among the last six done, and runs oldest first', () => {
    const done = (period: string, score?: number) => ({ id: period, period, status: 'done', score });
    expect(scoreBars([done('2026-02', 8), done('2026-01')])).toBeNull();
    expect(scoreBars([{ id: 'x', period: '2026-03', status: 'ready' }, done('2026-02', 8), done('2026-01', 5)]))
      .toEqual([{ month: 'January 2026', short: 'Jan', score: 5 }, { month: 'February 2026', short: 'Feb', score: 8 }]);
    const seven = ['07', '06', '05', '04', '03', '02', '01'].map((m) => done(`2025-${m}`, 6));
    expect(scoreBars(seven)).toHaveLength(6);
  });

  it('topic labels', () => expect([topicLabel('rhythm'), topicLabel('pets')]).toEqual(['Your day: brief and quiet hours', 'pets']));
});

describe('tutorials', () => {
  const list = [{ id: 'a', num: '01', title: 'A' }, { id: 'b', num: '02', title: 'B' }, { id: 'c', num: '03', title: 'C' }];
  it.each([
    ['the one asked for', 'c', ['a'], 'c'],
    ['else the first not watched', null, ['a'], 'b'],
    ['with every one watched, the first', null, ['a', 'b', 'c'], 'a'],
    ['an unknown id counts as not asked', 'z', [], 'a'],
  ])('%s', (_n, asked, watched, id) => expect(tutorialToShow(list, asked, watched)?.id).toBe(id));

  it.each([
    ['v.mp4', undefined, 'video/mp4'], ['p.jpg', 'application/octet-stream', 'image/jpeg'], ['c.vtt', '', 'text/vtt'],
    ['p.jpg', 'image/svg+xml', 'image/svg+xml'], ['x.bin', undefined, 'application/octet-stream'],
  ])('%s with %s is %s', (name, mime, type) => expect(fileType(name, mime)).toBe(type));

  it('lengths read as minutes and seconds', () => expect([lengthText(95), lengthText(60), lengthText(7)]).toEqual(['1:35', '1:00', '0:07']));

  it('decodes long files in pieces, pausing between them', async () => {
    const bytes = new Uint8Array(PIECE); // 4/3 as many Base64 characters: two pieces
    bytes.forEach((_, i) => (bytes[i] = i % 251));
    let pauses = 0;
    const parts = await decodeInPieces(Buffer.from(bytes).toString('base64'), async () => void pauses++);
    expect(parts).toHaveLength(2);
    expect(pauses).toBe(1);
    expect(Buffer.compare(Buffer.concat(parts), Buffer.from(bytes))).toBe(0);
  });

  it('a fourth video drops the oldest video, never posters', () => {
    const dropped: string[] = [];
    const shelf = new FileShelf<string>((f) => dropped.push(f));
    shelf.put('a.jpg', 'A');
    for (const v of ['1.mp4', '2.mp4', '3.mp4']) shelf.put(v, v);
    shelf.put('b.jpg', 'B');
    shelf.put('4.mp4', '4.mp4');
    expect(dropped).toEqual(['1.mp4']);
    expect(['a.jpg', 'b.jpg', '2.mp4', '3.mp4', '4.mp4'].every((n) => shelf.has(n))).toBe(true);
    expect(shelf.has('1.mp4')).toBe(false);
  });
});
