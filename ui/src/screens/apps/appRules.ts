// What the Apps tab decides, apart from drawing it.
import type { Tone } from '../../controls/choices';
import { formatSize } from '../../format/words';
import { relativeTime } from '../../format/time';

export type Visibility = 'private' | 'invite' | 'public';
export type HostedApp = {
  id: string; name: string; label?: string; url: string; visibility: Visibility | string; spa?: boolean; source?: string;
  files?: number; bytes?: number; version?: number; deployed_at?: unknown; error?: string | null;
};
export type AppsAnswer = { enabled?: boolean; domain?: string; apps?: HostedApp[] };
export type Grant = { id: string; kind: 'invite' | 'link'; email?: string | null; expires_at?: unknown; url?: string };

export const VISIBILITY: Record<Visibility, { label: string; text: string; tone: Tone; done: string }> = {
  private: { label: 'Only me', text: 'Opens for you when you’re signed in to Vorn.', tone: 'idle', done: 'Only you can open it now' },
  invite: { label: 'People I share it with', text: 'You, people you invite by email, and anyone with a share link you make.', tone: 'info', done: 'Shared with the people and links below' },
  public: { label: 'Anyone with the address', text: 'Open to everyone, no sign-in.', tone: 'warn', done: 'Anyone with the address can open it now' },
};
export const VISIBILITIES = Object.keys(VISIBILITY) as Visibility[];
export const visibilityOf = (value: string): Visibility => (value in VISIBILITY ? (value as Visibility) : 'private');

/** The address label a name proposes until the person edits it. */
export function labelFromName(name: string): string {
  const label = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40).replace(/-+$/, '');
  return label || 'app';
}

export const isZipName = (name: string) => name.toLowerCase().endsWith('.zip');
export const withoutScheme = (url: string) => url.replace(/^https:\/\//, '');

export function publishedLine(app: HostedApp, now = Date.now()): string {
  const when = app.deployed_at ? relativeTime(app.deployed_at, now) : 'not yet';
  const files = app.files ?? 0;
  const from = app.source?.startsWith('box:') ? ', from a coding session' : app.source === 'desktop' ? ', from Vorn Desktop' : '';
  return `Published ${when}, ${files} ${files === 1 ? 'file' : 'files'}, ${formatSize(app.bytes ?? 0)}${from}.`;
}
