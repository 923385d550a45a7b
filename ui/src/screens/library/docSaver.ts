// The editor page's saving: a quiet timer after each change, one save at a time, a retry while
// failing, and a conflict instead of a silent overwrite when someone else saved meanwhile.
import type { DocDraft } from './docRules';

export type SaveState = 'saved' | 'unsaved' | 'saving' | 'failed' | 'conflict';
export type StoredDoc = { version?: unknown; title?: unknown; content?: unknown; updated_at?: unknown; updated_by?: unknown; [k: string]: unknown };
export type SaveAnswer = { version: number; updated_at?: unknown; title?: string };

export const QUIET_MS = 900;
export const RETRY_MS = 10_000;

export type SaverDeps = {
  /** The editor's tree, or null while there is no editor. */
  content: () => unknown | null;
  title: () => string;
  put: (content: unknown, title: string, base: number) => Promise<SaveAnswer>;
  fetchLatest: () => Promise<StoredDoc>;
  storeDraft: (draft: DocDraft) => void;
  removeDraft: () => void;
  /** A save went through: the cache takes the new version. */
  saved: (answer: SaveAnswer, content: unknown, title: string) => void;
  /** A fetched document replaces what is on screen (no conflict). */
  load: (doc: StoredDoc) => void;
  changed: () => void;
  now?: () => number;
};

const versionOf = (doc: StoredDoc): number | null =>
  typeof doc.version === 'number' && Number.isFinite(doc.version) ? doc.version : null;

const conflictDoc = (failure: unknown): StoredDoc | null => {
  const f = failure as { status?: unknown; data?: { current?: unknown } } | null;
  const current = f?.data?.current;
  return current && typeof current === 'object' ? (current as StoredDoc) : null;
};

export class DocSaver {
  state: SaveState = 'saved';
  base: number;
  conflict: StoredDoc | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private inFlight: Promise<void> | null = null;
  private stopped = false;

  constructor(base: number, private readonly deps: SaverDeps) {
    this.base = base;
  }

  get saving(): boolean {
    return this.inFlight !== null;
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  /** Read afresh after an await: the state moves while a save runs. */
  private current(): SaveState {
    return this.state;
  }

  private set(state: SaveState) {
    this.state = state;
    this.deps.changed();
  }

  private draft(): DocDraft | null {
    const content = this.deps.content();
    return content === null ? null : { content, title: this.deps.title(), base: this.base, at: (this.deps.now ?? Date.now)() };
  }

  /** Text or title changed. */
  edited(): void {
    if (this.state !== 'conflict') this.set('unsaved');
    this.clearTimer();
    if (!this.stopped) this.timer = setTimeout(() => { this.timer = null; void this.save(); }, QUIET_MS);
  }

  async save(): Promise<void> {
    this.clearTimer();
    if (this.deps.content() === null || this.state === 'conflict') return;
    // Several callers may wait on one save; whoever wakes first starts the next, the others wait on that.
    while (this.inFlight) {
      await this.inFlight;
      if (this.current() === 'saved' || this.current() === 'conflict') return;
    }
    const draft = this.draft();
    if (!draft) return;
    this.deps.storeDraft(draft);
    this.set('saving');
    const run = this.put(draft);
    this.inFlight = run;
    try {
      await run;
    } finally {
      if (this.inFlight === run) this.inFlight = null;
    }
  }

  private async put({ content, title, base }: DocDraft): Promise<void> {
    try {
      const answer = await this.deps.put(content, title, base);
      this.base = answer.version;
      if (this.state === 'saving') {
        this.deps.removeDraft();
        this.set('saved');
      }
      this.deps.saved(answer, content, title);
    } catch (failure) {
      if ((failure as { status?: unknown } | null)?.status === 409) {
        const newer = conflictDoc(failure) ?? (await this.deps.fetchLatest().catch(() => null));
        if (newer) return this.openConflict(newer);
      }
      this.set('failed');
      this.clearRetry();
      if (!this.stopped) {
        this.retry = setTimeout(() => { this.retry = null; if (this.state === 'failed') void this.save(); }, RETRY_MS);
      }
    }
  }

  private openConflict(doc: StoredDoc) {
    this.clearTimer();
    this.conflict = doc;
    this.set('conflict');
  }

  /** Every refetch of the document passes here. */
  apply(doc: StoredDoc): void {
    const version = versionOf(doc);
    if (version === null || version <= this.base || this.deps.content() === null || this.inFlight) return;
    if (this.state !== 'saved') return this.openConflict(doc);
    this.base = version;
    this.deps.load(doc);
  }

  /** Load their version (the caller has kept the person's text). */
  useTheirs(): void {
    const doc = this.conflict;
    if (!doc) return;
    // A timer from typing during the conflict would otherwise save their text back as a new version.
    this.clearTimer();
    this.clearRetry();
    this.deps.removeDraft();
    this.base = versionOf(doc) ?? this.base;
    this.conflict = null;
    this.deps.load(doc);
    this.set('saved');
  }

  /** Save the person's text over theirs. */
  keepMine(): Promise<void> {
    const doc = this.conflict;
    if (!doc) return Promise.resolve();
    this.base = versionOf(doc) ?? this.base;
    this.conflict = null;
    this.set('unsaved');
    return this.save();
  }

  /** Before a side-panel action: null when the page is saved, else the sentence that refuses. */
  async settle(): Promise<string | null> {
    if (this.state === 'conflict') return 'Choose which version to keep first.';
    if (this.inFlight) await this.inFlight;
    if (this.current() !== 'saved' && this.current() !== 'conflict') await this.save();
    if (this.current() === 'conflict') return 'Choose which version to keep first.';
    return this.current() === 'saved' ? null : 'Your changes aren’t saved yet. Try again in a moment.';
  }

  /** The window is going away: keep what isn't saved. */
  keepDraft(): void {
    if (this.state === 'saved') return;
    const draft = this.draft();
    if (draft) this.deps.storeDraft(draft);
  }

  /** The page is left: one last save when one was waiting; true when all is saved. */
  async leave(): Promise<boolean> {
    const waiting = this.pending || this.state === 'failed';
    this.stopped = true;
    this.clearTimer();
    this.clearRetry();
    if (waiting) await this.save();
    else if (this.inFlight) await this.inFlight;
    return this.state === 'saved';
  }

  /** Deleting the document: nothing is left to save. */
  discard(): void {
    this.stopped = true;
    this.clearTimer();
    this.clearRetry();
    this.deps.removeDraft();
    this.conflict = null;
    this.set('saved');
  }

  private clearTimer() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private clearRetry() {
    if (this.retry) clearTimeout(this.retry);
    this.retry = null;
  }
}
