// A focused field's caret blinks for as long as it has the focus, and WebKit repaints it at every
// blink, so a window left open on the sign-in never idles. The desktop's own fields stop blinking a
// while after the last key, click or focus; ours do the same. A resting field is read-only: the one
// state in which WebKit neither blinks nor draws a caret (a transparent caret still repaints). It is
// editable again at the next key, click or focus, before that key reaches it, with its caret and
// selection where they were. A read-only e-mail field keeps WebKit drawing all the same, so it rests
// as a plain text field, which looks the same.

const RESTING = 'data-caret-rest';
const TYPED_INPUTS = new Set(['text', 'email', 'password', 'search', 'tel', 'url', 'number']);
const WAKING_EVENTS = ['keydown', 'pointerdown', 'focusin', 'dragenter', 'compositionstart'] as const;

type Field = HTMLInputElement | HTMLTextAreaElement;
type Place = { start: number; end: number; backward: boolean };

function editableField(element: Element | null): Field | null {
  const field = element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && TYPED_INPUTS.has(element.type))
    ? element : null;
  return field && !field.readOnly && !field.disabled ? field : null;
}

/** Where the caret and selection stand; null in a field that does not tell (e-mail, number). */
function placeOf(field: Field): Place | null {
  try {
    if (field.selectionStart === null || field.selectionEnd === null) return null;
    return { start: field.selectionStart, end: field.selectionEnd, backward: field.selectionDirection === 'backward' };
  } catch {
    return null;
  }
}

const characters = (text: string) => [...new Intl.Segmenter().segment(text)].length;

/**
 * Puts the caret and selection back. An e-mail field has no selection calls, yet the page's selection
 * moves inside the focused field as the arrow keys would, one character at a time.
 */
function putBack(field: Field, place: Place) {
  if (placeOf(field)) {
    field.setSelectionRange(place.start, place.end, place.backward ? 'backward' : 'forward');
    return;
  }
  const selection = document.getSelection();
  if (document.activeElement !== field || !selection) return;
  const [from, to] = place.backward ? [place.end, place.start] : [place.start, place.end];
  const text = field.value;
  selection.modify('move', 'backward', 'documentboundary');
  for (let i = characters(text.slice(0, from)); i > 0; i--) selection.modify('move', 'forward', 'character');
  const direction = to < from ? 'backward' : 'forward';
  for (let i = characters(text.slice(Math.min(from, to), Math.max(from, to))); i > 0; i--) selection.modify('extend', direction, 'character');
}

/** Rests the focused field's caret `timeoutMs` after the last key, click or focus; 0 or none: never. */
export function installCaretRest(timeoutMs: number | undefined): void {
  if (!timeoutMs || timeoutMs <= 0) return;
  let resting: { field: Field; email: boolean; place: Place | null } | null = null;
  let timer: number | undefined;
  const rest = () => {
    const field = editableField(document.activeElement);
    if (!field || !document.hasFocus()) return;
    const email = field instanceof HTMLInputElement && field.type === 'email';
    field.setAttribute(RESTING, '');
    field.readOnly = true;
    // Turning an e-mail field into a text field keeps its caret, and only then can it be read.
    if (email) field.type = 'text';
    resting = { field, email, place: placeOf(field) };
  };
  const wake = () => {
    // Only a field this module rested: the page may have made it read-only itself since.
    if (resting?.field.hasAttribute(RESTING)) {
      const { field, email, place } = resting;
      // Turning it back into an e-mail field puts the caret at the start.
      if (email) (field as HTMLInputElement).type = 'email';
      field.readOnly = false;
      field.removeAttribute(RESTING);
      if (place) putBack(field, place);
    }
    resting = null;
    window.clearTimeout(timer);
    timer = window.setTimeout(rest, timeoutMs);
  };
  for (const name of WAKING_EVENTS) document.addEventListener(name, wake, true);
  window.addEventListener('focus', wake);
  wake();
}
