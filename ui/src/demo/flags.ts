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
