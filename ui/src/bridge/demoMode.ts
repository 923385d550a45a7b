let demoMode = false;

export function isDemoMode(): boolean {
  return demoMode;
}

export function setDemoMode(on: boolean): void {
  demoMode = on;
}
