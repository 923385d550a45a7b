import { demoInvoke, invokeCommand, listenDemoEvent, listenEvent } from './channel';
import { isDemoMode } from './demoMode';
import { recordApiFailure } from './diagnostics';
import { fromServer, toServiceError } from './errors';
import { demoTransport, type EventHandler } from './transport';

type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
export type RequestOptions = { method?: Method; body?: unknown; timeoutMs?: number };

async function fakeService(method: string, path: string, body: unknown): Promise<unknown> {
  return (await demoTransport()).service(method, path, body);
}

async function failAs(path: string, method: string, failure: unknown): Promise<never> {
  const error = toServiceError(failure, path);
  recordApiFailure(method, path, error.status, error.detail);
  throw error;
}

export function portalRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  return request<T>(path, options, isDemoMode());
}

/** Asked of the real service whatever the demo flag says, for what is shown before anyone signs in:
 * an answer of the demo must never stand for the service's. */
export function serviceRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  return request<T>(path, options, false);
}

async function request<T>(path: string, options: RequestOptions, demo: boolean): Promise<T> {
  const { method = 'GET', body, timeoutMs = 30_000 } = options;
  try {
    if (demo) return (await fakeService(method, path, body)) as T;
    const req = { method, path, body: body ?? null, timeout_ms: timeoutMs };
    return await invokeCommand<T>('portal_api', { req });
  } catch (failure) {
    return failAs(path, method, failure);
  }
}

export const proxyPath = (agentId: string, path: string) => `/agents/${encodeURIComponent(agentId)}/proxy/${path}`;

export const agentApi = {
  px: <T = unknown>(agentId: string, path: string, options?: RequestOptions) =>
    portalRequest<T>(proxyPath(agentId, path), options),
  sendText: (agentId: string, text: string, threadId?: string, view?: unknown) =>
    agentApi.px(agentId, 'chat', {
      method: 'POST',
      body: { text, channel: 'web', ...(threadId ? { thread_id: threadId } : {}), ...(view ? { view } : {}) },
      timeoutMs: 130_000,
    }),
  stopReply: (agentId: string, threadId?: string) =>
    agentApi.px(agentId, 'chat/stop', { method: 'POST', body: threadId ? { thread_id: threadId } : {} }),
  saveQuietHours: (quietHours: unknown) =>
    portalRequest('/devices/this', { method: 'PUT', body: { quiet_hours: quietHours } }),
};

const BASE64_SLICE = 32_768;

/** Base64 of a file's bytes, turned into text a slice at a time to stay within argument limits. */
export async function fileToBase64(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE));
  }
  return btoa(binary);
}

type UploadArgs = { fields: Record<string, string>; files: File[]; field?: string; timeoutMs?: number };

async function upload(path: string, demoPath: string, { fields, files, field = 'files', timeoutMs = 180_000 }: UploadArgs) {
  try {
    if (isDemoMode()) return await fakeService('POST', demoPath, { ...fields, names: files.map((f) => f.name) });
    const encoded = await Promise.all(
      files.map(async (f) => ({ name: f.name, mime: f.type || null, data_b64: await fileToBase64(f) })),
    );
    const req = { path, fields: Object.entries(fields), field, files: encoded, timeout_ms: timeoutMs };
    return await invokeCommand('portal_upload', { req });
  } catch (failure) {
    return failAs(path, 'POST', failure);
  }
}

export const uploadToAssistant = (agentId: string, path: string, args: UploadArgs) =>
  upload(proxyPath(agentId, path), `/agents/${agentId}/proxy/${path}`, args);
export const uploadToPath = (path: string, args: UploadArgs) => upload(path, path, args);

function base64ToBytes(b64: string): Uint8Array<ArrayBuffer> {
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** A local object address for a portal file; the caller revokes it when its view goes away. */
export async function fetchBlob(path: string): Promise<string> {
  try {
    if (isDemoMode()) return await (await demoTransport()).picture(path);
    const { mime, data_b64 } = await invokeCommand<{ mime: string; data_b64: string }>('portal_blob', { path });
    return URL.createObjectURL(new Blob([base64ToBytes(data_b64)], { type: mime || 'application/octet-stream' }));
  } catch (failure) {
    return failAs(path, 'GET', failure);
  }
}

async function fileCommand(name: 'portal_view' | 'portal_save', path: string, fileName: string): Promise<boolean> {
  try {
    return Boolean(await invokeCommand(name, { path, name: fileName }));
  } catch (failure) {
    throw toServiceError(failure, path);
  }
}

export const viewFile = async (path: string, fileName: string) => !isDemoMode() && fileCommand('portal_view', path, fileName);
export const saveFile = (path: string, fileName: string) => fileCommand('portal_save', path, fileName);

/** The Mac feature panels reach the demo directly in demo mode, whatever the shell. */
export function invokeComputerCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (isDemoMode() ? demoInvoke(name, args) : invokeCommand(name, args)) as Promise<T>;
}

/** The change events of the Mac feature and project-computer commands follow the same door as the commands. */
export function listenBackendEvent(event: string, handler: EventHandler): Promise<() => void> {
  return isDemoMode() ? listenDemoEvent(event, handler) : listenEvent(event, handler);
}

/**
 * Project-computer commands: a refusal by the project itself keeps its own words. `path` is what
 * the request was about (the project's API path, or its service path), so a failure is worded for it.
 */
export async function invokeProjectCommand<T = unknown>(name: string, args: Record<string, unknown> = {}, path = ''): Promise<T> {
  try {
    return (await (isDemoMode() ? demoInvoke(name, args) : invokeCommand(name, args))) as T;
  } catch (failure) {
    if (failure instanceof Error) throw failure;
    if (failure && typeof failure === 'object' && 'status' in failure) {
      const f = failure as { status: number; detail?: string; data?: { from?: string }; timeout?: boolean };
      if (f.data?.from === 'box') {
        throw Object.assign(new Error(f.detail || 'The project didn’t answer.'), { status: f.status, friendly: true });
      }
      throw fromServer(f.status, f.detail ?? '', path, f.data, Boolean(f.timeout));
    }
    throw fromServer(0, String(failure), path);
  }
}
