// Helpers shared by the page scripts; the program places this text inside each script's own
// function, so nothing here becomes a global of the page world.

// Element methods are called through the prototype: on a form, a field named "getAttribute" or
// "matches" stands in for the method of the same name.
const elementGetAttribute = Element.prototype.getAttribute;
const elementMatches = Element.prototype.matches;
const shadowRootOf = Object.getOwnPropertyDescriptor(Element.prototype, "shadowRoot").get;

function attr(el, name) {
  return elementGetAttribute.call(el, name) || "";
}

// The element carrying the number: null when none does, false when several do. A page that
// clones a numbered element copies its number, and nothing tells the copy from the one meant.
// Two queries a tree, not a walk of the page: the document, then the shadow trees whose hosts the
// last reading marked (their numbers and their copies can be nowhere else it looked). Each query
// has one attribute selector: the browser answers that at once, where a list of two made it test
// every element of a long page against both.
function findRef(ref) {
  const wanted = String(ref);
  if (!/^[0-9]+$/.test(wanted)) return null;
  const holders = '[data-pa-ref="' + wanted + '"]';
  let hit = null;
  const search = (root) => {
    for (const el of root.querySelectorAll(holders)) {
      if (hit) return false;
      hit = el;
    }
    for (const host of root.querySelectorAll("[data-pa-host]")) {
      const shadow = shadowRootOf.call(host);
      if (shadow && !search(shadow)) return false;
    }
    return true;
  };
  if (!search(document)) return false;
  // The control the reading numbered, wherever the page has put it since (a tree the reading
  // never entered): beside a copy of it, which one is meant cannot be told.
  const kept = window.__vorn_numbered instanceof Map ? window.__vorn_numbered.get(wanted) : undefined;
  const meant = kept instanceof WeakRef ? kept.deref() : undefined;
  if (!meant || meant === hit || !meant.isConnected || elementGetAttribute.call(meant, "data-pa-ref") !== wanted) return hit;
  return hit ? false : meant;
}

// A form's own list of controls and address: a field named "elements" or "action" cannot stand in for them.
const formElements = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, "elements").get;
const formAction = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, "action").get;

function wellFormed(text) {
  return String(text).toWellFormed();
}

// A cut that never leaves half a surrogate pair at its end.
function cutWell(text, n) {
  const s = String(text);
  if (s.length <= n) return wellFormed(s);
  let end = n;
  const last = s.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return wellFormed(s.slice(0, end));
}

function collapse(value) {
  return String(value ?? "").replace(/\s+/g, " ").trim();
}

function clip(value, n) {
  return collapse(value).slice(0, n);
}

function clipWell(value, n) {
  return cutWell(collapse(value), n);
}

// `labelsOf` gives a control's label elements; a reading of many controls passes an index.
function labelOf(el, labelsOf = (control) => control.labels) {
  const aria = attr(el, "aria-label");
  if (aria) return aria;
  const labels = labelsOf(el);
  if (labels && labels.length) {
    const text = Array.from(labels, (l) => l.innerText).join(" ");
    if (text.trim()) return text;
  }
  const labelledBy = attr(el, "aria-labelledby");
  const ids = labelledBy ? labelledBy.split(/\s+/).filter(Boolean) : [];
  if (ids.length) {
    const root = el.getRootNode();
    const text = ids.map((id) => {
      const target = root.getElementById ? root.getElementById(id) : document.getElementById(id);
      return target ? target.innerText : "";
    }).join(" ");
    if (text.trim()) return text;
  }
  return attr(el, "placeholder") || attr(el, "title") || attr(el, "alt");
}

const SECRET = /cc-|card|cvc|cvv|csc|security[\s\S]?code|expir|passw|passcode|one-time-code|\bpin\b|iban|\botp\b/i;

function luhn(digits) {
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = digits.charCodeAt(digits.length - 1 - i) - 48;
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

function cardLike(value) {
  const digits = String(value ?? "").replace(/[\s-]/g, "");
  return /^[0-9]{12,19}$/.test(digits) && luhn(digits);
}

// Whether a mouse press at (x, y) lands on the control: the topmost element there, looked up
// through open shadow trees, is the control or something inside it (a label's text, an icon).
function isTopmostAt(el, x, y) {
  let top = document.elementFromPoint(x, y);
  while (top && top.shadowRoot) {
    const inner = top.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === top) break;
    top = inner;
  }
  return !!top && (top === el || el.contains(top));
}
