import { useCallback, useLayoutEffect, useRef, useState } from 'react';

// Close enough to the end to count as reading the latest, not as having scrolled up.
const AT_END_PX = 8;

const scrolls = (el: HTMLElement) => el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY);

/**
 * What scrolls depends on the layout: the messages in a tall window, the whole conversation with its
 * header in a short one, where that scroller starts at its top. While the person is at the end, the
 * end stays in view as messages arrive and the layout changes (zooming, the window made smaller or
 * larger, the status line above arriving late and wrapping). Once they scrolled up to read, the
 * message they were reading stays where it was through all of that, and `newBelow` says that
 * messages (counted by `count`) arrived below it; `toEnd` takes them there.
 */
export function useKeepEndInView(scroller: HTMLElement | null, above: HTMLElement | null, messages: HTMLElement | null, count: number) {
  const [newBelow, setNewBelow] = useState(false);
  const live = useRef({ atEnd: true, toEnd: () => {} });

  useLayoutEffect(() => {
    if (!scroller || !above || !messages) return undefined;
    const scrolling = () => [scroller, messages].filter(scrolls);
    // Scrolled to the last message counts as at the end: the space below it is the messages' padding.
    const fromEnd = () => {
      const padding = parseFloat(getComputedStyle(messages).paddingBottom) || 0;
      return Math.max(0, ...scrolling().map((el) => el.scrollHeight - el.scrollTop - el.clientHeight - padding));
    };
    // Which boxes scroll and how large their windows are. A scroll event under another layout than
    // the last one seen comes from the layout change (WebKit moves the view as zoom changes, before
    // the observer below hears of the new sizes), not from the person. Messages arriving make the
    // content longer, not the layout different: the person's next scroll is theirs.
    const layout = () => scrolling().map((el) => `${el.className} ${el.clientWidth} ${el.clientHeight}`).join('|');
    let seen = layout();
    // A control focused in the conversation is where the person is: the view that focus gave it is
    // neither pulled to the end nor taken for scrolling up to read.
    const focusInside = () => {
      const focused = document.activeElement;
      return focused instanceof HTMLElement && scroller.contains(focused);
    };
    // What the person reads: the first message reaching into the view, and how far below the view's
    // top it starts.
    const viewTop = () => Math.max(scroller.getBoundingClientRect().top, ...scrolling().map((el) => el.getBoundingClientRect().top));
    let reading: { el: Element; offset: number } | null = null;
    const noteReading = () => {
      const top = viewTop();
      const el = [...messages.children].find((child) => child.getBoundingClientRect().bottom > top);
      reading = el ? { el, offset: el.getBoundingClientRect().top - top } : null;
    };
    // Where this hook last put each box: the scroll event that follows is its own, not the person's,
    // even when messages arrived in between and it no longer shows the very end.
    const placed = new Map<HTMLElement, number>();
    const showEnd = () => {
      for (const el of scrolling()) {
        el.scrollTop = el.scrollHeight;
        placed.set(el, el.scrollTop);
      }
    };
    const ownScroll = () => scrolling().every((el) => Math.abs((placed.get(el) ?? NaN) - el.scrollTop) <= 1);
    const onLayout = () => {
      seen = layout();
      if (focusInside()) return;
      if (live.current.atEnd) showEnd();
      else if (reading?.el.isConnected) {
        const box = scrolling().at(-1);
        if (box) box.scrollTop += reading.el.getBoundingClientRect().top - viewTop() - reading.offset;
      }
    };
    const onContent = () => {
      if (live.current.atEnd && !focusInside()) showEnd();
    };
    const onScroll = () => {
      if (layout() !== seen) onLayout();
      else if (focusInside()) return;
      else if (live.current.atEnd && ownScroll()) onContent();
      else {
        placed.clear();
        live.current.atEnd = fromEnd() <= AT_END_PX;
        if (live.current.atEnd) setNewBelow(false);
        noteReading();
      }
    };
    live.current.toEnd = () => {
      live.current.atEnd = true;
      setNewBelow(false);
      showEnd();
    };
    // A conversation opens at its end, also when its messages were already there (fetched before).
    live.current.toEnd();
    const watch = new ResizeObserver(onLayout);
    for (const el of [scroller, above, messages]) watch.observe(el);
    // A message growing (a picture loading, steps added) or arriving changes no box the observer
    // above watches while the messages scroll on their own.
    const grown = new ResizeObserver(onContent);
    const arrived = new MutationObserver(() => {
      for (const child of messages.children) grown.observe(child);
      onContent();
    });
    for (const child of messages.children) grown.observe(child);
    arrived.observe(messages, { childList: true, subtree: true });
    scroller.addEventListener('scroll', onScroll, { capture: true, passive: true });
    return () => {
      watch.disconnect();
      grown.disconnect();
      arrived.disconnect();
      scroller.removeEventListener('scroll', onScroll, { capture: true });
    };
  }, [scroller, above, messages]);

  const counted = useRef(count);
  useLayoutEffect(() => {
    if (count > counted.current && !live.current.atEnd) setNewBelow(true);
    counted.current = count;
  }, [count]);

  const toEnd = useCallback(() => live.current.toEnd(), []);
  return { newBelow, toEnd };
}
