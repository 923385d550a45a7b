import { useLayoutEffect, useRef } from 'react';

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

/** Brings a tab whole into the view of its strip, which scrolls sideways when it is wider than its place. */
function reveal(tab: Element | null | undefined) {
  const strip = tab?.parentElement;
  if (!tab || !strip) return;
  const shown = strip.getBoundingClientRect();
  const { left, right } = tab.getBoundingClientRect();
  if (left < shown.left) strip.scrollLeft -= shown.left - left;
  else if (right > shown.right) strip.scrollLeft += right - shown.right;
}

/** A segmented choice, used as tabs. */
export function Segmented({ options, value, onChange, label, disabled }: SegmentedProps) {
  const strip = useRef<HTMLDivElement>(null);
  // The chosen tab, or the focused one, shows whole: when chosen, and as the tabs settle their widths
  // (a count arriving in a badge, the fonts).
  useLayoutEffect(() => {
    const box = strip.current;
    if (!box) return undefined;
    const show = () => reveal(box.contains(document.activeElement) ? document.activeElement : box.querySelector('[aria-selected="true"]'));
    show();
    const watch = new ResizeObserver(show);
    for (const el of [box, ...box.children]) watch.observe(el);
    return () => watch.disconnect();
  }, [value, options.length]);
  return (
    <div className="segmented" role="tablist" aria-label={label} ref={strip}>
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          role="tab"
          aria-selected={o.id === value}
          className={o.id === value ? 'on' : ''}
          disabled={disabled}
          onClick={() => onChange(o.id)}
          onFocus={(e) => reveal(e.currentTarget)}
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
