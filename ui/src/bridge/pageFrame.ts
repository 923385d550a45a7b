import { invokeCommand } from './channel';

// Calls are chained so that the native flag ends up following the last request.
let chain: Promise<unknown> = Promise.resolve();

export function setPageFrameLive(live: boolean): Promise<unknown> {
  chain = chain.then(() => invokeCommand('page_frame_live', { live }).catch(() => undefined));
  return chain;
}
