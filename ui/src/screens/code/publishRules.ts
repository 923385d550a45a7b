// What the publish dialogs decide before anything is sent: the proposed name, the app a name
// already stands for, and the words of the result.

export type AppEntry = { id: string; name: string; url: string; visibility: string | null; deployed_at: number | null };
export type Published = { app: string; url: string; files: number; skipped: number };
export type Visibility = 'private' | 'invite' | 'public';

export const VISIBILITIES: Visibility[] = ['private', 'invite', 'public'];
export const VISIBILITY_CHOICES: Record<Visibility, string> = { private: 'Only me', invite: 'People I invite', public: 'Anyone with the link' };
export const CLOUD_VISIBILITY_CHOICES: Record<Visibility, string> = { private: 'Only me', invite: 'Only people I share it with', public: 'Anyone with the address' };
const PILL_LABELS: Record<string, string> = { private: 'Only me', invite: 'Invited', public: 'Anyone' };

export const isVisibility = (value: unknown): value is Visibility => VISIBILITIES.includes(value as Visibility);
export const visibilityPill = (value: string | null) => (value === null ? '' : (PILL_LABELS[value] ?? value));

/** An address as people read it: without its scheme. */
export const withoutScheme = (url: string) => url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');

export const APP_NAME_KEY = 'code-app-name:';

/** The name offered for a folder: its name made into an address label, or "my-app". */
export function proposedName(folderName: string): string {
  const name = folderName
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40)
    .replace(/-+$/, '');
  return name || 'my-app';
}

/** The listed app whose address starts with this name as its first host label. */
export function existingApp(apps: AppEntry[], name: string): AppEntry | undefined {
  const label = name.trim().toLowerCase();
  if (!label) return undefined;
  return apps.find((a) => withoutScheme(a.url).startsWith(`${label}.`));
}

export function publishedLine({ files, skipped }: Pick<Published, 'files' | 'skipped'>): string {
  return `Published ${files} files${skipped > 0 ? ` (left out ${skipped} hidden or private)` : ''}`;
}

/** The addresses of a "share with" field: split on commas and white space, empty pieces dropped. */
export const splitAddresses = (text: string): string[] => text.split(/[\s,]+/).filter(Boolean);
