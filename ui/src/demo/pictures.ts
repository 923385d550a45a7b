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

/**
 * The demo browser's page as a Base64 JPEG (quality 0.8): a checkout form marked as the demo's,
 * filled in once the person typed. Without a drawing surface (tests outside a page) the frame is the text "demo".
 */
export function demoBrowserFrame(typed: boolean, width: number, height: number): string {
  if (typeof document === 'undefined') return 'demo';
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  if (!g) return 'demo';
  g.fillStyle = '#f6f3ee';
  g.fillRect(0, 0, width, height);
  g.fillStyle = '#2f6f6a';
  g.fillRect(0, 0, width, 84);
  g.fillStyle = '#ffffff';
  g.font = '600 30px sans-serif';
  g.fillText('Nordlys Fabrics', 60, 54);
  // Marked on the page itself: a card form in a live view must not pass for a real shop's.
  g.font = '600 20px sans-serif';
  g.textAlign = 'right';
  g.fillText('Demo page: a made-up shop, nothing is paid', width - 60, 52);
  g.textAlign = 'left';
  g.fillStyle = '#222222';
  g.font = '600 34px sans-serif';
  g.fillText('Checkout', 260, 190);
  g.font = '20px sans-serif';
  g.fillText('3 m linen, sand · 2 m wool felt, moss', 260, 236);
  g.fillText('Total 1 240 NOK', 260, 270);
  const fields = [['Card number', '4929 •••• •••• 3107'], ['Expiry', '08 / 29'], ['Security code', '•••']];
  fields.forEach(([label, value], i) => {
    const y = 330 + i * 110;
    g.fillStyle = '#555555';
    g.font = '18px sans-serif';
    g.fillText(label, 260, y);
    g.fillStyle = '#ffffff';
    g.fillRect(260, y + 12, 760, 56);
    g.strokeStyle = typed && i === 2 ? '#2f6f6a' : '#b9b2a6';
    g.lineWidth = 2;
    g.strokeRect(260, y + 12, 760, 56);
    if (typed || i < 2) {
      g.fillStyle = '#222222';
      g.font = '22px sans-serif';
      g.fillText(value, 280, y + 48);
    }
  });
  g.fillStyle = typed ? '#2f6f6a' : '#9bb8b5';
  g.fillRect(260, 680, 760, 64);
  g.fillStyle = '#ffffff';
  g.font = '600 24px sans-serif';
  g.fillText('Pay 1 240 NOK', 560, 720);
  return canvas.toDataURL('image/jpeg', 0.8).replace(/^data:image\/jpeg;base64,/, '');
}
