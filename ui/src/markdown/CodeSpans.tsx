/** A plain sentence whose `backticked` parts are commands or names: those are shown as code. */
export function CodeSpans({ text }: { text: string }) {
  return <>{text.split(/`([^`]+)`/).map((part, i) => (i % 2 ? <code key={i}>{part}</code> : part))}</>;
}

/** The same sentence for places that take text only, such as a toast. */
export const withoutCodeMarks = (text: string) => text.replace(/`([^`]+)`/g, '$1');
