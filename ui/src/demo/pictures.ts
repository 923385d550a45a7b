// Pictures of the demo: drawn here, so the demo never reaches the network.
const PALETTE = ['#7a1f2b', '#3b5f8a', '#3f6b3a', '#a8641b', '#5b4a8a', '#2f6f6a', '#8a3b5f', '#6b5a3a', '#3a5a6b'];

function hueFor(text: string): string {
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return PALETTE[h % PALETTE.length];
}

export function demoPicture(path: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256"><rect width="256" height="256" fill="${hueFor(path)}"/></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}
