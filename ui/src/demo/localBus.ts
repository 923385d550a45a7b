import type { EventHandler } from '../bridge/transport';

// The demo's stand-in for the shell's events: what the demo commands emit, the page hears.
const listeners = new Map<string, Set<EventHandler>>();

export function listenLocal(event: string, handler: EventHandler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => set.delete(handler);
}

export function emitLocal(event: string, payload: unknown): void {
  for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
}
