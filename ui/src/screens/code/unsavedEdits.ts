// Which files open in the editor hold edits not yet saved, by folder: quitting asks first while any do.
const unsaved = new Map<string, string[]>();
const listeners = new Set<() => void>();

export function noteUnsaved(folderId: string, paths: string[]): void {
  const before = unsaved.get(folderId) ?? [];
  if (before.length === paths.length && before.every((p, i) => p === paths[i])) return;
  if (paths.length) unsaved.set(folderId, paths);
  else unsaved.delete(folderId);
  listeners.forEach((heard) => heard());
}

/** Forgets them all: the shell that would ask about them is gone (a sign-out, another account). */
export function forgetUnsaved(): void {
  unsaved.clear();
}

export const unsavedPaths = (): string[] => [...unsaved.values()].flat();

/** Calls `heard` whenever the unsaved files change, until the returned call. */
export function watchUnsaved(heard: () => void): () => void {
  listeners.add(heard);
  return () => listeners.delete(heard);
}
