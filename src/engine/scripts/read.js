function (maxElements, maxText) {
  /*@include common*/
  /*@include snapshot*/
  // A member the engine fills in by itself when missing (empty text, no list, not so) stays out of
  // the answer: on a page of many controls most members are, and the answer is taken out whole.
  // An unticked box's false is no default: missing, `checked` means the control has no such state;
  // nor is a chosen option's empty label: missing, `selected` means nothing is chosen.
  const withoutDefaults = (record) => {
    const out = {};
    for (const key of Object.keys(record)) {
      const value = record[key];
      if (value === null || (value === "" && key !== "selected") || (value === false && key !== "checked")) continue;
      out[key] = value;
    }
    return out;
  };
  // Count characters, not UTF-16 units; twice the units plus two always hold maxText + 1 characters.
  const r = SNAP(maxElements, 2 * maxText + 2);
  const units = r.text.slice(0, 2 * maxText + 2);
  // Where the first maxText characters end, counted as the string's iterator counts them (a pair
  // of surrogates one character, a lone one another), without a string made for each; a text of
  // no more units than that holds no more characters.
  let end = units.length <= maxText ? units.length : 0;
  for (let count = 0; count < maxText && end < units.length; count++) {
    const unit = units.charCodeAt(end);
    const low = end + 1 < units.length ? units.charCodeAt(end + 1) : 0;
    end += unit >= 0xd800 && unit <= 0xdbff && low >= 0xdc00 && low <= 0xdfff ? 2 : 1;
  }
  return {
    url: r.url,
    title: r.title,
    more: end < units.length,
    text: wellFormed(units.slice(0, end)),
    elements: r.elements.map(withoutDefaults),
  };
}
