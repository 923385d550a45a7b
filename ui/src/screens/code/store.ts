// Each folder's session state lives as long as the page (which serves one account), so a turn keeps
// being recorded while the person is on another screen, and coming back shows everything that
// arrived meanwhile.
import { listenEvent } from '../../bridge/channel';
import { pageHeld } from '../../controls/accountStore';
import { emptyWorkspace, reduceEnvelope, type Envelope, type WorkspaceState } from './session';

export type Mode = 'plan' | 'build';
type Kept = { state: WorkspaceState; mode: Mode };

type Workspaces = { kept: Map<string, Kept>; shown: Set<string>; listening: boolean };
const workspaces = () => pageHeld<Workspaces>('code-workspaces', () => ({ kept: new Map(), shown: new Set(), listening: false }));

export const keptWorkspace = (folderId: string): Kept => workspaces().kept.get(folderId) ?? { state: emptyWorkspace(), mode: 'plan' };
export const keepWorkspace = (folderId: string, entry: Kept) => void workspaces().kept.set(folderId, entry);
export const forgetWorkspace = (folderId: string) => void workspaces().kept.delete(folderId);

/** Marks a workspace as on screen (its own listener applies envelopes) until the returned call. */
export function showWorkspace(folderId: string): () => void {
  const { kept, shown } = workspaces();
  shown.add(folderId);
  if (!workspaces().listening) {
    workspaces().listening = true;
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

// The engine last chosen: a preference of this computer, not something a person typed.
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
    // Remembering is a convenience.
  }
}
