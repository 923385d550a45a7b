import { useLayoutEffect } from 'react';

// Close enough to the end to count as reading the latest, not as having scrolled up.
const AT_END_PX = 8;

const scrolls = (el: HTMLElement) => el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY);

/**
 * What scrolls depends on the layout: the messages in a tall window, the whole conversation with its
 * header in a short one, where that scroller starts at its top. A layout change (zooming, the window
 * made smaller or larger, the status line above arriving late and wrapping) moves or resizes what
 * scrolls and nothing else brings the end back: while the person was at the end, keep the end in
 * view; once they scrolled up to read, leave the view where they put it.
 */
export function useKeepEndInView(scroller: HTMLElement | null, above: HTMLElement | null, messages: HTMLElement | null) {
  useLayoutEffect(() => {
    if (!scroller || !above || !messages) return undefined;
    const scrolling = () => [scroller, messages].filter(scrolls);
    const fromEnd = () => Math.max(0, ...scrolling().map((el) => el.scrollHeight - el.scrollTop - el.clientHeight));
    let atEnd = fromEnd() <= AT_END_PX;
    // A scroll event of either scroller, the person's or one a layout change caused, is measured
    // against the one that scrolls now: after a change this hook already brought its end back.
    const onScroll = () => {
      atEnd = fromEnd() <= AT_END_PX;
    };
    const watch = new ResizeObserver(() => {
      if (!atEnd) return;
      for (const el of scrolling()) el.scrollTop = el.scrollHeight;
    });
    for (const el of [scroller, above, messages]) watch.observe(el);
    scroller.addEventListener('scroll', onScroll, { capture: true, passive: true });
    return () => {
      watch.disconnect();
      scroller.removeEventListener('scroll', onScroll, { capture: true });
    };
  }, [scroller, above, messages]);
}
