function (a) {
  /*@include common*/
  /*@include snapshot*/
  /*@include submission_record*/

  function highlight([ref, on]) {
    const el = findRef(ref);
    if (!el) return false;
    if (on) {
      el.dataset.paOutline = el.style.outline;
      el.style.outline = "4px solid #d6336c";
      el.style.outlineOffset = "3px";
      el.scrollIntoView({ block: "center" });
    } else {
      el.style.outline = el.dataset.paOutline || "";
      el.style.outlineOffset = "";
      delete el.dataset.paOutline;
    }
    return true;
  }

  // The control's first label that names it, else the control: what a choice is clicked through.
  function labelFor(el) {
    const label = el.labels ? Array.from(el.labels).find((l) => l.control === el) : null;
    return label || el;
  }

  // What one person's click sends, in its order and once: pointerdown, mousedown, pointerup,
  // mouseup, click. A page that cancels pointerdown gets no mouse events, as from a real mouse.
  function pressByScript(el) {
    const box = el.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, composed: true, view: window, button: 0,
                 clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
    const pointer = { ...at, pointerId: 1, pointerType: "mouse", isPrimary: true };
    const down = el.dispatchEvent(new PointerEvent("pointerdown", { ...pointer, buttons: 1 }));
    if (down && el.dispatchEvent(new MouseEvent("mousedown", { ...at, buttons: 1, detail: 1 })) && el.isConnected)
      el.focus({ preventScroll: true });
    el.dispatchEvent(new PointerEvent("pointerup", { ...pointer, buttons: 0 }));
    if (down) el.dispatchEvent(new MouseEvent("mouseup", { ...at, buttons: 0, detail: 1 }));
    el.click();
  }

  // The control's centre when it lies in the view and a press there lands on the control; else null.
  function centreOnTop(el) {
    const box = el.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (box.width === 0 || box.height === 0 || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return null;
    return isTopmostAt(el, x, y) ? { x, y } : null;
  }

  // The submit button a click on `el` would press: the control itself, the button it sits in,
  // or the control of the label around it.
  function pressedSubmitter(el) {
    const label = el.closest("label");
    for (const control of [el.closest("button") || el, label && label.control])
      if (control && control.form && submitsAsSubmitter(control, control.form)) return control;
    return null;
  }

  // Whether submitting with `by` in place of the approved `el` sends what `el`'s record lists:
  // only when `by` adds no entry of its own and sends to the form's own address the same way.
  function sendsAsRecorded(by, el, form) {
    if (by === el || by === form) return true;
    const own = ["name", "formaction", "formmethod", "formenctype", "formtarget"];
    return by.type !== "image" && own.every((name) => !by.hasAttribute(name));
  }

  // Of several controls with one fingerprint, the one that carried the number before: when it
  // still has that number, or its link address or box value tells it from the others. A look-alike
  // that merely moved into the number is never taken for it.
  function lookAlike(same, before, ref) {
    const now = before ? attr(before, "data-pa-ref") : "";
    const meant = same.find((r) => String(r.ref) === now);
    if (!meant) return null;
    if (meant.ref === ref) return meant;
    const tell = (r) => r.href || (r.type === "checkbox" || r.type === "radio" ? r.value : "");
    return tell(meant) && same.filter((r) => tell(r) === tell(meant)).length === 1 ? meant : null;
  }

  // The control Enter in `el` presses when that sends just what `el`'s record lists; else null.
  function enterPress(el, form) {
    const by = enterSubmitter(el, form);
    return by && sendsAsRecorded(by, el, form) ? by : null;
  }

  function submitMethod(button) {
    return (attr(button, "formmethod") || attr(button.form, "method") || "get").toLowerCase();
  }

  // A slider's value and bounds: a range input's, or those a drawn slider states (ARIA's defaults
  // where it states none); null for any other control.
  function sliderState(el) {
    const bound = (text, otherwise) => (text.trim() !== "" && Number.isFinite(Number(text)) ? Number(text) : otherwise);
    if (el.localName === "input" && el.type === "range")
      return { now: el.valueAsNumber, min: bound(el.min, 0), max: bound(el.max, 100) };
    if (attr(el, "role") !== "slider") return null;
    return { now: bound(attr(el, "aria-valuenow"), NaN), min: bound(attr(el, "aria-valuemin"), 0),
             max: bound(attr(el, "aria-valuemax"), 100) };
  }

  // The box a library draws for a select that carries no role at all (Naive UI's): a control the
  // page put in the tab order, with no role or field of its own, that is or stands within two
  // boxes of one the library names a select by its block's class word ("n-select", as
  // "ant-select" or "el-select" are named).
  const SELECT_CLASS = /(?:^|\s)[A-Za-z][\w-]*-select(?=\s|$)/;
  function inDrawnSelect(el) {
    if (attr(el, "role") !== "" || ["a", "button", "input", "select", "textarea"].includes(el.localName)) return false;
    if (!isFocusableControl(el)) return false;
    for (let box = el, up = 0; box && up < 3; box = box.parentElement, up++)
      if (SELECT_CLASS.test(attr(box, "class"))) return true;
    return false;
  }

  // Whether a drawn select shows the option `a.option` chosen already: a person leaves it so (a
  // press on the chosen option takes it back in some libraries, Mantine's). A field that holds no
  // words of its own (Ant Design's) shows the choice beside it, in the select's block.
  function showsOption(el) {
    let shownWords = el.localName === "input" ? el.value : el.innerText;
    for (let box = el.parentElement, up = 0; shownWords === "" && box && up < 3; box = box.parentElement, up++)
      if (SELECT_CLASS.test(attr(box, "class"))) shownWords = box.innerText;
    return a.option !== "" && clip(shownWords, 40) === a.option;
  }

  // The options a person sees in the page's drawn lists: those named by role, and those a library
  // names by class only (Ant Design keeps its named ones in an empty list beside the drawn ones).
  function drawnOptions(within) {
    return Array.from(within.querySelectorAll("[role=option], [class*=-option]"))
      .filter((o) => (attr(o, "role") === "option" || isCandidate(o)) && shown(o));
  }

  // The element keys go to, looked up through open shadow trees.
  function focusedElement() {
    let active = document.activeElement;
    while (active && active.shadowRoot && active.shadowRoot.activeElement) active = active.shadowRoot.activeElement;
    return active;
  }

  function optionIndex(el, wanted) {
    return Array.from(el.options).findIndex((o) => clip(o.label, 40) === wanted);
  }

  if (a.act === "outline" && a.on === false) return { done: highlight([a.ref, false]) };

  // The engine could not make its real press: the control it was to land on is pressed by script.
  if (a.act === "press") {
    const el = window.__vorn_el;
    if (!el || !el.isConnected) return { code: "no_control" };
    try {
      pressByScript(el);
      return { done: true };
    } catch (e) {
      return { code: "action_failed", detail: "threw" };
    }
  }

  // The other thumbs of the slider `el` is a thumb of: the sliders of the same scale in its nearest
  // box holding more than one, looked for no further out than a thumb's own box in the slider
  // (Radix, MUI, Mantine): two separate sliders side by side are not one, and a thumb alone has none.
  function thumbsBeside(el) {
    const scale = (slider) => {
      const state = sliderState(slider);
      return state ? state.min + " " + state.max : "";
    };
    let box = el.parentElement;
    for (let up = 0; box && up < 2; up++, box = box.parentElement) {
      const all = Array.from(box.querySelectorAll("[role=slider], input[type=range]"));
      if (all.length > 1) return all.filter((other) => other !== el && scale(other) === scale(el));
    }
    return [];
  }

  // The slider the select act focused, as the engine's keys left it, with its other thumbs' values
  // in the page's order (null for one that states none), the first `below` of them before it: a
  // key that pushed it past one moved that one, which the engine undoes. With `aim`, the keys are
  // first given back to the slider named when the page moved them elsewhere (to the thumb pushed).
  if (a.act === "slider") {
    const el = window.__vorn_el;
    const state = el && el.isConnected ? sliderState(el) : null;
    if (!state) return { code: "no_control" };
    if (a.aim === true && focusedElement() !== el) el.focus({ preventScroll: true });
    const finite = (value) => (Number.isFinite(value) ? value : null);
    const others = thumbsBeside(el);
    const after = others.findIndex((other) => el.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING);
    return { now: finite(state.now), focused: focusedElement() === el,
             others: others.map((other) => finite(sliderState(other).now)), below: after < 0 ? others.length : after };
  }

  // The option named `a.option` in the list the drawn select left by the select act shows: the
  // list it names, else any list of the page (a portal outside it). Left for the engine's press.
  if (a.act === "option") {
    const combobox = window.__vorn_combobox;
    if (!combobox || !combobox.isConnected) return { code: "no_control" };
    const ids = (attr(combobox, "aria-controls") + " " + attr(combobox, "aria-owns")).split(/\s+/).filter(Boolean);
    const lists = ids.map((id) => document.getElementById(id)).filter(Boolean);
    const named = (within) => drawnOptions(within).find((o) => clip(o.innerText, 40) === a.option);
    const option = lists.map(named).find(Boolean) || named(document);
    if (!option) return { found: false };
    // A long list shows the option once scrolled to it, as a person scrolls it. A list still
    // sliding in takes no press yet (libraries let it through only once it stands).
    option.scrollIntoView({ block: "nearest" });
    if (!centreOnTop(option)) return { found: false };
    window.__vorn_el = option;
    return { found: true };
  }

  if (a.act === "submit") {
    const el = findRef(a.ref);
    if (el === false) return { code: "changed" };
    if (!el) return { code: "no_control" };
    const form = el.form || el.closest("form");
    if (!form) return { code: "action_failed", detail: "no_form" };
    let by = submitsAsSubmitter(el, form) ? el : form;
    if (a.kind === "enter") {
      by = enterPress(el, form);
      if (!by) return { code: "action_failed", detail: "enter" };
    }
    try {
      // A link sends its form as a postback does: submit(), without the browser's check.
      if (el.tagName === "A" && a.kind !== "enter") HTMLFormElement.prototype.submit.call(form);
      // Through the prototype: a field named "requestSubmit" must not stand in for the method.
      else if (by === form) HTMLFormElement.prototype.requestSubmit.call(form);
      else HTMLFormElement.prototype.requestSubmit.call(form, by);
      return { done: true };
    } catch (e) {
      return { code: "action_failed", detail: "threw" };
    }
  }

  // The control that carried the number until this walk renumbers the page: among look-alikes
  // sharing a fingerprint it alone tells which one was meant.
  const before = Number.isInteger(a.ref) ? findRef(a.ref) : null;
  if (before === false) return { code: "changed" };
  const snap = SNAP(400, 0);
  if (a.act === "approve") {
    // Each candidate is looked up once; for Enter, whether Enter in it would send what its record
    // lists; for an upload into `a.field`, whether the browser's check passes once the file is there.
    return {
      url: location.href,
      candidates: snap.elements.filter((r) => fingerprint(r) === a.fp).slice(0, 20).map((r) => {
        const el = findRef(r.ref);
        const form = el ? el.form || el.closest("form") : null;
        const candidate = { ref: r.ref, submission: submissionRecord(el) };
        if (a.kind === "enter") candidate.enter = !form || enterPress(el, form) !== null;
        if (a.kind === "upload") candidate.valid = !form || !checkedOnSend(el, form) || !failsCheck(form, a.field);
        return candidate;
      }),
    };
  }

  const fp = a.fp ?? null;
  const at = snap.elements.find((r) => r.ref === a.ref);
  const same = fp === null ? [] : snap.elements.filter((r) => fingerprint(r) === fp);
  const record = fp === null ? at || null : same.length === 1 ? same[0] : lookAlike(same, before, a.ref);
  if (!record) return { code: fp !== null && (at || same.length > 1) ? "changed" : "no_control" };
  const el = findRef(record.ref);
  if (!el) return { code: "no_control" };

  const result = {
    element: record,
    url: location.href,
    links: snap.elements.map((r) => r.href).filter((h) => typeof h === "string" && h).slice(0, 400),
  };
  const fail = (detail) => ({ code: "action_failed", detail });
  const tag = record.tag;
  try {
    switch (a.act) {
      case "click": {
        const isLink = tag === "a" && record.href !== "";
        if (a.locked === true && isLink) {
          result.link = record.href;
          return result;
        }
        if (isLink && /^https?:/i.test(record.href) && attr(el, "target").toLowerCase() === "_blank") {
          result.new_tab = record.href;
          return result;
        }
        if (el.disabled === true) return fail("disabled");
        // Any form of a locked page, and a form the browser itself would post, would be stopped on
        // its way out: only an approved send may submit it, and the page stays as it is meanwhile.
        // Whether the page's own scripts send a posting form is for the engine to find out: it
        // asks again, saying so, and the button is pressed then.
        const pressed = pressedSubmitter(el);
        if (pressed && a.locked === true) return { code: "needs_approval" };
        if (pressed && submitMethod(pressed) === "post" && a.sent_by_script !== true) {
          result.posts = true;
          return result;
        }
        window.__vorn_el = a.choice ? labelFor(el) : el;
        result.plain = !a.choice && tag !== "input" && tag !== "select" && tag !== "textarea";
        // A real press, as a person makes it, wherever one can land on the control: the engine
        // makes it. A control that would submit a form, or whose words say it cannot be undone,
        // is pressed by script.
        if (a.press === true && result.plain && record.irreversible !== true && record.submits !== true) {
          const point = centreOnTop(el);
          if (point) {
            result.press = point;
            return result;
          }
        }
        // Whether the page lets the browser send the form pressed: its submit event went by
        // without the page taking the sending over.
        let submitted = null;
        const seeSubmit = (event) => {
          if (pressed && event.target === pressed.form) submitted = event;
        };
        window.addEventListener("submit", seeSubmit, true);
        try {
          pressByScript(window.__vorn_el);
        } finally {
          window.removeEventListener("submit", seeSubmit, true);
        }
        // Only a post that replaces this page, or goes to a new tab of its own, is one the engine
        // sees held on it.
        const target = pressed ? (attr(pressed, "formtarget") || attr(pressed.form, "target")).toLowerCase() : "";
        const seenHeld = pressed && (target === "" || target === "_self" || target === "_blank");
        if (submitted && seenHeld && submitMethod(pressed) === "post") {
          // The page took the sending over: it may still post the form itself, a moment later.
          if (submitted.defaultPrevented) result.page_took_post = true;
          else result.browser_posts = true;
        }
        break;
      }
      case "type": {
        const fieldTypes = ["checkbox", "radio", "file", "submit", "button", "image", "reset", "range", "color", "hidden"];
        const plainField = (tag === "input" && !fieldTypes.includes(el.type)) || tag === "textarea";
        if (plainField) {
          if (el.disabled || el.readOnly) return fail("not_editable");
          el.focus();
          const before = el.value;
          el.value = a.text;
          // A date or number field drops text it cannot hold: say so, and leave it as it was.
          if (el.value === "" && a.text.trim() !== "") {
            el.value = before;
            return fail("not_accepted");
          }
        } else if (el.isContentEditable) {
          // An editor's text reaches a form only through the page's scripts, which are stopped
          // while anything is typed: typed there, it would be lost at the send.
          return fail("editor");
        } else {
          return fail("not_a_field");
        }
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
        break;
      }
      case "select": {
        // A slider is set as a person sets it: with keys on its focused thumb, which the engine
        // presses. The option is the value wanted, within the slider's bounds.
        const slider = sliderState(el);
        if (slider) {
          if (el.disabled === true || attr(el, "aria-disabled") === "true") return fail("disabled");
          const wanted = Number(a.option);
          if (a.option.trim() === "" || !Number.isFinite(wanted) || wanted < slider.min || wanted > slider.max ||
              !Number.isFinite(slider.now))
            return fail("no_option");
          el.focus();
          if (focusedElement() !== el) return fail("not_reached");
          window.__vorn_el = el;
          result.slider = { ...slider, wanted };
          break;
        }
        // A select a component library draws: the engine opens it and presses the option named
        // in its list, as a person does.
        // A read-only field with that role (Mantine's, Ant Design's) is such a select too; one that
        // takes text is typed into.
        const field = tag === "input" || tag === "textarea";
        if (attr(el, "role") === "combobox" && (!field || el.readOnly === true)) {
          if (el.disabled === true || attr(el, "aria-disabled") === "true") return fail("disabled");
          if (a.remove === true) return fail("not_multiple");
          if (showsOption(el)) break;
          window.__vorn_el = el;
          window.__vorn_combobox = el;
          result.combobox = { open: attr(el, "aria-expanded") === "true" };
          break;
        }
        // A box with no role says nothing of its list: it is open when the page shows a list's
        // options, where the option is looked for without pressing the box (which would shut it).
        if (inDrawnSelect(el)) {
          if (a.remove === true) return fail("not_multiple");
          if (showsOption(el)) break;
          window.__vorn_el = el;
          window.__vorn_combobox = el;
          result.combobox = { open: drawnOptions(document).length > 0 };
          break;
        }
        if (tag !== "select") return fail("not_a_select");
        if (el.disabled) return fail("disabled");
        const index = optionIndex(el, a.option);
        if (!Number.isInteger(index) || index < 0) return fail("no_option");
        // A multiple select gains or loses the one option; its other choices stay.
        if (el.multiple) el.options[index].selected = a.remove !== true;
        else if (a.remove === true) return fail("not_multiple");
        else el.selectedIndex = index;
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
        break;
      }
      case "outline":
        highlight([record.ref, true]);
        break;
      case "submission":
        result.submission = submissionRecord(el);
        break;
    }
  } catch (e) {
    return fail("threw");
  }
  return result;
}
