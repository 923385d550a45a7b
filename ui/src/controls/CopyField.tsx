import { Copy } from 'lucide-react';
import { useToast } from './toasts';
import { IconButton } from './Button';

/** A read-only value with a copy button; a copy says "Copied". */
export function CopyField({ label, value }: { label: string; value: string }) {
  const toast = useToast();
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
      toast('Copied', 'ok');
    } catch {
      toast('That couldn’t be copied', 'err');
    }
  };
  return (
    <div className="copy-value">
      <span className="field-label">{label}</span>
      <div className="copy-value-row">
        <input className="field mono" readOnly value={value} aria-label={label} onFocus={(e) => e.target.select()} />
        <IconButton label={`Copy ${label}`} icon={Copy} onClick={() => void copy()} />
      </div>
    </div>
  );
}
