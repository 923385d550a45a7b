import { useEffect, useState } from 'react';
import { useWindowAttention } from '../bridge/attention';
import { alignedInterval } from '../bridge/pollClock';

/**
 * Re-renders every `everyMs` while `since` is set, for clocks that count up from it. An idle clock
 * rests while the window is hidden or unfocused and catches up when it comes back; a clock of
 * something under way (`whileUnfocused`) still runs in a visible, unfocused window. Its ticks keep
 * to the polling's shared grid, so a clock wakes the page when the reads do.
 */
export function useTicking(since: number | null, everyMs: number, { whileUnfocused = false } = {}): number {
  const [, tick] = useState(0);
  const attention = useWindowAttention();
  const running = since !== null && (attention === 'attentive' || (whileUnfocused && attention === 'unfocused'));
  useEffect(() => {
    if (!running) return;
    tick((n) => n + 1);
    return alignedInterval(() => tick((n) => n + 1), everyMs);
  }, [running, everyMs]);
  return since === null ? 0 : Date.now() - since;
}
