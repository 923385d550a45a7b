// Window properties through which an embedding page (or a browser test) steers the demo and reads
// what the interface asked for.
type DemoWindow = Window & Record<string, unknown>;
const win = () => window as unknown as DemoWindow;

export type RecordedHook =
  | '__vornLastPage' | '__vornBadge' | '__vornLastSession' | '__vornOpenedSettings' | '__vornComputerBrowserFront'
  | '__vornPreviewOpened' | '__vornLastSave' | '__vornUpdatedTo' | '__vornComputerFilesAsked' | '__vornLastFeedback'
  | '__vornOpenedLink';
export type OverrideHook = '__vornComputerBrowser' | '__vornComputerFiles' | '__vornNoDiskAccess' | '__vornComputerFilesPick' | '__vornComputerHandover';

export function recordHook(name: RecordedHook, value: unknown): void {
  win()[name] = value;
}

export function appendHook(name: RecordedHook, value: unknown): void {
  const list = win()[name];
  win()[name] = Array.isArray(list) ? [...list, value] : [value];
}

export function readHook<T>(name: OverrideHook): T | undefined {
  return win()[name] as T | undefined;
}

export function hasHook(name: OverrideHook): boolean {
  return name in win();
}
