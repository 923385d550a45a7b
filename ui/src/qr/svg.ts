import { encodeQr } from './encode';

const QUIET_ZONE = 4;
const escapeLabel = (label: string) =>
  label.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/** SVG markup of a text's QR code: one path of 1-module squares on white, with a quiet zone. */
export function qrSvg(text: string, label = 'QR code', forcedMask?: number): string {
  const { size, modules } = encodeQr(text, forcedMask);
  const side = size + QUIET_ZONE * 2;
  let path = '';
  modules.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) path += `M${x + QUIET_ZONE} ${y + QUIET_ZONE}h1v1h-1z`;
    }),
  );
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" class="qr-svg" viewBox="0 0 ${side} ${side}" role="img" ` +
    `aria-label="${escapeLabel(label)}" shape-rendering="crispEdges">` +
    `<rect width="${side}" height="${side}" fill="#ffffff"/><path d="${path}" fill="#0b1219"/></svg>`
  );
}
