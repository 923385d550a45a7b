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
    // Scrolled to the last message counts as at the end: the space below it is the messages' padding.
    const fromEnd = () => {
      const padding = parseFloat(getComputedStyle(messages).paddingBottom) || 0;
      return Math.max(0, ...scrolling().map((el) => el.scrollHeight - el.scrollTop - el.clientHeight - padding));
    };
    let atEnd = fromEnd() <= AT_END_PX;
    // What scrolls and how much: a scroll event under another layout than the last one seen comes
    // from the layout change (WebKit moves the view as zoom changes, before the observer below hears
    // of the new sizes), not from the person.
    const layout = () => scrolling().map((el) => `${el.className} ${el.scrollHeight} ${el.clientHeight}`).join('|');
    let seen = layout();
    // A control focused in the conversation is where the person is: the view that focus gave it is
    // neither pulled to the end nor taken for scrolling up to read.
    const focusInside = () => {
      const focused = document.activeElement;
      return focused instanceof HTMLElement && scroller.contains(focused);
    };
    const keepEnd = () => {
      seen = layout();
      if (atEnd && !focusInside()) for (const el of scrolling()) el.scrollTop = el.scrollHeight;
    };
    const onScroll = () => {
      if (layout() !== seen) keepEnd();
      else if (!focusInside()) atEnd = fromEnd() <= AT_END_PX;
    };
    const watch = new ResizeObserver(keepEnd);
    for (const el of [scroller, above, messages]) watch.observe(el);
    scroller.addEventListener('scroll', onScroll, { capture: true, passive: true });
    return () => {
      watch.disconnect();
      scroller.removeEventListener('scroll', onScroll, { capture: true });
    };
  }, [scroller, above, messages]);
}
