import { describe, expect, it, vi } from 'vitest';

const calls: boolean[] = [];
let settle: () => void = () => {};
vi.mock('../bridge/channel', () => ({ hasNativeBridge: () => true }));
vi.mock('../bridge/pageFrame', () => ({
  setPageFrameLive: (live: boolean) => {
    calls.push(live);
    return live ? new Promise<void>((resolve) => (settle = resolve)) : Promise.resolve();
  },
}));

const { takeFrameAddress, SHELL_FRAME_ADDRESS } = await import('./frameAddress');

describe('the frame address inside the shell', () => {
  it('is given to every user only once the flag is on, and the flag goes off with the last user', async () => {
    const given: string[] = [];
    const first = takeFrameAddress().then((t) => (given.push(t.address), t));
    const second = takeFrameAddress().then((t) => (given.push(t.address), t));
    await new Promise((r) => setTimeout(r, 10));
    expect(given).toEqual([]);
    expect(calls).toEqual([true]);
    settle();
    const [a, b] = await Promise.all([first, second]);
    expect(given).toEqual([SHELL_FRAME_ADDRESS, SHELL_FRAME_ADDRESS]);
    a.release();
    a.release();
    expect(calls).toEqual([true]);
    b.release();
    expect(calls).toEqual([true, false]);
  });
});
