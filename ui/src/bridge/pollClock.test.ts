import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { environmentManager, QueryClient, QueryObserver } from '@tanstack/react-query';
import { alignedInterval, installPollClock, untilTick } from './pollClock';

describe('shared poll clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    // 7.3 s past a minute.
    vi.setSystemTime(1_020_000_007_300);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    [60_000, 20_000, 20_000], // on a mark: the next one
    [67_300, 20_000, 12_700], // 7.3 s past a mark: the next one
    [71_000, 20_000, 29_000], // the next mark is under half a period away: the one after
    [70_000, 20_000, 10_000], // exactly half a period away
    [79_999, 20_000, 20_001], // a tick that came a moment early does not tick again at once
    [60_250, 1_000, 750],
  ])('from %d a %d ms timer first ticks in %d ms', (now, period, wait) => expect(untilTick(now, period)).toBe(wait));

  it('fires timers started apart at the same instants, each at its own period, until stopped', () => {
    const fired: Array<[string, number]> = [];
    const stopTwenty = alignedInterval(() => fired.push(['20s', Date.now() % 60_000]), 20_000);
    vi.advanceTimersByTime(4_321);
    const stopMinute = alignedInterval(() => fired.push(['60s', Date.now() % 60_000]), 60_000);
    vi.advanceTimersByTime(120_000);
    // Every tick falls on a multiple of its period, so the minute's tick coincides with one of the 20 s ones.
    expect(fired.every(([, at]) => at % 20_000 === 0)).toBe(true);
    expect(fired.filter(([name]) => name === '20s')).toHaveLength(6);
    expect(fired.filter(([name]) => name === '60s').map(([, at]) => at)).toEqual([0, 0]);
    stopTwenty();
    stopMinute();
    const before = fired.length;
    vi.advanceTimersByTime(300_000);
    expect(fired).toHaveLength(before);
  });

  describe('with the query client', () => {
    let client: QueryClient;
    const reads: Array<[string, number]> = [];
    const watch = (name: string, every: number, staleTime = 15_000) => {
      const observer = new QueryObserver(client, {
        queryKey: [name],
        queryFn: async () => {
          reads.push([name, Date.now()]);
          return Date.now();
        },
        refetchInterval: every,
        staleTime,
      });
      return { observer, stop: observer.subscribe(() => {}) };
    };

    beforeEach(() => {
      installPollClock();
      // The tests run without a window; the query client schedules no timers where it thinks it is on a server.
      environmentManager.setIsServer(() => false);
      client = new QueryClient();
      reads.length = 0;
    });
    afterEach(() => {
      client.clear();
      environmentManager.setIsServer(() => typeof window === 'undefined');
    });

    it('polls queries of different periods together and stops polling when the last observer leaves', async () => {
      const work = watch('work', 20_000);
      await vi.advanceTimersByTimeAsync(7_000);
      const status = watch('status', 60_000);
      await vi.advanceTimersByTimeAsync(180_000);
      const timed = reads.slice(2);
      expect(timed.every(([, at]) => at % 20_000 === 0)).toBe(true);
      // The status reads land on instants the work list is read at too: one wake-up for both.
      const workAt = new Set(timed.filter(([name]) => name === 'work').map(([, at]) => at));
      const statusAt = timed.filter(([name]) => name === 'status').map(([, at]) => at);
      expect(statusAt).toHaveLength(3);
      expect(statusAt.every((at) => workAt.has(at))).toBe(true);
      work.stop();
      status.stop();
      const before = reads.length;
      await vi.advanceTimersByTimeAsync(300_000);
      expect(reads).toHaveLength(before);
    });

    it('waits at least half a period after a read made just before a mark', async () => {
      // The first read 7.3 s past a mark, then a refresh (as when the window comes back) 0.5 s before the next.
      const work = watch('work', 20_000);
      await vi.advanceTimersByTimeAsync(12_200);
      await work.observer.refetch();
      const refreshed = Date.now();
      await vi.advanceTimersByTimeAsync(41_000);
      const after = reads.filter(([, at]) => at > refreshed).map(([, at]) => at - refreshed);
      expect(after).toEqual([20_500, 40_500]);
      work.stop();
    });

    it('turns an answer stale at its own time, off the grid', async () => {
      const work = watch('work', 60_000, 15_000);
      await vi.advanceTimersByTimeAsync(0);
      const answered = Date.now();
      expect(work.observer.getCurrentResult().isStale).toBe(false);
      await vi.advanceTimersByTimeAsync(15_000);
      expect(work.observer.getCurrentResult().isStale).toBe(false);
      await vi.advanceTimersByTimeAsync(2);
      expect(work.observer.getCurrentResult().isStale).toBe(true);
      expect(reads.map(([, at]) => at)).toEqual([answered]);
      work.stop();
    });
  });
});
