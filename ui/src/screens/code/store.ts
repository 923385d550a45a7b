// Each folder's session state lives for the window's lifetime, so a turn keeps being recorded while
// the person is on another screen, and coming back shows everything that arrived meanwhile.
import { listenEvent } from '../../bridge/channel';
import { emptyWorkspace, reduceEnvelope, type Envelope, type WorkspaceState } from './session';

export type Mode = 'plan' | 'build';
type Kept = { state: WorkspaceState; mode: Mode };

const kept = new Map<string, Kept>();
const shown = new Set<string>();
let backgroundListening = false;

export const keptWorkspace = (folderId: string): Kept => kept.get(folderId) ?? { state: emptyWorkspace(), mode: 'plan' };
export const keepWorkspace = (folderId: string, entry: Kept) => void kept.set(folderId, entry);
export const forgetWorkspace = (folderId: string) => void kept.delete(folderId);

/** Marks a workspace as on screen (its own listener applies envelopes) until the returned call. */
export function showWorkspace(folderId: string): () => void {
  shown.add(folderId);
  if (!backgroundListening) {
    backgroundListening = true;
    void listenEvent('session-event', (payload) => {
      const envelope = payload as Envelope;
      for (const [id, entry] of kept) {
        if (shown.has(id) || entry.state.sessionId === null || entry.state.sessionId !== envelope?.session_id) continue;
        kept.set(id, { ...entry, state: reduceEnvelope(entry.state, envelope) });
      }
    });
  }
  return () => shown.delete(folderId);
}

const PLACE_KEY = 'vorn.code.place';
export function readPlace(): 'local' | 'cloud' {
  try {
    return sessionStorage.getItem(PLACE_KEY) === 'cloud' ? 'cloud' : 'local';
  } catch {
    return 'local';
  }
}
export function writePlace(place: 'local' | 'cloud'): void {
  try {
    sessionStorage.setItem(PLACE_KEY, place);
  } catch {
    // Storage can be off; the choice then lasts only while this screen is shown.
  }
}

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // As above: remembering is a convenience.
  }
}
