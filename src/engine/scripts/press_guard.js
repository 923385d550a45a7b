function (a) {
  /*@include common*/
  // The engine's real press on the control the click act left in `__vorn_el`, in two steps, with
  // the press judge of the page's own world (named `a.judge`), the first listener of the window:
  // "arm" finds where the control stands and arms the judge on it; "disarm" asks the judge what
  // became of the press's start and stands it down. The start is judged once, as it comes: one
  // that reached the control is the control's whole press, wherever its release lands; one that
  // missed it is cancelled whole, before any listener of the page. Nothing of the page is stopped
  // meanwhile.
  const asked = (what, on = document) => !on.dispatchEvent(new Event(a.judge + "-" + what, { cancelable: true, composed: true }));
  // A frame slid under the point after the look would take the press where no judge of this page
  // sees it: while the judge is armed, no frame of the page, there already or added meanwhile,
  // takes the mouse, so the press reaches the page beneath, where it is judged. Each frame gets its
  // own setting back after, unless the page set one of its own meanwhile (a handler of the press
  // turning its map on): the page's change stays.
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
        const style = frame.style;
        if (style.getPropertyValue("pointer-events") !== "none" || style.getPropertyPriority("pointer-events") !== "important")
          continue;
        if (value) style.setProperty("pointer-events", value, priority);
        else style.removeProperty("pointer-events");
      }
    };
  };
  const unset = (guard) => {
    clearTimeout(guard.expiry);
    guard.framesBack();
    if (window.__vorn_press === guard) window.__vorn_press = null;
  };
  const previous = window.__vorn_press;
  if (previous) unset(previous);
  if (a.step === "disarm") {
    const verdict = { reached: asked("reached"), missed: asked("missed"), slipped: asked("slipped") };
    asked("end");
    return verdict;
  }

  const el = window.__vorn_el;
  if (!el || !el.isConnected) return { point: null };
  // A frame of the page, or a moment where frames do not come (a tab out of view).
  const nextFrame = () => new Promise((resolve) => {
    requestAnimationFrame(() => resolve());
    setTimeout(resolve, 100);
  });
  // Whether an animation runs on the control or on a box around it: only then may it move
  // between the look and the press.
  const animated = () => {
    for (let node = el; node; node = node.parentElement || node.getRootNode().host)
      if (node.getAnimations().some((animation) => animation.playState === "running")) return true;
    return false;
  };
  const centreOf = (box) => ({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
  const inside = ({ x, y }, box) => x >= box.left && x < box.right && y >= box.top && y < box.bottom;
  // Where the control stands once its centre stays inside its box of the frame before, as a
  // person's aim holds on a control that pulses or drifts; where it stands after a second of
  // moving faster than that. The judge tells whether the press's start met it.
  const standing = async () => {
    let last = el.getBoundingClientRect();
    for (const start = performance.now(); performance.now() - start < 1000;) {
      await nextFrame();
      const now = el.getBoundingClientRect();
      if (inside(centreOf(now), last)) return now;
      last = now;
    }
    return last;
  };
  // A control no animation moves stands where it is; a retry looks again over a frame.
  const boxed = a.retry === true || animated() ? standing() : Promise.resolve(el.getBoundingClientRect());
  return boxed.then((box) => {
    if (!el.isConnected || box.width === 0 || box.height === 0) return { point: null };
    const { x, y } = centreOf(box);
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight || !isTopmostAt(el, x, y)) return { point: null };
    // A document that predates the judge is pressed by script.
    if (!asked("arm", el)) return { point: null };
    const guard = {
      // Should the engine never come back for it, the guard goes by itself, as the judge does.
      expiry: setTimeout(() => unset(guard), 30000),
      framesBack: unframed(),
    };
    window.__vorn_press = guard;
    return { point: { x, y } };
  });
}
