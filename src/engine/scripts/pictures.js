function (titles) {
  /*@include common*/
  function usable(address) {
    if (typeof address !== "string" || !address.trim()) return null;
    try {
      const url = new URL(address.trim(), document.baseURI);
      if (url.protocol !== "http:" && url.protocol !== "https:") return null;
      return url.href.length <= 1000 ? url.href : null;
    } catch (e) {
      return null;
    }
  }

  function srcsetAddresses(srcset) {
    return String(srcset || "").split(",").map((entry) => entry.trim().split(/\s+/)[0]).filter(Boolean);
  }

  function lazySource(img) {
    const direct = attr(img, "data-src") || attr(img, "data-lazy-src") || attr(img, "data-original");
    if (direct) return usable(direct);
    const set = srcsetAddresses(attr(img, "data-srcset"));
    return set.length ? usable(set[set.length - 1]) : null;
  }

  function sourceOf(img) {
    const current = img.currentSrc || img.src;
    const notData = current && !/^data:/i.test(current);
    if (notData && img.naturalWidth > 24 && usable(current)) return usable(current);
    return lazySource(img) || (notData ? usable(current) : null);
  }

  function measure(img) {
    const box = img.getBoundingClientRect();
    return {
      big: Math.max(box.width, img.naturalWidth) >= 60 && Math.max(box.height, img.naturalHeight) >= 60,
      area: Math.max(box.width * box.height, (img.naturalWidth * img.naturalHeight) / 4),
    };
  }

  const all = new Set();
  const add = (address) => {
    const url = usable(address);
    if (url) all.add(url);
  };
  const images = Array.from(document.images);
  for (const img of images) {
    add(img.currentSrc);
    add(img.src);
    add(lazySource(img));
    for (const a of srcsetAddresses(attr(img, "srcset"))) add(a);
    for (const a of srcsetAddresses(attr(img, "data-srcset"))) add(a);
  }
  for (const source of document.querySelectorAll("picture source")) {
    for (const a of srcsetAddresses(attr(source, "srcset"))) add(a);
    add(attr(source, "src"));
  }
  for (const meta of document.querySelectorAll("meta")) {
    const key = (attr(meta, "property") || attr(meta, "name")).toLowerCase();
    if (key === "og:image" || key === "twitter:image") add(attr(meta, "content"));
  }

  const norm = (text) => collapse(text).toLowerCase();
  const bigWithSource = (img) => measure(img).big && sourceOf(img) !== null;

  const textParents = [];
  if (document.body) {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    let counted = 0;
    while (counted < 5000 && walker.nextNode()) {
      const node = walker.currentNode;
      if (!node.nodeValue.trim()) continue;
      const parent = node.parentElement;
      if (!parent || parent.closest("script,style,noscript")) continue;
      counted += 1;
      textParents.push(parent);
    }
  }

  const wanted = Array.isArray(titles) ? titles.map((t) => norm(t)) : [];

  function largestIn(scope) {
    let best = null;
    let bestArea = -1;
    for (const img of scope.querySelectorAll("img")) {
      const { big, area } = measure(img);
      const source = big ? sourceOf(img) : null;
      if (source && area > bestArea) {
        best = source;
        bestArea = area;
      }
    }
    return best;
  }

  function nearText(title) {
    const texts = textParents.map((el) => [el, norm(el.textContent)]);
    let hit = texts.find(([, t]) => t.length < 300 && t.includes(title));
    if (!hit) {
      const words = title.split(" ").filter((w) => w.length > 2);
      hit = texts.find(([, t]) => t.length < 200 && words.every((w) => t.includes(w)));
    }
    if (!hit) return null;
    const others = wanted.filter((o) => o && o !== title && !title.includes(o));
    let node = hit[0];
    for (let step = 0; step <= 8 && node && node !== document.body; step++) {
      const text = norm(node.textContent);
      if (text.length > 3000 || others.some((o) => text.includes(o))) return null;
      const found = largestIn(node);
      if (found) return found;
      node = node.parentElement;
    }
    return null;
  }

  function find(title) {
    if (!title) return null;
    const exact = images.find((img) => norm(img.alt) === title && bigWithSource(img));
    if (exact) return sourceOf(exact);
    const near = nearText(title);
    if (near) return near;
    const loose = images.find((img) => norm(img.alt).includes(title) && bigWithSource(img));
    return loose ? sourceOf(loose) : null;
  }

  return { all: Array.from(all).slice(0, 600), found: wanted.map(find) };
}
