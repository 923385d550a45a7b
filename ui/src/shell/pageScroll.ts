/**
 * The page itself never scrolls (each pane scrolls on its own), but focus moving to a control that a
 * pane hides can still scroll it, shifting the whole window with no scroll bar to bring it back. Any
 * such scroll is undone at once.
 */
export function installNoPageScroll(): void {
  window.addEventListener('scroll', () => {
    const page = document.scrollingElement;
    if (page && (page.scrollTop || page.scrollLeft)) page.scrollTo(0, 0);
  });
}
