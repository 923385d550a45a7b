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
  const el = findRef(a.ref);
  // Several controls carry the number: which form is meant cannot be told.
  if (el === false) throw new Error("several controls carry the number");
  const form = el ? el.form || el.closest("form") : null;
  if (!form) return null;
  const named = attr(form, "action") !== "" || attr(form, "method") !== "" ||
    (submitsAsSubmitter(el, form) && (attr(el, "formaction") !== "" || attr(el, "formmethod") !== ""));
  const nodes = [];
  for (let node = form; node && nodes.length < 200; node = parentOf.call(node)) nodes.push(node);
  const handled = (node) => handles(node, "submit");
  const attribute = handled(form) || (!named && nodes.some(handled));
  return [named, attribute, ...nodes];
}
