// What a narrow page (a small window, or a large zoom) cut from a person's reach, as sentences. One
// function expression, evaluated in the page by the Chromium walks and by the real window's walk.
//
// - the page itself scrolls sideways;
// - a control that no scroll area can bring into view: it lies past the window's edge, or inside a
//   box that clips without scrolling, so the mouse cannot reach it and Tab shows it only by scrolling
//   the whole window;
// - a box clipping text it has no ellipsis for;
// - text squeezed under about 14 letters a line;
// - Chat without its composer in view, or with hardly any of the conversation.
() => {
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

  // Along one axis: walking out from the control, a box that scrolls can bring what it holds into its
  // own view, so from there on its view stands for the control; a box that clips without scrolling
  // must hold it whole. Last, the window, which must not have to scroll.
  const reachableAlong = (el, axis) => {
    const [lo, hi, overflow, size, client, end] = axis === 'x'
      ? ['left', 'right', 'overflowX', 'scrollWidth', 'clientWidth', innerWidth]
      : ['top', 'bottom', 'overflowY', 'scrollHeight', 'clientHeight', innerHeight];
    let rect = el.getBoundingClientRect();
    for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
      const style = getComputedStyle(box);
      const outer = box.getBoundingClientRect();
      if (scrolls(style[overflow]) && box[size] > box[client] + 1) rect = outer;
      else if ((scrolls(style[overflow]) || clips(style[overflow])) && (rect[lo] < outer[lo] - 1 || rect[hi] > outer[hi] + 1)) return false;
      if (style.position === 'fixed') break;
    }
    return rect[lo] >= -1 && rect[hi] <= end + 1;
  };

  const controls = 'button, a[href], input:not([type="hidden"]), select, textarea, [role="tab"], [tabindex]:not([tabindex="-1"])';
  for (const el of document.querySelectorAll(controls)) {
    if (el.closest('[aria-hidden="true"], .cm-editor') || el.disabled || !shown(el)) continue;
    const rect = el.getBoundingClientRect();
    if (rect.width < 1 || rect.height < 1) continue;
    if (!reachableAlong(el, 'x') || !reachableAlong(el, 'y')) found.push(`${name(el)} cannot be brought into view`);
  }

  for (const el of document.querySelectorAll('body *')) {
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
  const conversation = document.querySelector('.conversation-scroll, .messages');
  if (composer) {
    const rect = composer.getBoundingClientRect();
    if (rect.top < 0 || rect.bottom > innerHeight + 1) found.push(`the composer is out of view (${Math.round(rect.top)}–${Math.round(rect.bottom)} px of ${innerHeight})`);
    if (conversation) {
      const seen = Math.min(conversation.getBoundingClientRect().bottom, innerHeight) - Math.max(conversation.getBoundingClientRect().top, 0);
      if (seen < 72) found.push(`${Math.max(0, Math.round(seen))} px of the conversation show`);
    }
  }
  return found;
}
