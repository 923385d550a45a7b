import { useEffect, useState } from 'react';
import { useWindowAttention } from '../bridge/attention';

/**
 * Re-renders every `everyMs` while `since` is set, for clocks that count up from it. An idle clock
 * rests while the window is hidden or unfocused and catches up when it comes back; a clock of
 * something under way (`whileUnfocused`) still runs in a visible, unfocused window.
 */
export function useTicking(since: number | null, everyMs: number, { whileUnfocused = false } = {}): number {
  const [, tick] = useState(0);
  const attention = useWindowAttention();
  const running = since !== null && (attention === 'attentive' || (whileUnfocused && attention === 'unfocused'));
  useEffect(() => {
    if (!running) return;
    tick((n) => n + 1);
    const timer = window.setInterval(() => tick((n) => n + 1), everyMs);
    return () => window.clearInterval(timer);
  }, [running, everyMs]);
  return since === null ? 0 : Date.now() - since;
}
