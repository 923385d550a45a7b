import { useMemo } from 'react';
import { qrSvg } from './svg';

type Props = { text: string; label?: string; size?: number; quiet?: boolean };

/** A QR code drawn from our own SVG markup; the label is escaped by `qrSvg`. */
/** `quiet`: a text the encoder refuses draws nothing at all. */
export function QrCode({ text, label = 'QR code', size = 148, quiet = false }: Props) {
  const markup = useMemo(() => {
    try {
      return qrSvg(text, label);
    } catch {
      return null;
    }
  }, [text, label]);
  if (!markup) return quiet ? null : <p className="muted small">This code is too long to show as a picture.</p>;
  return <span className="qr" style={{ width: size, height: size }} dangerouslySetInnerHTML={{ __html: markup }} />;
}
