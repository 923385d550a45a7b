// Small helpers for folders and Claude Code sessions as the Code section shows them.
import { hasNativeBridge } from '../../bridge/channel';

export type Folder = { id: string; path: string; name: string };
export type ClaudeSession = { id: string; title: string; modified: number; bytes: number };
export type CodeDraft = { prompt: string; hints?: unknown; from?: string };

/** A leading Users or home folder of the person shown as "~". */
export const tildePath = (path: string) => path.replace(/^\/(Users|home)\/[^/]+(?=\/|$)/, '~');

/** Where a folder is, as shown: outside the desktop window every folder is the demo's, on no computer. */
export const folderPlace = (folder: Folder) => (hasNativeBridge() ? tildePath(folder.path) : 'made up for the demo');

const normalise = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();

/** The one folder a chat draft's hints point at, or null when none or several match. */
export function folderForHints(hints: unknown, folders: Folder[]): Folder | null {
  const list = Array.isArray(hints) ? hints.filter((h): h is string => typeof h === 'string') : [];
  if (!list.length || !folders.length) return null;
  const homed = folders.map((f) => /^\/(Users|home)\/[^/]+/.exec(f.path)).find(Boolean);
  const home = homed ? homed[0] : null;
  const matches = new Set<string>();
  for (const raw of list) {
    let hint = raw.replace(/\\/g, '/');
    if (home && /^~(\/|$)/.test(hint)) hint = home + hint.slice(1);
    hint = normalise(hint);
    for (const f of folders) {
      const path = normalise(f.path);
      if (hint === path || hint.startsWith(`${path}/`) || (!hint.includes('/') && hint === f.name.toLowerCase())) matches.add(f.id);
    }
  }
  return matches.size === 1 ? folders.find((f) => matches.has(f.id))! : null;
}

export function sessionAge(modified: number, now = Date.now()): string {
  const ago = now - modified;
  if (ago < 60_000) return 'just now';
  if (ago < 3_600_000) return `${Math.floor(ago / 60_000)} min ago`;
  if (ago < 86_400_000) return `${Math.floor(ago / 3_600_000)} h ago`;
  if (ago < 2 * 86_400_000) return 'yesterday';
  const old = ago > 300 * 86_400_000;
  return new Date(modified).toLocaleDateString(undefined, { day: 'numeric', month: 'short', ...(old ? { year: 'numeric' } : {}) });
}

export function sessionSize(bytes: number): string {
  if (bytes < 1_048_576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}
