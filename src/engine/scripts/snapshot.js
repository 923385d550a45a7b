// The numbered reading of a page's visible controls. snapshot() gathers; SNAP() cuts every member
// again so that nothing the page arranges can enlarge what crosses the pipe.
const CANDIDATES = [
  "a[href]", "button", "input:not([type=hidden])", "select", "textarea", "[role=button]", "[role=link]",
  "[role=checkbox]", "[role=radio]", "[role=tab]", "[role=menuitem]", "[role=option]", "summary",
  // What component libraries draw in place of a select, a range and a checkbox: the control a
  // person sees.
  "[role=combobox]", "[role=slider]", "[role=switch]",
].join(",");

// The choices of a multiple select listed at most.
const MOST_SELECTED = 50;

// A contenteditable attribute counts only when it is exactly "true": attribute values in selectors
// compare case-sensitively for it, as getAttribute does.
const CANDIDATES_WITH_EDITABLE = CANDIDATES + ',[contenteditable="true"]';

// What an element must have to be one of the candidates at all, looked at before the selector:
// most elements of a page are none, and a selector match costs more than the look.
const CANDIDATE_TAGS = new Set(["a", "button", "input", "select", "textarea", "summary"]);
const localNameOf = Object.getOwnPropertyDescriptor(Element.prototype, "localName").get;
const elementHasAttribute = Element.prototype.hasAttribute;

// Libraries that name their drawn options and tabs by no role name them by class, as a block's
// own word: "ant-select-item-option", "n-base-select-option", "n-tabs-tab" (never a part of one,
// "…-option__content", nor a state, "…-tab--active").
const OPTION_OR_TAB_CLASS = /(?:^|\s)[A-Za-z][\w-]*-(?:option|tab)(?=\s|$)/;
const classNameOf = Object.getOwnPropertyDescriptor(Element.prototype, "className").get;

// An element the page put in the tab order itself (tabindex 0 or more) is one a person can use
// from the keyboard: a drawn select's box with no role. One holding other controls is a region
// kept scrollable by keys (a list, a menu), whose controls are read instead.
function isFocusableControl(el) {
  const order = elementGetAttribute.call(el, "tabindex");
  if (order === null || !/^\s*\+?[0-9]+\s*$/.test(order)) return false;
  for (const inner of descendantsOf.call(el, "*")) if (isCandidate(inner, false)) return false;
  return true;
}

// `focusable`: whether an element in the tab order counts (not when looking inside one).
function isCandidate(el, focusable = true) {
  const named = CANDIDATE_TAGS.has(localNameOf.call(el)) || elementHasAttribute.call(el, "role") ||
    elementHasAttribute.call(el, "contenteditable");
  if (named && elementMatches.call(el, CANDIDATES_WITH_EDITABLE)) return true;
  if (elementHasAttribute.call(el, "class") && OPTION_OR_TAB_CLASS.test(String(classNameOf.call(el)))) return true;
  return focusable && elementHasAttribute.call(el, "tabindex") && isFocusableControl(el);
}

// A field a component library keeps under its drawn control only to hold the value for the form
// (a select's or a slider's own input): hidden from people and out of the tab order. The control
// drawn over it is the one read and pressed.
const FIELD_TAGS = new Set(["input", "select", "textarea"]);
function isStandIn(el) {
  return elementGetAttribute.call(el, "aria-hidden") === "true" && elementGetAttribute.call(el, "tabindex") === "-1" &&
    FIELD_TAGS.has(localNameOf.call(el));
}

// Through the prototypes: the document's named elements stand in for its own methods.
const createTreeWalker = Document.prototype.createTreeWalker;
const nextOf = TreeWalker.prototype.nextNode;

const FINAL_WORDS = new RegExp("\\b(?:" + [
  "pay", "paying", "payment", "buy", "purchase", "book", "booking", "reserve", "reservation", "confirm", "order",
  "place", "send", "submit", "delete", "remove", "sign", "signing", "checkout", "check out", "subscribe", "transfer",
  "donate", "apply", "register", "unsubscribe", "cancel", "accept", "agree", "publish", "post", "upload",
  "authorise", "authorize", "complete",
].join("|") + ")\\b", "i");

function formOf(el) {
  return el.form || el.closest("form");
}

function isWebAddress(address) {
  return /^https?:/i.test(address);
}

// An element with display none has no box, so the box check already leaves it out.
function shown(el) {
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return false;
  return getComputedStyle(el).visibility !== "hidden";
}

// A document's labels from the list the browser keeps for it between readings (rebuilt only when
// the page's tree changed), so a reading of an unchanged long page does not search all of it for
// labels again; a shadow tree, which keeps no such list, is searched.
const documentElementsByTag = Document.prototype.getElementsByTagName;
const treeQueryAll = DocumentFragment.prototype.querySelectorAll;
function labelsIn(root) {
  return root instanceof Document ? documentElementsByTag.call(root, "label") : treeQueryAll.call(root, "label");
}

// Each control's labels, in the order of the page, from one look at each tree's labels: a
// control's own `labels` searches its whole tree again, so a page's reading grew with its
// controls times its size.
function labelIndex() {
  const byRoot = new Map();
  return (el) => {
    const root = el.getRootNode();
    let index = byRoot.get(root);
    if (!index) {
      index = new Map();
      for (const label of labelsIn(root)) {
        const control = label.control;
        if (!control) continue;
        const list = index.get(control);
        if (list) list.push(label);
        else index.set(control, [label]);
      }
      byRoot.set(root, index);
    }
    return index.get(el);
  };
}

// A field's words that can tell it holds a secret; read only for fields.
function secretHint(el, label) {
  return [attr(el, "autocomplete"), attr(el, "name"), el.id, attr(el, "placeholder"), attr(el, "aria-label"), label].join(" ");
}

// Every read of the element is made once: a reading of many controls pays each read per control.
function describeControl(el, ref, labelsOf) {
  const tag = el.tagName.toLowerCase();
  const type = attr(el, "type").toLowerCase();
  const form = formOf(el);
  const isSelect = tag === "select";
  const hasValue = tag === "input" || tag === "textarea" || isSelect;
  const field = hasValue || el.isContentEditable;
  const inner = hasValue ? "" : el.innerText;
  const raw = hasValue ? el.value : field ? inner : "";
  const label = labelOf(el, labelsOf);
  const secret = type === "password" || (field && (SECRET.test(secretHint(el, label)) || cardLike(raw)));
  const text = hasValue ? "" : clipWell(inner || el.value, 100);
  const shownLabel = clipWell(label, 100);
  // A drawn slider shows its value as a person reads it beside the thumb.
  const slider = !hasValue && attr(el, "role") === "slider";
  const value = field && !isSelect ? (secret ? (raw ? "(hidden)" : "") : clipWell(raw, 120))
    : slider ? clipWell(attr(el, "aria-valuenow"), 120) : "";
  const isLink = tag === "a" && el.hasAttribute("href");
  const address = isLink ? el.href : "";
  let selected = null;
  if (isSelect && el.multiple) {
    // Every choice of a multiple select, each as its option is named.
    selected = secret ? "(hidden)" : Array.from(el.selectedOptions, (o) => clipWell(o.label, 40)).slice(0, MOST_SELECTED);
  } else if (isSelect && el.selectedIndex >= 0) {
    selected = secret ? "(hidden)" : clipWell(el.options[el.selectedIndex].label, 60);
  }
  let followsAway = false;
  if (isLink && isWebAddress(address)) {
    const ownHref = attr(el, "href");
    followsAway = !ownHref.startsWith("#") && !/^javascript:/i.test(ownHref);
  }
  return {
    ref,
    tag: cutWell(tag, 40),
    type: cutWell(type, 100),
    role: cutWell(attr(el, "role"), 100),
    text,
    label: shownLabel,
    name: cutWell(attr(el, "name") || el.id, 200),
    autocomplete: cutWell(attr(el, "autocomplete"), 100),
    value,
    checked: type === "checkbox" || type === "radio" ? el.checked : null,
    options: isSelect && !secret ? Array.from(el.options).slice(0, 15).map((o) => clipWell(o.label, 40)) : null,
    selected,
    href: isLink && address.length <= 2000 ? address : "",
    submits: !!form && ((tag === "button" && (type === "" || type === "submit")) ||
      (tag === "input" && (type === "submit" || type === "image"))),
    form_method: form ? cutWell((attr(form, "method") || "get").toLowerCase(), 20) : "",
    form_action: form ? cutWell(formAction.call(form), 2000) : "",
    irreversible: followsAway ? false : FINAL_WORDS.test(text + " " + shownLabel + " " + value),
    secret,
  };
}

// The numbers and tree marks this reading did not give are taken off by selector, not by a walk
// of every element: hosts of the shadow trees a reading went into carry a mark of their own, so
// the search goes into those alone. A mark this reading gave again is left as it is, so a page
// that watches its attributes sees only what changed.
function unmarkOthers(root, numberedNow, hostsNow) {
  for (const el of root.querySelectorAll("[data-pa-ref]")) {
    if (!numberedNow.has(el)) Element.prototype.removeAttribute.call(el, "data-pa-ref");
  }
  for (const host of root.querySelectorAll("[data-pa-host]")) {
    if (!hostsNow.has(host)) Element.prototype.removeAttribute.call(host, "data-pa-host");
    const shadow = shadowRootOf.call(host);
    if (shadow) unmarkOthers(shadow, numberedNow, hostsNow);
  }
}

// Sets an attribute only when it does not hold that value already.
function mark(el, name, value) {
  if (elementGetAttribute.call(el, name) !== value) Element.prototype.setAttribute.call(el, name, value);
}

// Below this many elements a part of the page is read whole; a larger one is read part by part,
// so a long page is not laid out entire for the start of it that a reading keeps.
const WHOLE_READ_ELEMENTS = 2000;
// Through the prototypes: a form's fields named "innerText" or "childNodes" stand in for its own.
const childCountOf = Object.getOwnPropertyDescriptor(Element.prototype, "childElementCount").get;
const childNodesOf = Object.getOwnPropertyDescriptor(Node.prototype, "childNodes").get;
const innerTextOf = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "innerText").get;
const descendantsOf = Element.prototype.getElementsByTagName;
const collectionItem = HTMLCollection.prototype.item;

// Whether `el` holds more than `bound` elements. The browser looks no further than the element
// after the bound, and makes no object for the elements it passes: a count of the whole part would
// walk all of it again for every element the reading enters on the way down.
function holdsMoreThan(el, bound) {
  return collectionItem.call(descendantsOf.call(el, "*"), bound) !== null;
}

// The page's text as innerText gives it, until at least `limit` UTF-16 units are in hand.
function boundedText(limit) {
  const body = document.body;
  if (!body || limit <= 0) return "";
  const parts = [];
  let length = 0;
  const add = (text) => {
    if (!text) return;
    parts.push(text);
    length += text.length;
  };
  const read = (el) => {
    if (childCountOf.call(el) === 0 || !holdsMoreThan(el, WHOLE_READ_ELEMENTS)) {
      if (el instanceof HTMLElement) add(innerTextOf.call(el));
      return;
    }
    for (const node of childNodesOf.call(el)) {
      if (length >= limit) return;
      if (node instanceof Text) add(node.data.trim());
      // innerText leaves out what is not rendered; an element's own innerText would not.
      else if (node instanceof Element && Element.prototype.checkVisibility.call(node)) read(node);
    }
  };
  read(body);
  return parts.join("\n");
}

function snapshot(max, maxTextUnits) {
  // Each number's control, kept by this world: a control the page moves into a tree made after
  // this reading is found by it, and a copy left in its place is told from it.
  const numbered = new Map();
  window.__vorn_numbered = numbered;
  const numberedNow = new Set();
  const hostsNow = new Set();
  const elements = [];
  if (max > 0) {
    const labelsOf = labelIndex();
    // A tree in document order, each shadow tree right after its host, walked only as far as the
    // bound: a reading of a long page costs what the start of it that the reading keeps costs.
    const walk = (root) => {
      const walker = createTreeWalker.call(document, root, NodeFilter.SHOW_ELEMENT);
      for (let el = nextOf.call(walker); el; el = nextOf.call(walker)) {
        const shadow = shadowRootOf.call(el);
        // Every tree the reading enters is marked, not only those given a number: a copy the page
        // makes of a numbered control into one of them is found there as a second holder.
        if (shadow) {
          mark(el, "data-pa-host", "");
          hostsNow.add(el);
        }
        if (isCandidate(el) && !isStandIn(el) && shown(el)) {
          const ref = elements.length + 1;
          const key = String(ref);
          mark(el, "data-pa-ref", key);
          numberedNow.add(el);
          numbered.set(key, new WeakRef(el));
          elements.push(describeControl(el, ref, labelsOf));
          if (elements.length >= max) return false;
        }
        if (shadow && walk(shadow) === false) return false;
      }
      return true;
    };
    walk(document);
  }
  // Every other number goes: the last reading's, and a copy the page made of a numbered control.
  unmarkOthers(document, numberedNow, hostsNow);
  return {
    url: location.href,
    title: cutWell(document.title, 300),
    elements,
    text: boundedText(maxTextUnits),
  };
}

const CUTS = { href: 2000, form_action: 2000, name: 200, value: 120, tag: 40, selected: 60, form_method: 20 };

function recut(record) {
  const out = {};
  const keys = Object.keys(record);
  for (let i = 0; i < keys.length && i < 40; i++) {
    const key = keys[i];
    const value = record[key];
    if (typeof value === "string") out[key] = cutWell(value, CUTS[key] || 100);
    else if (Array.isArray(value)) {
      out[key] = value.slice(0, key === "selected" ? MOST_SELECTED : 15).map((v) => (typeof v === "string" ? cutWell(v, 40) : ""));
    }
    else out[key] = value;
  }
  return out;
}

// maxTextUnits: how much of the page's text to gather at least (UTF-16 units); 0 for none.
function SNAP(max, maxTextUnits) {
  const r = snapshot(max, maxTextUnits);
  const elements = Array.isArray(r.elements) ? r.elements.slice(0, max).map(recut) : [];
  return { url: cutWell(r.url, 4000), title: cutWell(r.title, 300), text: String(r.text ?? ""), elements };
}

// The engine joins the same six parts: callers compute it from any record they were shown.
function fingerprint(record) {
  const part = (key) => (typeof record[key] === "string" ? record[key] : "");
  return ["tag", "type", "text", "label", "name", "form_action"].map(part).join("|");
}
