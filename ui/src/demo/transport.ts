import type { DemoTransport } from '../bridge/transport';
import { subscribeLiveBus } from './liveBus';
import { listenLocal } from './localBus';
import { shimInvoke } from './shim';

// The fake service and its pictures are most of the demo's code: a plain page that only answers
// the shell's commands (the sign-in screen) never fetches them; the demo's first service call does.
let service: Promise<typeof import('./fakeService')> | null = null;
const loadService = () => (service ??= import('./fakeService'));

/** The demo backend as the bridge sees it. */
export const demoTransport: DemoTransport = {
  invoke: shimInvoke,
  listen: async (event, handler) => listenLocal(event, handler),
  service: async (method, path, body) => (await loadService()).fakeService(method, path, body),
  picture: async (path) => (await import('./pictures')).demoPicture(path),
  subscribeLive: subscribeLiveBus,
  // A service not loaded yet starts fresh anyway; one that is resets before any later call runs.
  reset: () => void service?.then((m) => m.resetFakeService()),
};
