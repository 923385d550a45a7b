import QRCode from 'qrcode';
import { describe, expect, it } from 'vitest';
import { encodeQr, TOO_LONG } from './encode';
import { qrSvg } from './svg';
import { decodeQrSvg } from '../../test/qrPixels';

const TEXTS = [
  '',
  'otpauth://totp/Vorn:maren%40holtaske.studio?secret=JBSWY3DPEHPK3PXP&issuer=Vorn',
  'Grüße, 東京 ✓',
  'https://wa.me/qr/ABCDEFGHIJKLMNOP',
  'x'.repeat(120), // version 6: several blocks of two lengths
  'y'.repeat(180), // version 8: version information bits
  'z'.repeat(213), // the largest text version 10 holds
];

function referenceMatrix(text: string, mask: number): boolean[][] {
  const ref = QRCode.create([{ data: new TextEncoder().encode(text), mode: 'byte' }], {
    errorCorrectionLevel: 'M',
    maskPattern: mask as QRCode.QRCodeMaskPattern,
  });
  const size = ref.modules.size;
  return Array.from({ length: size }, (_, y) => Array.from({ length: size }, (_, x) => Boolean(ref.modules.get(y, x))));
}

describe('QR encoder', () => {
  it.each(TEXTS.map((t) => [t.slice(0, 24), t]))('matches the reference matrix for every mask: %s', (_, text) => {
    for (let mask = 0; mask < 8; mask++) {
      expect(encodeQr(text, mask).modules, `mask ${mask}`).toEqual(referenceMatrix(text, mask));
    }
  });

  it.each(TEXTS.map((t) => [t.slice(0, 24), t]))('every mask scans back to the text: %s', (_, text) => {
    for (let mask = 0; mask < 8; mask++) expect(decodeQrSvg(qrSvg(text, 'QR code', mask)), `mask ${mask}`).toBe(text);
    expect(decodeQrSvg(qrSvg(text))).toBe(text);
  });

  it('chooses the smallest version and refuses what version 10 cannot hold', () => {
    expect(encodeQr('').version).toBe(1);
    expect(encodeQr('z'.repeat(213)).version).toBe(10);
    expect(() => encodeQr('z'.repeat(214))).toThrow(TOO_LONG);
    expect(() => encodeQr('é'.repeat(107))).toThrow(TOO_LONG); // 214 bytes in UTF-8
  });

  it('draws an accessible picture with the label escaped', () => {
    const svg = qrSvg('hello', 'Codes & "keys" <here>');
    expect(svg).toContain('class="qr-svg"');
    expect(svg).toContain('role="img"');
    expect(svg).toContain('aria-label="Codes &amp; &quot;keys&quot; &lt;here&gt;"');
    expect(svg).toContain('viewBox="0 0 29 29"'); // version 1: 21 modules plus two quiet zones of 4
  });
});
