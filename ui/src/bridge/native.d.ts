// The contract between the interface and the desktop shell. The shell injects `window.__VORN_NATIVE__`
// into the top frame of the window `main`; the native side is built against exactly these shapes.

/** The failure record of the portal, account and project-computer commands. */
export interface ApiError {
  /** HTTP-like status; 0 when the service could not be reached. */
  status: number;
  /** The sentence for the person. */
  detail: string;
  data?: unknown;
  /** Present and true only when the time limit passed. */
  timeout?: boolean;
}

/** Every command call resolves with one of these; failures never reject the promise. */
export type NativeResult =
  | { ok: true; value: unknown }
  | { ok: false; error: string | ApiError };

export interface VornNative {
  /** Calls a command by name with one JSON argument object. */
  invoke(name: string, args: object): Promise<NativeResult>;
  /** Listens to a named event; returns the function that stops listening. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** How long a focused field's caret blinks after the last key, click or focus, as the desktop's own fields do; 0: for ever. */
  caretBlinkTimeoutMs?: number;
}

declare global {
  interface Window {
    __VORN_NATIVE__?: VornNative;
  }
}
