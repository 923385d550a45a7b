function (point) {
  /*@include common*/
  const el = window.__vorn_el;
  return { same: !!el && isTopmostAt(el, point.x, point.y) };
}
