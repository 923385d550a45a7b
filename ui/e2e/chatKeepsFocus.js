// Chat in a short window, where the conversation scrolls with the header above it: when what stands
// above grows after focus brought a control into view (the status line arriving late and wrapping),
// the control still shows, not pushed under the composer. One function expression, evaluated by the
// Chromium walk and by the real window's walk; it answers `{ measured, fault }`: whether the window
// was short enough to measure, and a sentence for a fault or null.
async () => {
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const scroller = document.querySelector('.conversation-scroll');
  const line = document.querySelector('.conversation-head .muted');
  const last = [...document.querySelectorAll('.conversation-scroll .messages button:not(:disabled)')].at(-1);
  if (!scroller || !line || !last) return { measured: false, fault: 'Chat has no status line or no control in its conversation' };
  if (getComputedStyle(scroller).overflowY !== 'auto') return { measured: false, fault: null };
  const shows = () => {
    const rect = last.getBoundingClientRect();
    const view = scroller.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return rect.top >= view.top - 1 && rect.bottom <= view.bottom + 1 && hit !== null && (hit === last || last.contains(hit));
  };
  last.focus();
  // WebKit brings a focused control into view a few frames late: wait for it, counting frames.
  for (let frames = 0; !shows() && frames < 120; frames += 1) await frame();
  const more = document.createElement('span');
  more.textContent = ' and a longer account of the work, long enough to wrap over several more lines here'.repeat(3);
  line.append(more);
  let frames = 0;
  for (; !shows() && frames < 120; frames += 1) await frame();
  const fault = shows() ? null : `the focused “${last.getAttribute('aria-label') ?? last.textContent.trim().slice(0, 30)}” left the view when the status line above grew`;
  more.remove();
  await frame();
  return { measured: true, fault };
}
