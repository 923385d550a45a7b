import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { call, FIXED_NOW, pageGlobals, px } from './demoTest';

pageGlobals();

type Me = { agents: Array<{ name: string; avatar: { color: string; shape: string } }> };
const assistant = async () => ((await call('GET', '/me')) as Me).agents[0];

beforeEach(async () => {
  vi.useFakeTimers({ now: FIXED_NOW });
  (await import('../fakeService')).resetFakeService();
});
afterEach(() => {
  vi.useRealTimers();
  vi.resetModules();
});

describe('the demo assistant’s name and look', () => {
  it('show in the person’s record at once and outlive a reload, but not a fresh start of the demo', async () => {
    await call('PATCH', px('config'), { agent_name: ' Wren   Bay ' });
    await call('PUT', '/agents/ag_demo/avatar', { style: 'initials', color: 'ocean', shape: 'square' });
    expect(await assistant()).toMatchObject({ name: 'Wren Bay', avatar: { color: 'ocean', shape: 'square' } });

    vi.resetModules(); // what a reload of the window does to the demo's memory; session storage stays
    expect(await assistant()).toMatchObject({ name: 'Wren Bay', avatar: { color: 'ocean', shape: 'square' } });
    expect(await call('GET', px('config'))).toMatchObject({ agent_name: 'Wren Bay' });

    (await import('../fakeService')).resetFakeService();
    expect(await assistant()).toMatchObject({ name: 'Juniper', avatar: { color: 'plum', shape: 'rounded' } });
  });
});
