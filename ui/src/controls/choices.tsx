type SwitchProps = { checked: boolean; onChange: (on: boolean) => void; label: string; disabled?: boolean };

export function Switch({ checked, onChange, label, disabled }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className="switch"
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-knob" />
    </button>
  );
}

type Option = { id: string; label: string; badge?: number };
type SegmentedProps = { options: Option[]; value: string; onChange: (id: string) => void; label: string; disabled?: boolean };

/** A segmented choice, used as tabs. */
export function Segmented({ options, value, onChange, label, disabled }: SegmentedProps) {
  return (
    <div className="segmented" role="tablist" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          role="tab"
          aria-selected={o.id === value}
          className={o.id === value ? 'on' : ''}
          disabled={disabled}
          onClick={() => onChange(o.id)}
        >
          {o.label}
          {o.badge ? <span className="seg-badge">{o.badge}</span> : null}
        </button>
      ))}
    </div>
  );
}

export type Tone = 'ok' | 'warn' | 'err' | 'info' | 'idle' | 'accent';

export function Pill({ tone = 'idle', children }: { tone?: Tone; children: React.ReactNode }) {
  return <span className={`pill pill-${tone}`}>{children}</span>;
}
