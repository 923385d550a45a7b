import type { ApiError, NativeResult, VornNative } from '../src/bridge/native';

/**
 * Answers per command; a list is used in turn, its last entry repeating. Unlisted commands answer null.
 * A portal request can be answered per method and path (without its query): "portal_api GET /me".
 */
export type MockAnswers = Record<string, NativeResult | NativeResult[]>;

export type MockControl = {
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  emit: (event: string, payload: unknown) => void;
  answer: (name: string, result: NativeResult | NativeResult[]) => void;
};

/**
 * Runs in the page before any of its scripts (via addInitScript): the desktop shell's bridge object.
 * The shell outlives its page: a page loaded again (as a change of account does) finds the answers
 * as the test left them and the calls made before it.
 */
export function installMockBridge(initial: MockAnswers): void {
  const KEPT = '__vorn_mock_shell';
  let kept: { answers: MockAnswers; calls: MockControl['calls'] } | null = null;
  try {
    kept = JSON.parse(sessionStorage.getItem(KEPT) ?? 'null');
  } catch {
    kept = null;
  }
  const answers: MockAnswers = kept?.answers ?? { ...initial };
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: MockControl['calls'] = kept?.calls ?? [];
  const keep = () => {
    try {
      sessionStorage.setItem(KEPT, JSON.stringify({ answers, calls }));
    } catch {
      // Too large to keep (uploads): a page loaded again starts from what was kept before.
    }
  };
  window.addEventListener('pagehide', keep);
  const native: VornNative = {
    async invoke(name, args) {
      calls.push({ name, args: args as Record<string, unknown> });
      const req = name === 'portal_api' ? (args as { req?: { method?: string; path?: string } }).req : undefined;
      const routed = req ? answers[`portal_api ${req.method} ${String(req.path).split('?')[0]}`] : undefined;
      const answer = routed ?? answers[name];
      if (Array.isArray(answer)) return answer.length > 1 ? answer.shift()! : answer[0];
      return answer ?? { ok: true, value: null };
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  window.__VORN_NATIVE__ = native;
  const control: MockControl = {
    calls,
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h(payload)),
    answer: (name, result) => (answers[name] = result),
  };
  (window as unknown as { __mock: MockControl }).__mock = control;
}

export const ok = (value: unknown): NativeResult => ({ ok: true, value });
export const fail = (error: string | ApiError): NativeResult => ({ ok: false, error });

// What a file read gives, as fs_read answers it.
export const fileRead = (path: string, text: string, over: Record<string, unknown> = {}) =>
  ok({ path, size: text.length, binary: false, truncated: false, text, hash: `h-${path}-${text.length}`, ...over });

export const appState = (overrides: Record<string, unknown> = {}) =>
  ok({
    version: '0.2.34', platform: 'linux', server: 'https://vorn.molvari.tech', default_server: 'https://vorn.molvari.tech',
    custom_server: false, signed_in: false, demo: false, updater: false, starter: true, use_mcp: false, sandbox: true,
    ollama_key: false, ollama_model: null, schema_version: 1, ...overrides,
  });

/** A signed-in shell whose service knows one person with one assistant, ag_1 "Pilot". */
export const signedInShell = (): MockAnswers => ({
  app_state: appState({ signed_in: true }),
  'portal_api GET /me': ok({
    user: { id: 'u1', email: 'ada@example.org', name: 'Ada Lind', permissions: [] }, tenant: { name: 'Lind Works' },
    agents: [{ id: 'ag_1', name: 'Pilot', online: true, avatar: { style: 'initials', color: 'ocean', shape: 'circle', v: 1 } }],
  }),
});

// The panels for this computer, shaped as the native commands write them on Linux (members in their order).
// Messages needs a Mac, so its status is always the unsupported one here.

export const linuxBrowserStatus = (over: Record<string, unknown> = {}) => ({
  supported: true, chrome: { name: 'Chromium', version: '146.0.7680.80' }, others: [] as string[], connected: false, assistant_here: false,
  in_use: false, session: null, problem: null, on: false, assistant: null, vorn: null, notice: null, ...over,
});

export const linuxFilesStatus = (over: Record<string, unknown> = {}) => ({
  supported: true, on: false, assistant: null, folders: [] as unknown[], suggested: ['Documents', 'Desktop', 'Downloads'], connected: false,
  assistant_here: false, problem: null, vorn: null, notice: null, record: [] as unknown[], ...over,
});

export const linuxMessagesStatus = () => ({
  supported: false, on: false, assistant: null, can_read: null, problem: null, last_sync: null, passed_on: 0, sent: 0,
});
