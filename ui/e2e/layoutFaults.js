// What a narrow page (a small window, or a large zoom) cut from a person's reach, as sentences. One
// function expression, evaluated in the page by the Chromium walks and by the real window's walk;
// it answers a promise, as it waits for focus to settle.
// With a dialog open, the dialog is measured instead of the page behind it.
//
// - the page itself scrolls sideways, or has been scrolled (only focus can do that: it never should);
// - a control that no scroll area can bring into view: it lies past the window's edge, or inside a
//   box that clips without scrolling, so the mouse cannot reach it and Tab shows it only by scrolling
//   the whole window;
// - a scroll area squashed so small that it cannot show the controls it holds, or a text field
//   squashed under its lines;
// - a box clipping text it has no ellipsis for;
// - text squeezed under about 14 letters a line;
// - Chat without its composer in view, with hardly any of the conversation visible above it or its
//   latest message out of view, or with a control that, once focused, stays hidden under something
//   else (the composer, a bar).
async () => {
  const found = [];
  const root = document.scrollingElement;
  const name = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} “${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 30)}”`;
  const shown = (el) => {
    const style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden' && el.getClientRects().length > 0
      && (el.checkVisibility ? el.checkVisibility({ opacityProperty: false, visibilityProperty: true }) : true);
  };
  const scrolls = (value) => value === 'auto' || value === 'scroll';
  const clips = (value) => value === 'hidden' || value === 'clip';

  if (root.scrollWidth > innerWidth + 1) found.push(`the page scrolls sideways (${root.scrollWidth} px)`);
  // Measured from the unscrolled page below, so that one scrolled page is one fault, not one a control.
  if (root.scrollTop || root.scrollLeft) found.push(`the page itself is scrolled by ${root.scrollLeft}, ${root.scrollTop} px`);

  // Along one axis: walking out from the control, a box that scrolls can bring what it holds into its
  // own view, so from there on its view stands for the control, provided that view can hold the
  // control (or a good part of a tall one); a box that clips without scrolling must hold it whole.
  // Last, the window, which must not have to scroll.
  const reachableAlong = (el, axis) => {
    const [lo, hi, overflow, size, client, end, scrolled] = axis === 'x'
      ? ['left', 'right', 'overflowX', 'scrollWidth', 'clientWidth', innerWidth, root.scrollLeft]
      : ['top', 'bottom', 'overflowY', 'scrollHeight', 'clientHeight', innerHeight, root.scrollTop];
    let rect = el.getBoundingClientRect();
    let offset = scrolled;
    for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
      const style = getComputedStyle(box);
      const outer = box.getBoundingClientRect();
      if (scrolls(style[overflow]) && box[size] > box[client] + 1) {
        const needed = Math.min(rect[hi] - rect[lo], 24);
        if (box[client] < needed - 1) return `${name(box)} is squashed to ${box[client]} px`;
        rect = outer;
      } else if ((scrolls(style[overflow]) || clips(style[overflow])) && (rect[lo] < outer[lo] - 1 || rect[hi] > outer[hi] + 1)) return 'cannot be brought into view';
      if (style.position === 'fixed') {
        offset = 0;
        break;
      }
    }
    return rect[lo] + offset >= -1 && rect[hi] + offset <= end + 1 ? null : 'cannot be brought into view';
  };

  // Behind an open dialog the page takes no clicks and no focus: only the dialog counts.
  const scope = [...document.querySelectorAll('[role="dialog"]')].at(-1) ?? document.body;
  const controls = 'button, a[href], input:not([type="hidden"]), select, textarea, [role="tab"], [tabindex]:not([tabindex="-1"])';
  const reachable = [];
  for (const el of scope.querySelectorAll(controls)) {
    if (el.closest('[aria-hidden="true"], .cm-editor') || el.disabled || !shown(el)) continue;
    const rect = el.getBoundingClientRect();
    if (rect.width < 1 || rect.height < 1) continue;
    const fault = reachableAlong(el, 'x') ?? reachableAlong(el, 'y');
    if (fault) found.push(`${name(el)} ${fault}`);
    else reachable.push(el);
    if (el.tagName === 'TEXTAREA') {
      const style = getComputedStyle(el);
      const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.3;
      const lines = Math.min(el.rows || 2, 2);
      if (el.clientHeight < line * lines - 2) found.push(`${name(el)} is squashed to ${el.clientHeight} px`);
    }
  }

  for (const el of scope.querySelectorAll('*')) {
    if (el.closest('[aria-hidden="true"], .cm-editor, canvas, svg, pre, code, table') || el.clientWidth <= 2 || !shown(el)) continue;
    const style = getComputedStyle(el);
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent || '').join('').trim();
    if (!own) continue;
    if (clips(style.overflowX) && style.textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1) found.push(`${name(el)} is cut at its side`);
    const fontSize = parseFloat(style.fontSize);
    const lineHeight = parseFloat(style.lineHeight) || fontSize * 1.3;
    // About half an em a letter: fourteen letters take seven ems.
    if (own.length >= 28 && el.clientWidth < fontSize * 7 && el.getBoundingClientRect().height > lineHeight * 2.5) {
      found.push(`${name(el)} is squeezed to ${el.clientWidth} px`);
    }
  }

  const composer = document.querySelector('.composer textarea, .composer [contenteditable="true"]');
  const conversation = document.querySelector('.messages');
  if (composer && !document.querySelector('[role="dialog"]')) {
    const rect = composer.getBoundingClientRect();
    if (rect.top < 0 || rect.bottom > innerHeight + 1) found.push(`the composer is out of view (${Math.round(rect.top)}–${Math.round(rect.bottom)} px of ${innerHeight})`);
    if (conversation) {
      // What shows of the messages: their box, cut by every box that clips it, by the window, and by
      // the composer where it stands over them.
      const shown = () => {
        const seen = conversation.getBoundingClientRect();
        let [top, bottom] = [Math.max(seen.top, 0), Math.min(seen.bottom, innerHeight)];
        for (let box = conversation.parentElement; box && box !== document.body; box = box.parentElement) {
          if (getComputedStyle(box).overflowY === 'visible') continue;
          const outer = box.getBoundingClientRect();
          [top, bottom] = [Math.max(top, outer.top), Math.min(bottom, outer.bottom)];
        }
        const over = document.querySelector('.composer').getBoundingClientRect();
        if (over.top < bottom && over.bottom > top) bottom = Math.min(bottom, over.top);
        return { top, bottom };
      };
      const { top, bottom } = shown();
      const seen = Math.max(0, Math.round(bottom - top));
      if (seen < 72) found.push(`${seen} px of the conversation show`);
      // The conversation shows its end: the latest message's last line, not older ones.
      const latest = [...conversation.querySelectorAll('.msg')].at(-1);
      const below = () => (latest ? Math.round(latest.getBoundingClientRect().bottom - shown().bottom) : 0);
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      // The conversation goes to its end, and follows a late change above it, a frame or more after
      // the change is laid out (more on a busy machine): wait for it frame by frame, counting frames.
      let under = below();
      for (let frames = 0; under > 1 && frames < 120; frames += 1) {
        await frame();
        under = below();
      }
      if (under > 1) found.push(`the latest message ends ${under} px below what shows of the conversation`);
      // Focus each control of the conversation in turn, as Tab does: each must then show, its centre
      // not under anything else.
      const before = document.activeElement;
      // What covers the control's centre: null when the control itself is there.
      const coveredBy = (el) => {
        const rect = el.getBoundingClientRect();
        const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
        return hit && (el === hit || el.contains(hit)) ? null : hit ?? 'the window\'s edge';
      };
      for (const el of reachable) {
        if (!el.closest('.conversation') || el.closest('.composer')) continue;
        el.focus();
        // WebKit brings a focused control into view a few frames later, not at once, and later
        // still on a busy machine: wait for it frame by frame, counting frames rather than time.
        let cover = coveredBy(el);
        for (let frames = 0; cover && frames < 120; frames += 1) {
          await frame();
          cover = coveredBy(el);
        }
        if (cover) found.push(`${name(el)}, focused, is hidden under ${typeof cover === 'string' ? cover : name(cover)}`);
      }
      if (before instanceof HTMLElement) before.focus();
      if (root.scrollTop || root.scrollLeft) found.push(`focus scrolled the page itself by ${root.scrollLeft}, ${root.scrollTop} px`);
    }
  }
  return found;
}
