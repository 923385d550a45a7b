function () {
  /*@include common*/
  const skipped = ["hidden", "submit", "button", "checkbox", "radio", "file", "image", "reset"];
  let cleared = 0;
  for (const el of document.querySelectorAll("input,textarea,select")) {
    const type = String(el.type || "").toLowerCase();
    if (skipped.includes(type)) continue;
    const labels = el.labels ? Array.from(el.labels, (l) => l.innerText) : [];
    const hint = [attr(el, "autocomplete"), attr(el, "name"), el.id, attr(el, "placeholder"), attr(el, "aria-label"),
      ...labels].join(" ");
    if (!(type === "password" || SECRET.test(hint) || cardLike(el.value))) continue;
    if (el.tagName === "SELECT") {
      if (el.selectedIndex > 0) {
        el.selectedIndex = 0;
        cleared += 1;
      }
    } else if (el.value !== "") {
      el.value = "";
      cleared += 1;
    }
  }
  return cleared;
}
