function (a) {
  /*@include common*/
  // The engine's real press on the control the click act left in `__vorn_el`, in three steps:
  // "settle" waits until the control's box stays put from one frame to the next and answers its
  // centre when a press there lands on it; "arm" checks that again at the point the mouse went to
  // and sets a guard on the press's events; "disarm" takes the guard away and answers what it saw.
  // Nothing of the page is stopped meanwhile: the guard cancels any event of the press that does
  // not reach the control, so the press lands on the control or on nothing.
  const pressEvents = ["pointerdown", "mousedown", "pointerup", "mouseup", "click"];
  // A frame slid under the point after the check would take the press where no guard of this
  // page sees its events: while the guard is set, no frame of the page, there already or added
  // meanwhile, takes the mouse, so the press reaches the page beneath, where the guard judges it.
  // Each frame's own setting is put back after.
  const unframed = () => {
    const kept = new Map();
    const untouchable = (node) => {
      const frames = node.matches?.("iframe, frame, embed, object") ? [node] : [];
      for (const frame of [...frames, ...(node.querySelectorAll?.("iframe, frame, embed, object") ?? [])]) {
        if (kept.has(frame)) continue;
        kept.set(frame, [frame.style.getPropertyValue("pointer-events"), frame.style.getPropertyPriority("pointer-events")]);
        frame.style.setProperty("pointer-events", "none", "important");
      }
    };
    untouchable(document);
    const added = new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) untouchable(node);
    });
    added.observe(document, { childList: true, subtree: true });
    return () => {
      added.disconnect();
      for (const [frame, [value, priority]] of kept) {
        if (value) frame.style.setProperty("pointer-events", value, priority);
        else frame.style.removeProperty("pointer-events");
      }
    };
  };
  const unset = (guard) => {
    for (const type of pressEvents) removeEventListener(type, guard.listen, true);
    clearTimeout(guard.expiry);
    guard.framesBack();
    if (window.__vorn_press === guard) window.__vorn_press = null;
  };
  const previous = window.__vorn_press;
  if (previous) unset(previous);
  // A control its own press took away (an option that closes its list) got all of the press
  // there was for it.
  if (a.step === "disarm") {
    const seen = previous ? previous.seen : { down: false, mouse: false, click: false };
    return { ...seen, gone: !!previous && !previous.el.isConnected };
  }

  const el = window.__vorn_el;
  if (!el || !el.isConnected) return { point: null };
  // A frame of the page, or a moment where frames do not come (a tab out of view).
  const nextFrame = () => new Promise((resolve) => {
    requestAnimationFrame(() => resolve());
    setTimeout(resolve, 100);
  });
  const centreOf = (box) => ({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
  // The box, once it is the same two frames running; null when it keeps moving for a second.
  const stillBox = async () => {
    let last = el.getBoundingClientRect();
    for (const start = performance.now(); performance.now() - start < 1000;) {
      await nextFrame();
      const now = el.getBoundingClientRect();
      if (now.left === last.left && now.top === last.top && now.width === last.width && now.height === last.height)
        return now;
      last = now;
    }
    return null;
  };
  return stillBox().then((box) => {
    if (!box || !el.isConnected || box.width === 0 || box.height === 0) return { point: null };
    const { x, y } = centreOf(box);
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight || !isTopmostAt(el, x, y)) return { point: null };
    if (a.step === "settle") return { point: { x, y } };
    // The mouse went to (a.x, a.y): the control must still be there, and on top.
    if (x !== a.x || y !== a.y) return { armed: false };
    const seen = { down: false, mouse: false, click: false };
    let refused = false;
    const guard = {
      el,
      seen,
      listen(event) {
        if (!event.isTrusted) return;
        if (!refused && event.composedPath().includes(el)) {
          if (event.type === "pointerdown") seen.down = true;
          if (event.type === "mousedown") seen.mouse = true;
          if (event.type === "click") seen.click = true;
          return;
        }
        // Once one event of the press missed the control, the rest of the press is not the page's.
        refused = true;
        event.preventDefault();
        event.stopImmediatePropagation();
      },
      // Should the engine never come back for it, the guard goes by itself.
      expiry: setTimeout(() => unset(guard), 30000),
      framesBack: unframed(),
    };
    for (const type of pressEvents) addEventListener(type, guard.listen, true);
    window.__vorn_press = guard;
    return { armed: true };
  });
}
