import type { AgentEvent } from '../bridge/transport';

type Listener = (event: AgentEvent) => void;
const listeners = new Set<Listener>();

export function subscribeLiveBus(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function emitLiveBus(event: AgentEvent): void {
  for (const l of [...listeners]) l(event);
}
