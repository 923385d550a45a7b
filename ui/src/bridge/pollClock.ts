import { timeoutManager, type ManagedTimerId, type TimeoutProvider } from '@tanstack/react-query';

// Repeating timers tick on one shared grid: a timer of period p fires when the clock reaches a
// multiple of p, so the places' 20-, 30- and 60-second reads and the idle clocks wake the page
// together instead of each on its own schedule. Every wake-up of an idle WebKit page costs far more
// than the little work it does, so fewer wake-ups is what makes an open window cheap.

/** Milliseconds from `now` to the next multiple of `period` (a whole period when on one). */
export const untilNextTick = (now: number, period: number): number => period - (now % period);

// The query client's long one-shot timers (when an answer turns stale, when an unused one is
// dropped) change nothing on the screen: they wait for the next 10-second mark, which the reads
// share. Short ones (a retry after a second) keep their time.
const LONG_TIMER_MS = 5_000;
const LONG_TIMER_GRID_MS = 10_000;

/** The wait for a one-shot timer of `delay` ms started at `now`. */
export function gridDelay(now: number, delay: number): number {
  if (delay < LONG_TIMER_MS) return delay;
  const due = now + delay;
  return delay + (due % LONG_TIMER_GRID_MS === 0 ? 0 : untilNextTick(due, LONG_TIMER_GRID_MS));
}

/** Calls `run` every `period` ms on the shared grid; the answer stops it. */
export function alignedInterval(run: () => void, period: number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = Math.max(1, Math.round(period));
  const schedule = () => {
    timer = setTimeout(() => {
      schedule();
      run();
    }, untilNextTick(Date.now(), step));
  };
  schedule();
  return () => clearTimeout(timer);
}

const stops = new Map<number, () => void>();
let lastId = 0;

/** The query client's timers, with its polling and long waits on the shared grid. */
export const alignedTimers: TimeoutProvider = {
  setTimeout: (callback, delay) => setTimeout(callback, gridDelay(Date.now(), delay)) as ManagedTimerId,
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout> | undefined),
  setInterval: (callback, delay) => {
    const id = ++lastId;
    stops.set(id, alignedInterval(callback, delay));
    return id;
  },
  clearInterval: (id) => {
    const key = Number(id);
    stops.get(key)?.();
    stops.delete(key);
  },
};

let installed = false;

/** Puts the query client's polling on the shared grid; call before the first query. */
export function installPollClock(): void {
  if (installed) return;
  installed = true;
  timeoutManager.setTimeoutProvider(alignedTimers);
}
