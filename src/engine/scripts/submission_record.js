// What the form of control `ref` would send, for the person to approve. Form members are read
// through the prototypes, so a field named "action" or "enctype" (every WordPress settings form
// has one) cannot stand in for the address the browser really sends to; that a field stands in
// for the property is still shown to the approver as "clobbered".
const formEnctype = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, "enctype").get;

function firstLabelText(el) {
  return el.labels && el.labels.length ? el.labels[0].innerText : "";
}

// Whether the browser names `el` as the submitter when it submits `form` with it: only then is
// the control's own entry sent, at its place among the form's controls.
function submitsAsSubmitter(el, form) {
  const tag = el.tagName.toLowerCase();
  return el.form === form && ((tag === "button" && el.type === "submit") ||
    (tag === "input" && (el.type === "submit" || el.type === "image")));
}

// The buttons and inputs whose form is `form`, in page order: those inside it and those naming it
// from elsewhere, found without a look at every control of the page. The form's own `elements`
// would leave out image buttons.
function ownButtonsAndInputs(form) {
  const query = Element.prototype.querySelectorAll;
  const inside = Array.from(query.call(form, "button,input"));
  const named = Array.from(document.querySelectorAll("button[form],input[form]")).filter((c) => !Node.prototype.contains.call(form, c));
  const all = named.length ? inside.concat(named).sort((x, y) => (x.compareDocumentPosition(y) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1)) : inside;
  return all.filter((c) => c.form === form);
}

// What a real Enter in `el` submits `form` with: a focused submit button presses itself; in a
// field, the form's first submit button is pressed (nothing when it is disabled), and a form
// without one is sent alone only when at most one of its fields takes typed text. Null when
// Enter would send nothing.
function enterSubmitter(el, form) {
  if (submitsAsSubmitter(el, form)) return el;
  const controls = ownButtonsAndInputs(form);
  const first = controls.find((c) => submitsAsSubmitter(c, form));
  if (first) return elementMatches.call(first, ":disabled") ? null : first;
  const typed = ["text", "search", "email", "url", "tel", "password", "date", "month", "week", "time", "datetime-local", "number"];
  return controls.filter((c) => c.tagName === "INPUT" && typed.includes(c.type)).length > 1 ? null : form;
}

// Whether sending `form` by `el` runs the browser's own check: not for a form or button that says
// novalidate; a field is sent by the button Enter presses, whose formnovalidate counts; a link
// sends its form the way a postback does, by submit(), which skips the check.
function checkedOnSend(el, form) {
  if (elementGetAttribute.call(form, "novalidate") !== null) return false;
  if (submitsAsSubmitter(el, form)) return !el.formNoValidate;
  if (el.tagName === "A") return false;
  const by = enterSubmitter(el, form);
  return !(by && by !== form && by.formNoValidate);
}

// Whether the browser's check would stop `form`. The file input named `filled`, when given, counts
// as holding the file an approved upload puts there.
function failsCheck(form, filled) {
  const awaitsUpload = (f) => filled !== undefined && f.type === "file" && attr(f, "name") === filled &&
    f.validity.valueMissing && !f.validity.customError;
  return Array.from(formElements.call(form)).some((f) => f.willValidate && !f.validity.valid && !awaitsUpload(f));
}

function submissionRecord(el) {
  if (!el) return null;
  const tag = el.tagName.toLowerCase();
  const type = attr(el, "type").toLowerCase();
  const form = el.form || el.closest("form");
  const ownAction = el.hasAttribute("formaction") && typeof el.formAction === "string" ? el.formAction : "";
  const submitter = tag === "button" || type === "submit" || type === "image";
  // The browser's own reading of the attribute: an unknown encoding is sent urlencoded.
  const ownEnctype = submitter && el.hasAttribute("formenctype") ? el.formEnctype : "";
  const button = {
    tag,
    type,
    text: clip(el.innerText || el.value, 100),
    aria: clip(attr(el, "aria-label"), 100),
    name: attr(el, "name"),
    value: tag === "button" || type === "submit" ? clip(el.value, 200) : "",
    formaction: ownAction,
    formmethod: attr(el, "formmethod").toLowerCase(),
    formenctype: ownEnctype,
    onclick: el.hasAttribute("onclick") || typeof el.onclick === "function",
    href: tag === "a" ? el.href : "",
  };
  const record = {
    page: location.href,
    title: clip(document.title, 150),
    has_form: !!form,
    action: "",
    method: "",
    enctype: "",
    fields: [],
    button,
    secret_filled: false,
    odd: [],
  };
  if (!form) return record;

  const odd = new Set();
  record.action = el.hasAttribute("formaction") ? ownAction : formAction.call(form);
  if (typeof form.action !== "string" && !el.hasAttribute("formaction")) odd.add("clobbered");
  record.method = (attr(el, "formmethod") || attr(form, "method") || "get").toLowerCase();
  record.enctype = ownEnctype || formEnctype.call(form);
  if (typeof form.enctype !== "string" && !ownEnctype) odd.add("clobbered");
  if (record.method === "dialog") odd.add("dialog");
  const target = attr(form, "target");
  if ((target && target.toLowerCase() !== "_self") || (submitter && attr(el, "formtarget"))) odd.add("target");
  if (type === "image") odd.add("image");

  const accept = attr(form, "accept-charset").trim();
  const notUtf8 = (document.characterSet || "UTF-8").toUpperCase() !== "UTF-8" ||
    (accept !== "" && !/^utf-?8$/i.test(accept));

  const fields = [];
  const listed = Array.from(formElements.call(form));
  const ownEntry = submitsAsSubmitter(el, form) && (button.name !== "" || type === "image");
  if (ownEntry && !listed.includes(el)) {
    // An image button is not among the form's elements, yet is sent in document order with them.
    const next = listed.findIndex((f) => el.compareDocumentPosition(f) & Node.DOCUMENT_POSITION_FOLLOWING);
    listed.splice(next < 0 ? listed.length : next, 0, el);
  }
  for (const field of listed) {
    if (field === el && ownEntry) {
      if (field.matches(":disabled")) continue;
      // An image button sends the point it was pressed at, which is 0,0 for a scripted submit.
      const prefix = button.name ? button.name + "." : "";
      if (type === "image") fields.push([prefix + "x", "0", "button", ""], [prefix + "y", "0", "button", ""]);
      else fields.push([button.name, String(el.value), "button", ""]);
      continue;
    }
    const name = attr(field, "name");
    const fieldTag = field.tagName.toLowerCase();
    if (!name || field.matches(":disabled")) continue;
    if (fieldTag === "fieldset" || fieldTag === "output" || fieldTag === "object") continue;
    const fieldType = (typeof field.type === "string" && field.type ? field.type : fieldTag).toLowerCase();
    if (["submit", "button", "image", "reset"].includes(fieldType)) continue;
    if ((fieldType === "checkbox" || fieldType === "radio") && !field.checked) continue;
    if (field.hasAttribute("dirname")) odd.add("dirname");
    if (fieldType === "hidden" && name === "_charset_") odd.add("charset");
    if (fieldTag === "textarea" && attr(field, "wrap").toLowerCase() === "hard") odd.add("wrap");
    if (fieldType === "file" && (record.method !== "post" || !/multipart/i.test(record.enctype))) odd.add("file");
    const label = clip(attr(field, "aria-label") || firstLabelText(field) || attr(field, "placeholder"), 60);
    if (fieldTag === "select") {
      for (const option of field.selectedOptions) fields.push([name, option.value, fieldType, label]);
      continue;
    }
    // A form-associated custom element sends a value its page keeps to itself: no record can
    // say what leaves.
    if (fieldTag.includes("-")) odd.add("custom");
    const shown = typeof field.value === "string" ? field.value : "";
    const value = fieldType === "file" ? Array.from(field.files || [], (f) => f.name).join(", ") : shown;
    const hint = [attr(field, "autocomplete"), name, field.id, attr(field, "placeholder"), label].join(" ");
    const secret = fieldType === "password" ||
      (fieldType !== "hidden" && fieldType !== "file" && SECRET.test(hint));
    if (secret && value !== "") {
      record.secret_filled = true;
      fields.push([name, "(hidden)", fieldType, label]);
    } else {
      fields.push([name, value, fieldType, label]);
    }
  }
  if (notUtf8 && fields.some(([n, v]) => /[^\u0000-\u007f]/.test(n + v))) odd.add("charset");
  // The browser checks a form before it sends it and stops an invalid one in the page. Asked of
  // each control: the form's own check would run the page's "invalid" handlers.
  if (checkedOnSend(el, form) && failsCheck(form)) odd.add("invalid");

  let kept = fields;
  if (kept.length > 80) {
    odd.add("fields");
    kept = kept.slice(0, 80);
  }
  if (kept.reduce((sum, [n, v]) => sum + n.length + v.length, 0) > 200000) {
    odd.add("size");
    kept = kept.map(([n, v, t, l]) => [n.slice(0, 200), v.slice(0, 200), t, l]);
  }
  record.fields = kept;
  record.odd = Array.from(odd).sort();
  return record;
}
