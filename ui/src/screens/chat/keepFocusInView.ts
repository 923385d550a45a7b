import { useLayoutEffect } from 'react';

// Focus brings a control into view once. When what stands above the conversation then changes
// height (the status line arriving late and wrapping, a hand-over banner), the control moves with
// everything below it, out of view or under the composer, and WebKit does not always keep the view
// anchored: bring the focused control back into view. A control of the header itself moves too (the
// banner above it grows, or its own status line wraps and it stays centred beside it).
export function useKeepFocusInView(scroller: HTMLElement | null, above: HTMLElement | null) {
  useLayoutEffect(() => {
    if (!scroller || !above) return undefined;
    const watch = new ResizeObserver(() => {
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && scroller.contains(focused)) focused.scrollIntoView({ block: 'nearest' });
    });
    watch.observe(above);
    return () => watch.disconnect();
  }, [scroller, above]);
}
