function (a) {
  /*@include common*/
  const el = findRef(a.ref);
  const form = el ? el.form || el.closest("form") : null;
  if (!form) return null;
  return Array.from(formElements.call(form)).find((f) => f.tagName === "INPUT" && f.type === "file" && f.name === a.field) || null;
}
