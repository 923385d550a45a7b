function (maxElements, maxText) {
  /*@include common*/
  /*@include snapshot*/
  // A member the engine fills in by itself when missing (empty text, no list, not so) stays out of
  // the answer: on a page of many controls most members are, and the answer is taken out whole.
  // An unticked box's false is no default: missing, `checked` means the control has no such state;
  // nor is a chosen option's empty label: missing, `selected` means nothing is chosen.
  const withoutDefaults = (record) => {
    const out = {};
    for (const [key, value] of Object.entries(record)) {
      if (value === null || (value === "" && key !== "selected") || (value === false && key !== "checked")) continue;
      out[key] = value;
    }
    return out;
  };
  // Count characters, not UTF-16 units; twice the units plus two always hold maxText + 1 characters.
  const r = SNAP(maxElements, 2 * maxText + 2);
  const points = Array.from(r.text.slice(0, 2 * maxText + 2));
  return {
    url: r.url,
    title: r.title,
    more: points.length > maxText,
    text: wellFormed(points.slice(0, maxText).join("")),
    elements: r.elements.map(withoutDefaults),
  };
}
