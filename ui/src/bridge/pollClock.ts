import { timeoutManager, type ManagedTimerId, type TimeoutProvider } from '@tanstack/react-query';

// Repeating timers tick on one shared grid: a timer of period p fires when the clock reaches a
// multiple of p, so the places' 20-, 30- and 60-second reads and the idle clocks wake the page
// together instead of each on its own schedule. Every wake-up of an idle WebKit page costs far
// more than the little work it does, so fewer wake-ups is what makes an open window cheap.
//
// A tick never comes sooner than half a period after the timer started or last ticked: the query
// client restarts a poll's timer whenever its query changes, and a read made just before a mark (a
// place opening, the window coming back) must not be followed by another at once. One-shot timers
// (an answer turning stale, an unused one dropped, a retry) keep their own time.

/** Milliseconds from `now` to the first multiple of `period` at least half a period away. */
export function untilTick(now: number, period: number): number {
  const half = Math.ceil(period / 2);
  return half + ((period - ((now + half) % period)) % period);
}

/** Calls `run` every `period` ms on the shared grid; the answer stops it. */
export function alignedInterval(run: () => void, period: number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = Math.max(1, Math.round(period));
  const schedule = () => {
    timer = setTimeout(() => {
      schedule();
      run();
    }, untilTick(Date.now(), step));
  };
  schedule();
  return () => clearTimeout(timer);
}

const stops = new Map<number, () => void>();
let lastId = 0;

/** The query client's timers, with its polling on the shared grid. */
const gridTimers: TimeoutProvider = {
  setTimeout: (callback, delay) => setTimeout(callback, delay) as ManagedTimerId,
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
  timeoutManager.setTimeoutProvider(gridTimers);
}
