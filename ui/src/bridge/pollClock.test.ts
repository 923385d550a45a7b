import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { environmentManager, QueryClient, QueryObserver } from '@tanstack/react-query';
import { alignedInterval, gridDelay, installPollClock } from './pollClock';

describe('shared poll clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000_007_300);
  });
  afterEach(() => vi.useRealTimers());

  it('fires timers started apart at the same instants, each at its own period, until stopped', () => {
    const fired: Array<[string, number]> = [];
    const stopTwenty = alignedInterval(() => fired.push(['20s', Date.now() % 60_000]), 20_000);
    vi.advanceTimersByTime(4_321);
    const stopMinute = alignedInterval(() => fired.push(['60s', Date.now() % 60_000]), 60_000);
    vi.advanceTimersByTime(120_000);
    // Every tick falls on a multiple of its period, so the minute's tick coincides with one of the 20 s ones.
    expect(fired.every(([, at]) => at % 20_000 === 0)).toBe(true);
    const twenty = fired.filter(([name]) => name === '20s').map(([, at]) => at);
    const minute = fired.filter(([name]) => name === '60s').map(([, at]) => at);
    expect(twenty).toHaveLength(6);
    expect(minute).toEqual([0, 0]);
    stopTwenty();
    stopMinute();
    const before = fired.length;
    vi.advanceTimersByTime(300_000);
    expect(fired).toHaveLength(before);
  });

  it.each([
    [1_000_000_000_150, 1_000, 1_000], // a retry keeps its second
    [1_000_000_000_150, 10_001, 19_850], // an answer turning stale waits for the reads' next mark
    [1_000_000_000_000, 10_000, 10_000], // already on a mark
    [1_000_000_003_000, 300_000, 307_000],
  ])('a one-shot timer started at %d for %d ms waits %d ms', (now, delay, wait) => expect(gridDelay(now, delay)).toBe(wait));

  it('polls queries of different periods together and stops polling when the last observer leaves', async () => {
    installPollClock();
    // The tests run without a window; the query client schedules no timers where it thinks it is on a server.
    environmentManager.setIsServer(() => false);
    const client = new QueryClient();
    const reads: Array<[string, number]> = [];
    const watch = (name: string, every: number) => {
      const observer = new QueryObserver(client, {
        queryKey: [name],
        queryFn: async () => { reads.push([name, Date.now()]); return 1; },
        refetchInterval: every,
      });
      return observer.subscribe(() => {});
    };
    const stopWork = watch('work', 20_000);
    await vi.advanceTimersByTimeAsync(7_000);
    const stopStatus = watch('status', 60_000);
    await vi.advanceTimersByTimeAsync(180_000);
    const timed = reads.slice(2);
    expect(timed.every(([, at]) => at % 20_000 === 0)).toBe(true);
    // The status reads land on instants the work list is read at too: one wake-up for both.
    const workAt = new Set(timed.filter(([name]) => name === 'work').map(([, at]) => at));
    const statusAt = timed.filter(([name]) => name === 'status').map(([, at]) => at);
    expect(statusAt).toHaveLength(3);
    expect(statusAt.every((at) => workAt.has(at))).toBe(true);
    stopWork();
    stopStatus();
    const before = reads.length;
    await vi.advanceTimersByTimeAsync(300_000);
    expect(reads).toHaveLength(before);
    client.clear();
    environmentManager.setIsServer(() => typeof window === 'undefined');
  });
});
