// Where the live-page frame document is loaded from. Inside the desktop shell the native side serves
// it under its own scheme while the page-frame flag is on; elsewhere it is a local object address of
// the very same document.
import frameDocument from '../../../config/page-frame.html?raw';
import { hasNativeBridge } from '../bridge/channel';
import { setPageFrameLive } from '../bridge/pageFrame';

export const SHELL_FRAME_ADDRESS = 'vornpage://localhost/';
export { frameDocument };

let users = 0;
// The first user's call to turn the flag on; every user waits for it, as the shell refuses the frame
// until the flag is on.
let turnedOn: Promise<unknown> = Promise.resolve();

/** Takes the frame address for one view; the returned release gives it back. */
export async function takeFrameAddress(): Promise<{ address: string; release: () => void }> {
  if (!hasNativeBridge()) {
    const address = URL.createObjectURL(new Blob([frameDocument], { type: 'text/html' }));
    return { address, release: () => URL.revokeObjectURL(address) };
  }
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
