import { focusManager } from '@tanstack/react-query';
import { useSyncExternalStore } from 'react';

// Polling and idle clocks run only while the person can see the window and is using it: a window
// left behind others or minimised should cost nothing. Queries refresh once when it comes back
// (the query client's refetch on focus).

let visible = typeof document === 'undefined' || document.visibilityState !== 'hidden';
let focused = true;
const listeners = new Set<() => void>();

export type WindowAttention = 'attentive' | 'unfocused' | 'hidden';

export const windowAttention = (): WindowAttention => (!visible ? 'hidden' : focused ? 'attentive' : 'unfocused');

function settle(next: { visible?: boolean; focused?: boolean }) {
  const before = windowAttention();
  visible = next.visible ?? visible;
  focused = next.focused ?? focused;
  if (windowAttention() !== before) listeners.forEach((listener) => listener());
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

let installed = false;

/** Follows the window's visibility and focus, and makes the query client poll only while attentive. */
export function installWindowAttention(): void {
  if (installed) return;
  installed = true;
  document.addEventListener('visibilitychange', () => settle({ visible: document.visibilityState !== 'hidden' }));
  window.addEventListener('focus', () => settle({ focused: true }));
  // Focus moving into one of the page's own frames also blurs the window; the document still has it then.
  window.addEventListener('blur', () => window.setTimeout(() => settle({ focused: document.hasFocus() }), 0));
  focusManager.setEventListener((setFocused) => {
    const follow = () => setFocused(windowAttention() === 'attentive');
    follow();
    return subscribe(follow);
  });
}

/** Whether the window is seen and in use, re-rendering when that changes. */
export function useWindowAttention(): WindowAttention {
  return useSyncExternalStore(subscribe, windowAttention, windowAttention);
}
