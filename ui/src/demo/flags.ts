// Demo flags live in session storage: they survive a reload and end with the window.
export type DemoFlag = 'vorn.demo' | 'vorn.starter-off' | 'vorn.ollama-key' | 'vorn.use-mcp';

export function readFlag(flag: DemoFlag): boolean {
  try {
    return sessionStorage.getItem(flag) === '1';
  } catch {
    return false;
  }
}

export function writeFlag(flag: DemoFlag, on: boolean): void {
  try {
    if (on) sessionStorage.setItem(flag, '1');
    else sessionStorage.removeItem(flag);
  } catch {
    // Storage may be unavailable (private windows); the demo then forgets on reload.
  }
}

// Values the demo keeps for the window, like the flags: what the person changed about the assistant
// must still show after a reload, as it would with the service. A fresh start of the demo forgets them.
const KEPT = 'vorn.demo-kept.';
const KEPT_NAMES = ['assistant'] as const;
type KeptName = (typeof KEPT_NAMES)[number];

export function readKept<T>(name: KeptName): T | null {
  try {
    const text = sessionStorage.getItem(KEPT + name);
    return text === null ? null : (JSON.parse(text) as T);
  } catch {
    return null;
  }
}

export function writeKept(name: KeptName, value: unknown): void {
  try {
    sessionStorage.setItem(KEPT + name, JSON.stringify(value));
  } catch {
    // Without storage the change lasts until the page reloads.
  }
}

export function forgetKept(): void {
  try {
    KEPT_NAMES.forEach((name) => sessionStorage.removeItem(KEPT + name));
  } catch {
    // Nothing was kept.
  }
}
