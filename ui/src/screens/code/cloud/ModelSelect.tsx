import type { ModelChoice } from './cloudProjects';

type Props = { id: string; value: ModelChoice; hasKey: boolean; ollamaModel: string; onChange: (model: ModelChoice) => void };

/** Vorn's model, or the person's own Ollama key when one is stored. */
export function ModelSelect({ id, value, hasKey, ollamaModel, onChange }: Props) {
  return (
    <>
      <label className="field-label" htmlFor={id}>Model</label>
      <select id={id} className="field" value={value} onChange={(e) => onChange(e.target.value as ModelChoice)}>
        <option value="builtin">Vorn’s</option>
        <option value="ollama" disabled={!hasKey}>
          {`My Ollama key${hasKey ? ` (${ollamaModel})` : ' (add it on the projects page)'}`}
        </option>
      </select>
    </>
  );
}
