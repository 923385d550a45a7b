// What the bridge talks through. The desktop shell's channel and the demo backend each provide a
// transport; the entry point installs them, so the bridge itself never knows what the demo is.

export type EventHandler = (payload: unknown) => void;
export type CommandArgs = Record<string, unknown>;
export type AgentEvent = Record<string, unknown> & { kind?: string };

/** Commands by name and named events. A failure (a sentence or an ApiError record) is thrown untouched. */
export interface Transport {
  invoke(name: string, args: CommandArgs): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<() => void>;
}

/** Everything behind both doors, imitated in the page: commands, the service and its live stream. */
export interface DemoTransport extends Transport {
  /** A portal request by method and path; fails with the service's error shape. */
  service(method: string, path: string, body: unknown): Promise<unknown>;
  /** An object or data address standing for a portal file. */
  picture(path: string): Promise<string>;
  subscribeLive(listener: (event: AgentEvent) => void): () => void;
  /** A fresh demo: every route family's state rebuilt. */
  reset(): void;
}

export type Transports = {
  /** Asked on every call: the shell may inject its channel after the first module ran. */
  native: () => Transport | null;
  /** Loaded on first use, so a real session never evaluates the demo. */
  demo: () => Promise<DemoTransport>;
};

let installed: Transports | null = null;
let demoLoading: Promise<DemoTransport> | null = null;

export function installTransports(transports: Transports): void {
  installed = transports;
  demoLoading = null;
}

function transports(): Transports {
  if (!installed) throw new Error('The interface started without a transport.');
  return installed;
}

export const nativeTransport = (): Transport | null => transports().native();

export function demoTransport(): Promise<DemoTransport> {
  demoLoading ??= transports().demo();
  return demoLoading;
}
