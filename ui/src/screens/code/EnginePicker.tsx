import { ChevronDown, Cloud, Cpu, Sparkles, SquareCode, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { keyName } from '../../controls/keys';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { CodeSpans } from '../../markdown/CodeSpans';
import { DEFAULT_OLLAMA_MODEL, ENGINES, engineName, isOllamaModel, OLLAMA_SUGGESTIONS, type EngineId, type Readiness } from './engines';

export const ENGINE_ICONS: Record<EngineId, LucideIcon> = { vorn: Sparkles, claude: SquareCode, codex: Cpu, ollama: Cloud };

type Props = {
  engine: EngineId | null;
  model: string;
  status: Record<EngineId, Readiness>;
  disabled: boolean;
  onEngine: (id: EngineId) => void;
  onModel: (model: string) => void;
  onAddKey: () => void;
};

/**
 * The engine choice as a panel that opens under its button: a list of choices with a key button and
 * a model field beside them, so a panel rather than a menu. It closes on Escape (focus back on its
 * button), on a press outside and when focus leaves it.
 */
export function EnginePicker({ engine, model, status, disabled, onEngine, onModel, onAddKey }: Props) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => !box.current?.contains(e.target as Node) && setOpen(false);
    const escape = (e: KeyboardEvent) => {
      if (keyName(e) !== 'Escape') return;
      setOpen(false);
      box.current?.querySelector('button')?.focus();
    };
    document.addEventListener('mousedown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('mousedown', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [open]);
  const focusLeft = (e: React.FocusEvent) => {
    if (e.relatedTarget instanceof Node && !box.current?.contains(e.relatedTarget)) setOpen(false);
  };

  if (!engine) return <span className="code-engine-wait skeleton-line" aria-label="Finding the coding tools on this computer" />;
  const Icon = ENGINE_ICONS[engine];
  const validModel = !model.trim() || isOllamaModel(model.trim());
  return (
    <div className="code-engine" ref={box} onBlur={focusLeft}>
      <Button size="small" disabled={disabled} aria-expanded={open} aria-controls="code-engine-choices" onClick={() => setOpen(!open)}>
        <Icon size={14} aria-hidden /> {engineName(engine)}
        {engine === 'ollama' && <span className="muted">{` · ${model.trim() || DEFAULT_OLLAMA_MODEL}`}</span>}
        <ChevronDown size={13} aria-hidden />
      </Button>
      {open && (
        <div id="code-engine-choices" className="code-engine-menu" role="group" aria-label="Coding engine">
          <div className="code-menu-title">Coding engine</div>
          {ENGINES.map((e) => {
            const EIcon = ENGINE_ICONS[e.id];
            const s = status[e.id];
            return (
              <div key={e.id} className="code-engine-row">
                <button
                  type="button"
                  aria-pressed={e.id === engine}
                  disabled={!s.ready}
                  onClick={() => {
                    onEngine(e.id);
                    if (e.id !== 'ollama') setOpen(false);
                  }}
                >
                  <EIcon size={15} aria-hidden />
                  <span>
                    <span className="code-engine-name">
                      <strong>{e.name}</strong>
                      {e.id === 'vorn' && <Pill tone="accent">Default</Pill>}
                    </span>
                    <span className="muted small">{s.ready ? e.ready : <CodeSpans text={s.reason ?? ''} />}</span>
                  </span>
                </button>
                {s.needsKey && (
                  <Button
                    size="small"
                    onClick={() => {
                      setOpen(false);
                      onAddKey();
                    }}
                  >
                    Add key
                  </Button>
                )}
              </div>
            );
          })}
          {engine === 'ollama' && (
            <label className="field code-model">
              <span className="field-label">Model</span>
              <input list="code-ollama-models" placeholder={DEFAULT_OLLAMA_MODEL} value={model} onChange={(e) => onModel(e.target.value)} spellCheck={false} />
              <datalist id="code-ollama-models">
                {OLLAMA_SUGGESTIONS.map((m) => (
                  <option key={m} value={m} />
                ))}
              </datalist>
              <span className={validModel ? 'muted small' : 'form-error'}>
                {validModel ? 'Any Ollama Cloud model; type another to use it.' : 'Letters, digits and . - _ : / only'}
              </span>
            </label>
          )}
        </div>
      )}
    </div>
  );
}
