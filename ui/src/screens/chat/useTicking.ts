import { useEffect, useState } from 'react';

/** Re-renders every `everyMs` while `since` is set, for clocks that count up from it. */
export function useTicking(since: number | null, everyMs: number): number {
  const [, tick] = useState(0);
  useEffect(() => {
    if (since === null) return;
    const timer = window.setInterval(() => tick((n) => n + 1), everyMs);
    return () => window.clearInterval(timer);
  }, [since, everyMs]);
  return since === null ? 0 : Date.now() - since;
}
