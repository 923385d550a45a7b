import type { LucideIcon } from 'lucide-react';
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { Spinner } from './Spinner';

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  kind?: 'primary' | 'ghost' | 'danger' | 'plain';
  size?: 'small' | 'normal' | 'big';
  icon?: LucideIcon;
  busy?: boolean;
  children?: ReactNode;
};

export function Button({ kind = 'plain', size = 'normal', icon: Icon, busy = false, children, className = '', disabled, ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      className={`btn btn-${kind} btn-${size} ${className}`}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      {...rest}
    >
      {busy ? <Spinner size={14} /> : Icon ? <Icon size={size === 'small' ? 14 : 16} aria-hidden /> : null}
      {children !== undefined && <span>{children}</span>}
    </button>
  );
}

/** An icon-only button: its label is also its tooltip. */
export function IconButton({ label, icon: Icon, className = '', ...rest }: ButtonHTMLAttributes<HTMLButtonElement> & { label: string; icon: LucideIcon }) {
  return (
    <button type="button" className={`icon-btn ${className}`} aria-label={label} title={label} {...rest}>
      <Icon size={16} aria-hidden />
    </button>
  );
}
