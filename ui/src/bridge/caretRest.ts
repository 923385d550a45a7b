// A focused field's caret blinks for as long as it has the focus, and WebKit repaints it at every
// blink, so a window left open on the sign-in never idles. The desktop's own fields stop blinking a
// while after the last key, click or focus; ours do the same. A resting field is read-only: the one
// state in which WebKit neither blinks nor draws a caret (a transparent caret still repaints). It is
// editable again at the next key, click or focus, before that key reaches it. A read-only e-mail field
// keeps WebKit drawing all the same, so it rests as a plain text field, which looks the same.

const RESTING = 'data-caret-rest';
const TYPED_INPUTS = new Set(['text', 'email', 'password', 'search', 'tel', 'url', 'number']);
const WAKING_EVENTS = ['keydown', 'pointerdown', 'focusin', 'dragenter', 'compositionstart'] as const;

type Field = HTMLInputElement | HTMLTextAreaElement;

function editableField(element: Element | null): Field | null {
  const field = element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && TYPED_INPUTS.has(element.type))
    ? element : null;
  return field && !field.readOnly && !field.disabled ? field : null;
}

/** Rests the focused field's caret `timeoutMs` after the last key, click or focus; 0 or none: never. */
export function installCaretRest(timeoutMs: number | undefined): void {
  if (!timeoutMs || timeoutMs <= 0) return;
  let resting: Field | null = null;
  let timer: number | undefined;
  const rest = () => {
    const field = editableField(document.activeElement);
    if (!field || !document.hasFocus()) return;
    const asText = field instanceof HTMLInputElement && field.type === 'email';
    field.setAttribute(RESTING, asText ? 'email' : '');
    field.readOnly = true;
    if (asText) field.type = 'text';
    resting = field;
  };
  const wake = () => {
    // Only a field this module rested: the page may have made it read-only itself since.
    if (resting?.hasAttribute(RESTING)) {
      if (resting instanceof HTMLInputElement && resting.getAttribute(RESTING) === 'email') {
        resting.type = 'email';
        // The change of type put the caret at the start; setting the text again puts it at the end,
        // where a person typing most likely left it (an e-mail field does not say where its caret was).
        const text = resting.value;
        resting.value = '';
        resting.value = text;
      }
      resting.readOnly = false;
      resting.removeAttribute(RESTING);
    }
    resting = null;
    window.clearTimeout(timer);
    timer = window.setTimeout(rest, timeoutMs);
  };
  for (const name of WAKING_EVENTS) document.addEventListener(name, wake, true);
  window.addEventListener('focus', wake);
  wake();
}
