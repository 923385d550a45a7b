// Where the live-page frame document is loaded from. Inside the desktop shell the native side serves
// it under its own scheme while the page-frame flag is on. Elsewhere the server of the interface
// answers for that scheme's http form on its own port: a document made in the page (an object
// address) would inherit the interface's own policy, which lets no inline script run.
import { hasNativeBridge } from '../bridge/channel';
import { setPageFrameLive } from '../bridge/pageFrame';

export const SHELL_FRAME_ADDRESS = 'vornpage://localhost/';

/** The page frame's http form beside an interface served from `at` (a location). */
export const servedFrameAddress = (at: { port: string }) => `http://vornpage.localhost${at.port ? `:${at.port}` : ''}/`;

let users = 0;
// The first user's call to turn the flag on; every user waits for it, as the shell refuses the frame
// until the flag is on.
let turnedOn: Promise<unknown> = Promise.resolve();

/** Takes the frame address for one view; the returned release gives it back. */
export async function takeFrameAddress(): Promise<{ address: string; release: () => void }> {
  if (!hasNativeBridge()) return { address: servedFrameAddress(window.location), release: () => undefined };
  users += 1;
  if (users === 1) turnedOn = setPageFrameLive(true);
  await turnedOn;
  let released = false;
  return {
    address: SHELL_FRAME_ADDRESS,
    release: () => {
      if (released) return;
      released = true;
      users -= 1;
      if (users === 0) void setPageFrameLive(false);
    },
  };
}
