import { describe, expect, it } from 'vitest';
import { existingApp, proposedName, publishedLine, splitAddresses, type AppEntry } from './publishRules';

const app = (name: string, url: string, visibility: string | null = 'private'): AppEntry => ({ id: `app_${name}`, name, url, visibility, deployed_at: null });

describe('publishing rules', () => {
  it.each([
    ['My App!', 'my-app'],
    ['studio-site', 'studio-site'],
    ['  Über  Café  ', 'ber-caf'],
    ['!!!', 'my-app'],
    ['', 'my-app'],
    [`${'a'.repeat(39)} b`, 'a'.repeat(39)],
  ])('the folder %j proposes %j', (folder, name) => expect(proposedName(folder)).toBe(name));

  it('finds the app a name stands for by the first label of its address', () => {
    const apps = [app('Mood', 'https://fjordlys-moodboard.apps.example'), app('Site', 'https://site.apps.example')];
    expect(existingApp(apps, ' Site ')?.name).toBe('Site');
    expect(existingApp(apps, 'fjordlys')).toBeUndefined();
    expect(existingApp(apps, 'fjordlys-moodboard')?.name).toBe('Mood');
    expect(existingApp(apps, '')).toBeUndefined();
  });

  it('says what was left out only when something was', () => {
    expect(publishedLine({ files: 3, skipped: 0 })).toBe('Published 3 files');
    expect(publishedLine({ files: 3, skipped: 2 })).toBe('Published 3 files (left out 2 hidden or private)');
  });

  it('splits addresses on commas and white space', () => {
    expect(splitAddresses(' a@x.org, b@y.org\n\nc@z.org,,')).toEqual(['a@x.org', 'b@y.org', 'c@z.org']);
    expect(splitAddresses('  ')).toEqual([]);
  });
});
