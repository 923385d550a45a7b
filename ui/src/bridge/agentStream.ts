import { invokeCommand, invokeQuietly, listenEvent } from './channel';
import { isDemoMode } from './demoMode';
import { demoTransport, type AgentEvent } from './transport';

export type { AgentEvent };
export type StreamState = 'closed' | 'connecting' | 'open';
type Subscriber = { onEvent?: (event: AgentEvent) => void; onState?: (state: StreamState) => void };

// One live stream for the whole page: the current assistant's.
let followed: string | null = null;
let state: StreamState = 'closed';
let stop: (() => void) | null = null;
const subscribers = new Set<Subscriber>();

function setState(next: StreamState) {
  state = next;
  for (const s of [...subscribers]) s.onState?.(next);
}

function deliver(event: AgentEvent) {
  for (const s of [...subscribers]) s.onEvent?.(event);
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function openAgentStream(agentId: string | null): void {
  if (agentId !== null && agentId === followed) return;
  stop?.();
  stop = null;
  followed = agentId;
  if (agentId === null) {
    setState('closed');
    return;
  }
  if (isDemoMode()) {
    let removeListener: (() => void) | null = null;
    demoTransport().then((demo) => {
      if (followed !== agentId) return;
      removeListener = demo.subscribeLive(deliver);
      setState('open');
    });
    stop = () => removeListener?.();
    return;
  }
  // Listeners register asynchronously: one that arrives after the stream stopped is removed at once.
  let stopped = false;
  const removers: Array<() => void> = [];
  const keep = (remove: () => void) => (stopped ? remove() : removers.push(remove));
  listenEvent('agent-event', (p) => {
    if (isObject(p) && p.agent_id === agentId && isObject(p.event)) deliver(p.event as AgentEvent);
  }).then(keep);
  listenEvent('agent-stream', (p) => {
    if (isObject(p) && p.agent_id === agentId && typeof p.state === 'string') setState(p.state as StreamState);
  }).then(keep);
  setState('connecting');
  invokeCommand('events_open', { agentId }).catch(() => followed === agentId && setState('closed'));
  stop = () => {
    stopped = true;
    removers.forEach((r) => r());
    invokeQuietly('events_close', { agentId });
  };
}

export function subscribeAgentStream(subscriber: Subscriber): () => void {
  subscribers.add(subscriber);
  subscriber.onState?.(state);
  return () => subscribers.delete(subscriber);
}
