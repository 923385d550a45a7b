// What the browser hand-over decides without touching the page: which hand-overs still wait, the
// wording of time and address, how the person's pointer, keys and pastes become input messages,
// and how a refused request ends the view.
import { keyName } from '../controls/keys';
import { isBrowserId } from '../session/sections';

export type Handover = {
  id: string; scheme?: string; host: string; url?: string; title?: string; reason?: string;
  since?: number; until?: number | null; conversation?: string | null; where?: string;
};

export type EndReason = 'returned' | 'closed' | 'expired' | 'refused' | 'gone' | 'mac_gone';
export type Ending = { reason: EndReason; detail?: string };

const nowSeconds = () => Date.now() / 1000;

/** Entries with a browser id and a host that have not run out yet. */
export function waitingHandovers(answer: unknown, now = nowSeconds()): Handover[] {
  const list = (answer as { handovers?: unknown } | null)?.handovers;
  if (!Array.isArray(list)) return [];
  return list.filter((h): h is Handover => {
    const x = h as Partial<Handover> | null;
    return Boolean(x) && isBrowserId(x!.id) && typeof x!.host === 'string' && x!.host !== '' && (x!.until == null || x!.until > now);
  });
}

export const isOnThisComputer = (h: Pick<Handover, 'where'>) => h.where === 'mac';

/** "5 min", "less than a minute", or null once the time has passed. */
export function remainingTime(until: number | null | undefined, now = nowSeconds()): string | null {
  if (until == null) return null;
  const left = until - now;
  if (left <= 0) return null;
  if (left < 60) return 'less than a minute';
  return `${Math.round(left / 60)} min`;
}

export type Address = { scheme: string; host: string; secure: boolean };

export function addressOf(h: Pick<Handover, 'url' | 'scheme' | 'host'>): Address {
  try {
    const u = new URL(h.url ?? '');
    if (u.protocol === 'https:' || u.protocol === 'http:') return { scheme: u.protocol.slice(0, -1), host: u.host, secure: u.protocol === 'https:' };
  } catch {
    // Not an address: the hand-over's own scheme and host say where it is.
  }
  const scheme = h.scheme || 'https';
  return { scheme, host: h.host, secure: scheme === 'https' };
}

/** The detail of a refusal as a sentence: trimmed, at most 300 characters, capitalised, with a full stop. */
export function refusalSentence(detail: string | undefined): string | null {
  const text = [...(detail ?? '').trim()].slice(0, 300).join('').trim();
  if (!text) return null;
  const capital = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?]$/.test(capital) ? capital : `${capital}.`;
}

/** How a failed request to the live view ends it: refused, gone, ignored, or shown. */
export function refusalOf(status: number | undefined): 'refused' | 'gone' | 'ignore' | 'show' {
  if (status === 403) return 'refused';
  if (status === 404 || status === 409) return 'gone';
  if (status === 429) return 'ignore';
  return 'show';
}

export type Size = { width: number; height: number };

/** A point on the shown picture, in the browser page's own pixels; null while the picture has no size. */
export function pointerToView(x: number, y: number, shown: Size, view: Size): { x: number; y: number } | null {
  if (shown.width <= 0 || shown.height <= 0 || view.width <= 0 || view.height <= 0) return null;
  const clamp = (v: number, max: number) => Math.min(Math.max(Math.round(v), 0), max - 1);
  return { x: clamp((x / shown.width) * view.width, view.width), y: clamp((y / shown.height) * view.height, view.height) };
}

/** The picture's shown size: fits its area less 2 px, never larger than itself. */
export function fitSize(picture: Size, area: Size): Size {
  const room = { width: Math.max(area.width - 2, 0), height: Math.max(area.height - 2, 0) };
  const scale = Math.min(1, room.width / picture.width, room.height / picture.height);
  return { width: Math.floor(picture.width * scale), height: Math.floor(picture.height * scale) };
}

export const TEXT_CHUNK = 500;

/** Typed or pasted text as text inputs of at most 500 characters each. */
export function textInputs(text: string): Array<{ type: 'text'; text: string }> {
  const chars = [...text];
  const out: Array<{ type: 'text'; text: string }> = [];
  for (let i = 0; i < chars.length; i += TEXT_CHUNK) out.push({ type: 'text', text: chars.slice(i, i + TEXT_CHUNK).join('') });
  return out;
}

type KeyLike = { key: string; keyCode?: number; shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean; isComposing?: boolean };

const NAMED_KEYS = new Set(['Enter', 'Tab', 'Backspace', 'Delete', 'Escape', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);
const SHORTCUT_LETTERS = new Set(['a', 'c', 'x', 'z', 'y']);

export function modifiersOf(e: KeyLike): string[] {
  return [e.shiftKey && 'Shift', e.ctrlKey && 'Control', e.altKey && 'Alt', e.metaKey && 'Meta'].filter(Boolean) as string[];
}

/**
 * The key input a key press sends, or null when the typing area (or the paste handler, for Ctrl+V)
 * deals with it. Plain characters arrive as typed text instead.
 */
export function keyInput(e: KeyLike): { type: 'key'; key: string; modifiers: string[] } | null {
  if (e.isComposing) return null;
  const modifiers = modifiersOf(e);
  const command = e.ctrlKey || e.metaKey;
  const key = keyName(e);
  const letter = key.length === 1 ? key.toLowerCase() : '';
  if (command && SHORTCUT_LETTERS.has(letter)) return { type: 'key', key: letter, modifiers };
  if (NAMED_KEYS.has(key)) return { type: 'key', key, modifiers };
  if (key === ' ' && modifiers.length > 0) return { type: 'key', key: ' ', modifiers };
  return null;
}

/** Wheel distances in pixels: lines count 40 px, pages 800 px. */
export function wheelPixels(delta: number, mode: number): number {
  return mode === 1 ? delta * 40 : mode === 2 ? delta * 800 : delta;
}

export const clickCount = (detail: number) => Math.min(Math.max(detail || 1, 1), 3);

export const POINTER_BUTTONS = ['left', 'middle', 'right'] as const;

/** "HH:MM" of a Unix time in seconds. */
export const clockOf = (seconds: number) => new Date(seconds * 1000).toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' });

/** The title and text of an end state. */
export function endWords(end: Ending, name: string): { title: string; text: string; toConversation: boolean } {
  switch (end.reason) {
    case 'returned':
      return { title: `Handed back to ${name}`, text: `${name} is carrying on from where you left the page and will tell you in the conversation how it went.`, toConversation: true };
    case 'closed':
      return { title: 'The browser is closed', text: `Nothing more happens on that page. ${name} has been told.`, toConversation: true };
    case 'expired':
      return { title: 'The browser closed by itself', text: `It wasn’t handed back within 30 minutes, so it was closed. Ask ${name} to pick it up again if you still want it.`, toConversation: true };
    case 'refused':
      return { title: 'This browser isn’t yours to open', text: refusalSentence(end.detail) ?? `Only the person ${name} works for can open the browser it handed over.`, toConversation: false };
    case 'mac_gone':
      return { title: 'This browser isn’t waiting for you', text: 'The browser on this computer had already closed, so there was nothing to hand back.', toConversation: true };
    default:
      return { title: 'This browser isn’t waiting for you', text: `It was handed back, closed or ran out already. If ${name} needs you again, you’ll be told.`, toConversation: true };
  }
}

/** The end a `browser.handover_ended` state or a live `state` event means. */
export function endFromState(state: unknown): EndReason {
  return state === 'returned' || state === 'closed' || state === 'expired' ? state : 'gone';
}
