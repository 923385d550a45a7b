import type { VornNative } from './native';

type Handler = (payload: unknown) => void;

function nativeBridge(): VornNative | undefined {
  return typeof window === 'undefined' ? undefined : window.__VORN_NATIVE__;
}

/** Decided on every call: the shell may inject its object after the first module ran. */
export function hasNativeBridge(): boolean {
  return nativeBridge() !== undefined;
}

const localListeners = new Map<string, Set<Handler>>();

export function listenLocal(event: string, handler: Handler): () => void {
  let set = localListeners.get(event);
  if (!set) localListeners.set(event, (set = new Set()));
  set.add(handler);
  return () => set.delete(handler);
}

export function emitLocal(event: string, payload: unknown): void {
  for (const handler of [...(localListeners.get(event) ?? [])]) handler(payload);
}

// The demo backend is imported lazily so that the shell build never evaluates it unless asked to.
type ShimInvoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;
let shim: Promise<ShimInvoke> | undefined;
export function shimInvoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  shim ??= import('../demo/shim').then((m) => m.shimInvoke);
  return shim.then((invoke) => invoke(name, args));
}

/** Calls a command; failures (a sentence or an ApiError record) are thrown untouched. */
export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const native = nativeBridge();
  if (!native) return (await shimInvoke(name, args)) as T;
  const result = await native.invoke(name, args);
  if (result.ok) return result.value as T;
  throw result.error;
}

export async function listenEvent(event: string, handler: Handler): Promise<() => void> {
  const native = nativeBridge();
  return native ? native.listen(event, handler) : listenLocal(event, handler);
}

/** For commands whose answer nobody needs: their failure must not surface. */
export function invokeQuietly(name: string, args: Record<string, unknown> = {}): void {
  invokeCommand(name, args).catch(() => undefined);
}
