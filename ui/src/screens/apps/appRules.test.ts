import { describe, expect, it } from 'vitest';
import { isZipName, labelFromName, publishedLine } from './appRules';

describe('apps', () => {
  it.each([
    ['Board Pack 2025!', 'board-pack-2025'],
    ['  Ærlig   Café ', 'rlig-caf'],
    ['!!!', 'app'],
    ['a'.repeat(39) + ' b', 'a'.repeat(39)],
  ])('the name %s proposes the address %s', (name, label) => expect(labelFromName(name)).toBe(label));

  it.each([['dist.zip', true], ['DIST.ZIP', true], ['site.tar.gz', false], ['zip', false]])('%s is a zip: %s', (name, zip) =>
    expect(isZipName(name)).toBe(zip));

  it('says when and from where an app was published', () => {
    const now = Date.UTC(2026, 2, 5, 12);
    expect(publishedLine({ id: 'a', name: 'A', url: '', visibility: 'private', files: 1, bytes: 2048, deployed_at: now / 1000 - 7200, source: 'desktop' }, now))
      .toBe('Published 2 h ago, 1 file, 2 KB, from Vorn Desktop.');
    expect(publishedLine({ id: 'a', name: 'A', url: '', visibility: 'private', files: 3, bytes: 10, source: 'box:cp_1' }, now))
      .toBe('Published not yet, 3 files, 10 B, from a coding session.');
  });
});
