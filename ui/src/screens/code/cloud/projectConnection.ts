// Everything the session view asks of a project's computer, through the project commands. Paths
// and queries are built with the one encoder, so what works in the demo works for real.
import { invokeProjectCommand, listenBackendEvent } from '../../../bridge/portal';
import { segment, withQuery } from '../../../bridge/pathEncoding';
import type { Raw } from './projectEvents';
import type { PtyEvent } from './projectTerminal';

type Method = 'GET' | 'POST';
type CallOptions = { body?: unknown; rawB64?: string; timeoutMs?: number; asText?: boolean };

export const sessionPath = (sid: string, tail = '') => `/api/session/${segment(sid)}${tail ? `/${tail}` : ''}`;
export const listPath = (path: string) => withQuery('/api/fs/list', { path });
export const readPath = (path: string) => `/api/fs/read/${path.split('/').map(segment).join('/')}`;
export const writePath = (name: string) => withQuery('/api/experimental/fs/write', { path: name });

export function projectConnection(pid: string) {
  const servicePath = `/code/${segment(pid)}`;
  const run = <T>(name: string, args: Record<string, unknown>, path = servicePath) => invokeProjectCommand<T>(name, { pid, ...args }, path);

  const call = <T = unknown>(method: Method, path: string, { body, rawB64, timeoutMs = 60_000, asText = false }: CallOptions = {}) =>
    run<T>('box_call', { req: { method, path, body: body ?? null, raw_b64: rawB64 ?? null, as_text: asText }, timeoutMs }, path);

  return {
    connect: () => run<{ preview_url: string }>('box_connect', {}),
    call,
    read: (path: string) => call<string>('GET', readPath(path), { asText: true }),
    /** Listens to this project's events and stream states, then opens the stream; the call undoes it all. */
    async subscribe(onEvent: (event: Raw) => void, onState: (state: string) => void): Promise<() => void> {
      const stops = await Promise.all([
        listenBackendEvent('box-event', (p) => {
          const payload = p as { pid?: string; event?: Raw };
          if (payload?.pid === pid && payload.event) onEvent(payload.event);
        }),
        listenBackendEvent('box-stream', (p) => {
          const payload = p as { pid?: string; state?: string };
          if (payload?.pid === pid && payload.state) onState(payload.state);
        }),
      ]);
      const unlisten = () => stops.forEach((stop) => stop());
      try {
        await run('box_events_open', {});
      } catch (failure) {
        unlisten();
        throw failure;
      }
      return () => {
        unlisten();
        void run('box_events_close', {}).catch(() => undefined);
      };
    },
    openTerminal: () => run<string>('box_pty_open', {}),
    terminalInput: (termId: string, data: string) => invokeProjectCommand('box_pty_input', { termId, data }, servicePath),
    listenTerminal: (handler: (event: PtyEvent) => void) => listenBackendEvent('box-pty', (p) => handler(p as PtyEvent)),
    openPreview: () => run('box_preview_open', {}),
    leave: () => run('box_leave', {}).catch(() => undefined),
  };
}

export type ProjectConnection = ReturnType<typeof projectConnection>;
