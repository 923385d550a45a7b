// Files the person chose from the library, a drive or the workspace, and how they travel.
export type ChosenFile = {
  key: string;
  name: string;
  /** Where it comes from, shown under its name. */
  where: string;
  when?: unknown;
  doc_id?: string;
  account?: string;
  file_id?: string;
  path?: string;
};

export const MAX_CHOSEN = 20;
export const TOO_MANY = 'At most 20 files';

export const libraryFile = (docId: string, name: string, where: string, when?: unknown): ChosenFile =>
  ({ key: `l:${docId}`, name, where, when, doc_id: docId });
export const driveFile = (account: string, fileId: string, name: string, where: string, when?: unknown): ChosenFile =>
  ({ key: `d:${account}:${fileId}`, name, where, when, account, file_id: fileId });
export const workspaceFile = (path: string, where: string, when?: unknown): ChosenFile =>
  ({ key: `p:${path}`, name: path.split('/').pop() || path, where, when, path });

/** Adds or removes one file; a 21st is refused. */
export function toggleChosen(list: ChosenFile[], file: ChosenFile): { list: ChosenFile[]; refused: boolean } {
  if (list.some((f) => f.key === file.key)) return { list: list.filter((f) => f.key !== file.key), refused: false };
  if (list.length >= MAX_CHOSEN) return { list, refused: true };
  return { list: [...list, file], refused: false };
}

/** Adds files not chosen yet, stopping at 20; says whether some had to be left out. */
export function addChosen(list: ChosenFile[], files: ChosenFile[]): { list: ChosenFile[]; refused: boolean } {
  const next = [...list];
  let refused = false;
  for (const f of files) {
    if (next.some((x) => x.key === f.key)) continue;
    if (next.length >= MAX_CHOSEN) {
      refused = true;
      break;
    }
    next.push(f);
  }
  return { list: next, refused };
}

export type ServiceFile = { account: string; file_id: string; name: string } | { doc_id: string } | { path: string };

/** The files as the service takes them with a hand-off or a promise. */
export function toServiceFiles(files: ChosenFile[]): ServiceFile[] {
  return files.map((f) => {
    if (f.account && f.file_id) return { account: f.account, file_id: f.file_id, name: f.name };
    if (f.doc_id) return { doc_id: f.doc_id };
    return { path: f.path ?? '' };
  });
}

const SAFE_ID = /^[A-Za-z0-9_.:=-]{1,300}$/;

/** The closing block of a chat message that names the chosen files; ids the assistant couldn't read safely are left out. */
export function chosenBlock(files: ChosenFile[]): string {
  const entries = files.flatMap((f) => {
    if (f.account && f.file_id) return SAFE_ID.test(f.account) && SAFE_ID.test(f.file_id) ? [`drive_fetch account=${f.account} file_id=${f.file_id}`] : [];
    if (f.doc_id) return SAFE_ID.test(f.doc_id) ? [`document_read doc_id=${f.doc_id}`] : [];
    return [];
  });
  return entries.length ? `\n\n[Files I chose: ${entries.join('; ')}]` : '';
}

const SOURCES: Record<string, string> = {
  upload: 'Uploaded', google: 'Google Drive', microsoft: 'OneDrive', email: 'From an email', workspace: 'Workspace',
};
export const sourceLabel = (source: string | null | undefined) => SOURCES[source ?? ''] ?? 'Library';

/** The heading a workspace file is listed under, by where it came from. */
export function workspaceOrigin(path: string, accountLabel: (id: string) => string | null, assistant: string): string {
  const drive = /^drive\/([^/]+)\//.exec(path);
  if (drive) return `From ${accountLabel(drive[1]) ?? 'your connected accounts'}`;
  if (path.startsWith('library/')) return 'Uploaded';
  if (path.startsWith('inbox/')) return 'Sent in a chat';
  return `Prepared by ${assistant}`;
}
