function () {
  /*@include common*/
  const was = window.__vorn_was;
  window.__vorn_was = null;
  if (window.__vorn_watch) window.__vorn_watch.disconnect();
  const el = window.__vorn_el;
  if (window.__vorn_seen > 0 || !el || !el.isConnected) return { reacted: true };
  const now = (document.body ? document.body.innerText : "") + "|" + stateSignature();
  if (typeof was !== "string" || now !== was) return { reacted: true };
  const box = el.getBoundingClientRect();
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  if (box.width === 0 || box.height === 0 || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) {
    return { reacted: false, on_top: false };
  }
  return { reacted: false, x, y, on_top: isTopmostAt(el, x, y) };
}
