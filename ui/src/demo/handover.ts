// The demo's browser hand-over: a cloud browser waiting for the person from the start, and
// optionally one on this computer. Live views answer with the same events the native view sends.
import { emitLocal } from './localBus';
import { DEMO_AGENT, type DemoState } from './data';
import { demoState } from './demoState';
import { emitLiveBus } from './liveBus';
import { stateFor } from './routes/kit';
import { hasHook } from './windowHooks';
import { demoBrowserFrame } from './pictures';

export type Handover = { id: string; scheme: string; host: string; url: string; title: string; reason: string; since: number; until: number; conversation: string | null; where: string };

const OPEN_MS = 60;
const FRAME = { width: 1280, height: 900 };
export const NOT_HANDED = 'that browser isn’t handed over to you any more';
export const ON_THE_MAC = 'it’s open in Chromium on this computer';

const seconds = () => Math.round(Date.now() / 1000);

export const handoversOf = stateFor(() => ({
  handovers: [
    { id: 'brw_4c1e9a07b2d5', scheme: 'https', host: 'checkout.nordlysfabrics.example', url: 'https://checkout.nordlysfabrics.example/pay',
      title: 'Nordlys Fabrics: checkout', reason: 'The shop wants a card code only you can give.', since: seconds() - 120,
      until: seconds() + 28 * 60, conversation: 'main', where: 'cloud' },
  ] as Handover[],
  computerAdded: false,
  views: new Map<string, { typed: boolean }>(),
}));

/** The current hand-overs; the Mac-side one joins the first time the list is read, when asked for. */
export function listHandovers(state: DemoState): Handover[] {
  const h = handoversOf(state);
  if (!h.computerAdded && hasHook('__vornComputerHandover')) {
    h.computerAdded = true;
    h.handovers.push({ id: 'brw_9d02b7e61fa3', scheme: 'https', host: 'login.harbourtrust.example', url: 'https://login.harbourtrust.example/',
      title: 'Harbour Trust sign-in', reason: 'Two-step sign-in needs your phone.', since: seconds() - 60, until: seconds() + 20 * 60,
      conversation: null, where: 'mac' });
  }
  return h.handovers;
}

const findHandover = (state: DemoState, sid: string) => handoversOf(state).handovers.find((x) => x.id === sid);

const liveState = (sid: string, state: string, detail: string | null = null) =>
  emitLocal('browser-live-state', { agent_id: DEMO_AGENT, sid, state, detail });
const liveEvent = (sid: string, event: Record<string, unknown>) => emitLocal('browser-live', { agent_id: DEMO_AGENT, sid, event });

function sendFrame(sid: string, typed: boolean): void {
  liveEvent(sid, { type: 'frame', frame: demoBrowserFrame(typed, FRAME.width, FRAME.height), ...FRAME });
}

/** Opens a live view of a hand-over, as the native live view would. */
export function openDemoLiveView(sid: string): void {
  setTimeout(() => {
    const state = demoState();
    const h = findHandover(state, sid);
    if (!h) return liveState(sid, 'gone', NOT_HANDED);
    if (h.where === 'mac') return liveState(sid, 'gone', ON_THE_MAC);
    handoversOf(state).views.set(sid, { typed: false });
    liveState(sid, 'open');
    liveEvent(sid, { type: 'state', state: 'handed', ...h });
    sendFrame(sid, false);
  }, OPEN_MS);
}

export function closeDemoLiveView(sid: string): void {
  handoversOf(demoState()).views.delete(sid);
}

/** The person typed or clicked in the view; the first text input shows the filled-in form. */
export function demoLiveInput(state: DemoState, sid: string, input: Record<string, unknown>): void {
  const view = handoversOf(state).views.get(sid);
  if (!view) return;
  if (input.type === 'text' && !view.typed) view.typed = true;
  sendFrame(sid, view.typed);
}

/** Ends a hand-over: its views hear the outcome and close; the live bus tells the rest. */
export function endHandover(state: DemoState, sid: string, outcome: string): Handover {
  const h = handoversOf(state);
  const found = findHandover(state, sid)!;
  h.handovers = h.handovers.filter((x) => x.id !== sid);
  if (h.views.delete(sid)) {
    liveEvent(sid, { type: 'state', state: outcome });
    liveState(sid, 'closed');
  }
  emitLiveBus({ kind: 'browser.handover_ended', id: sid, state: outcome });
  return found;
}
