function (maxElements, maxText) {
  /*@include common*/
  /*@include snapshot*/
  // Count characters, not UTF-16 units; twice the units plus two always hold maxText + 1 characters.
  const r = SNAP(maxElements, 2 * maxText + 2);
  const points = Array.from(r.text.slice(0, 2 * maxText + 2));
  return {
    url: r.url,
    title: r.title,
    more: points.length > maxText,
    text: wellFormed(points.slice(0, maxText).join("")),
    elements: r.elements,
  };
}
