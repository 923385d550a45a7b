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

  function labelClick(el) {
    const label = el.labels ? Array.from(el.labels).find((l) => l.control === el) : null;
    (label || el).click();
  }

  // The submit button a click on `el` would press: the control itself, the button it sits in,
  // or the control of the label around it.
  function pressedSubmitter(el) {
    const label = el.closest("label");
    for (const control of [el.closest("button") || el, label && label.control])
      if (control && control.form && submitsAsSubmitter(control, control.form)) return control;
    return null;
  }

  function optionIndex(el, wanted) {
    return Array.from(el.options).findIndex((o) => clip(o.label, 40) === wanted);
  }

  if (a.act === "outline" && a.on === false) return { done: highlight([a.ref, false]) };

  if (a.act === "submit") {
    const el = findRef(a.ref);
    if (!el) return { code: "no_control" };
    const form = el.form || el.closest("form");
    if (!form) return { code: "action_failed", detail: "no_form" };
    try {
      // Through the prototype: a field named "requestSubmit" must not stand in for the method.
      if (a.submitter === true && submitsAsSubmitter(el, form)) HTMLFormElement.prototype.requestSubmit.call(form, el);
      else HTMLFormElement.prototype.requestSubmit.call(form);
      return { done: true };
    } catch (e) {
      return { code: "action_failed", detail: "threw" };
    }
  }

  const snap = SNAP(400, 0);
  if (a.act === "approve") {
    return {
      url: location.href,
      candidates: snap.elements.filter((r) => fingerprint(r) === a.fp).slice(0, 20)
        .map((r) => ({ ref: r.ref, submission: submissionRecord(r.ref) })),
    };
  }

  const fp = a.fp ?? null;
  const at = snap.elements.find((r) => r.ref === a.ref);
  let record = null;
  if (fp === null || (at && fingerprint(at) === fp)) {
    record = at || null;
  } else {
    const same = snap.elements.filter((r) => fingerprint(r) === fp);
    if (same.length === 1) record = same[0];
  }
  if (!record) return { code: at && fp !== null ? "changed" : "no_control" };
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
        // A locked page's form would be stopped on its way out, leaving an error page in place of
        // what was typed: only an approved send may submit it.
        if (a.locked === true && pressedSubmitter(el)) return { code: "needs_approval" };
        if (window.__vorn_watch) window.__vorn_watch.disconnect();
        window.__vorn_el = el;
        window.__vorn_seen = 0;
        window.__vorn_was = (document.body ? document.body.innerText : "") + "|" + stateSignature();
        const watch = new MutationObserver(() => {
          if (window.__vorn_watch !== watch) return;
          window.__vorn_seen += 1;
          watch.disconnect();
        });
        window.__vorn_watch = watch;
        watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
        result.plain = !a.choice && tag !== "input" && tag !== "select" && tag !== "textarea";
        if (a.choice) labelClick(el);
        else el.click();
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
          el.focus();
          el.textContent = a.text;
        } else {
          return fail("not_a_field");
        }
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
        break;
      }
      case "select": {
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
        result.submission = submissionRecord(record.ref);
        break;
    }
  } catch (e) {
    return fail("threw");
  }
  return result;
}
