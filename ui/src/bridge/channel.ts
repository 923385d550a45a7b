import { demoTransport, nativeTransport, type CommandArgs, type EventHandler } from './transport';

export function hasNativeBridge(): boolean {
  return nativeTransport() !== null;
}

/** A command answered by the demo backend, whatever the window carries. */
export async function demoInvoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  return (await (await demoTransport()).invoke(name, args)) as T;
}

/** Calls a command; failures (a sentence or an ApiError record) are thrown untouched. */
export async function invokeCommand<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const native = nativeTransport();
  return native ? ((await native.invoke(name, args)) as T) : demoInvoke<T>(name, args);
}

export async function listenEvent(event: string, handler: EventHandler): Promise<() => void> {
  const native = nativeTransport();
  return native ? native.listen(event, handler) : (await demoTransport()).listen(event, handler);
}

/** Events of the demo backend's own bus, whatever the window carries. */
export async function listenDemoEvent(event: string, handler: EventHandler): Promise<() => void> {
  return (await demoTransport()).listen(event, handler);
}

/** For commands whose answer nobody needs: their failure must not surface. */
export function invokeQuietly(name: string, args: CommandArgs = {}): void {
  invokeCommand(name, args).catch(() => undefined);
}

/** Starts the demo afresh: a new fake service state. */
export async function resetDemoBackend(): Promise<void> {
  (await demoTransport()).reset();
}
