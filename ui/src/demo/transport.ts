import type { DemoTransport } from '../bridge/transport';
import { fakeService, resetFakeService } from './fakeService';
import { subscribeLiveBus } from './liveBus';
import { listenLocal } from './localBus';
import { demoPicture } from './pictures';
import { shimInvoke } from './shim';

/** The demo backend as the bridge sees it. */
export const demoTransport: DemoTransport = {
  invoke: shimInvoke,
  listen: async (event, handler) => listenLocal(event, handler),
  service: fakeService,
  picture: async (path) => demoPicture(path),
  subscribeLive: subscribeLiveBus,
  reset: resetFakeService,
};
