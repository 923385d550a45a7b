function (a) {
  /*@include common*/
  /*@include submission_record*/
  // Argument {ref}: null without a form, else [whether the form names its own address or method,
  // whether a handler attribute submits it, the form, each node above it up to its document].
  // Returned as a remote object.
  // Through the prototype: a field named "parentNode" must not stand in for the form's parent.
  const parentOf = Object.getOwnPropertyDescriptor(Node.prototype, "parentNode").get;
  // Handler attributes are compiled only when they first run, so no listener shows them yet.
  const handles = (node, type) => node instanceof Element && elementGetAttribute.call(node, "on" + type) !== null;
  if (a.pressed === true) {
    // Argument {pressed}: [false, whether the chain is cut short or a handler attribute takes
    // clicks, the control last clicked and every node a click on it passes, shadow hosts included].
    const el = window.__vorn_el;
    if (!el || !el.isConnected) return null;
    const nodes = [];
    for (let node = el; node && nodes.length < 200; node = parentOf.call(node) || (node instanceof ShadowRoot ? node.host : null)) nodes.push(node);
    const cut = nodes.length >= 200;
    return [false, cut || nodes.some((node) => handles(node, "click")), ...nodes];
  }
  const el = findRef(a.ref);
  // Several controls carry the number: which form is meant cannot be told.
  if (el === false) throw new Error("several controls carry the number");
  const form = el ? el.form || el.closest("form") : null;
  if (!form) return null;
  // The browser's own post of this form was seen held after a press: its page leaves it to the browser.
  if (window.__vorn_posted && window.__vorn_posted.has(form)) return null;
  const named = attr(form, "action") !== "" || attr(form, "method") !== "" ||
    (submitsAsSubmitter(el, form) && (attr(el, "formaction") !== "" || attr(el, "formmethod") !== ""));
  const nodes = [];
  for (let node = form; node && nodes.length < 200; node = parentOf.call(node)) nodes.push(node);
  const handled = (node) => handles(node, "submit");
  const attribute = handled(form) || (!named && nodes.some(handled));
  return [named, attribute, ...nodes];
}
