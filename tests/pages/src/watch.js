// What the tests read off a page: each press event a control saw (window.seen, as
// [control, type], and [control, type, "script"] for one no person made), what the controls did
// (window.state) and the runs of GSAP's ticker, an animation loop on requestAnimationFrame
// (window.ticks).
import { gsap } from "gsap";

window.seen = [];
window.state = {};
window.ticks = 0;

// Capture listeners on the document see every press event before any of the page's own.
for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"]) {
  document.addEventListener(type, (event) => {
    const control = event.target instanceof Element ? event.target.closest("[data-control]") : null;
    if (control) window.seen.push(event.isTrusted ? [control.dataset.control, type] : [control.dataset.control, type, "script"]);
  }, true);
}

gsap.ticker.add(() => { window.ticks++; });
gsap.to("#spinner", { rotation: 360, duration: 1, repeat: -1, ease: "none" });

export function record(key, value) {
  window.state = { ...window.state, [key]: value };
}

// Marks as controls, by their words, the elements a library draws for `selector` (options of a
// list in a portal, tabs) whenever they appear: the library takes no attribute for them.
export function markControls(selector) {
  const mark = () => {
    for (const el of document.querySelectorAll(selector))
      if (!el.dataset.control) el.dataset.control = el.textContent.trim().toLowerCase();
  };
  new MutationObserver(mark).observe(document, { childList: true, subtree: true });
  mark();
}
