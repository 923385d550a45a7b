// The coding engines a folder can be worked on with, and whether each is ready on this computer.

export type EngineId = 'vorn' | 'claude' | 'codex' | 'ollama';
export type Engine = { id: EngineId; name: string; ready: string; agent: 'claude' | 'codex' | 'opencode' };
export type AgentRow = {
  agent: string; found: boolean; path?: string | null; version?: string | null; install_hint?: string | null;
  /** Claude Code and Codex: what keeps a turn from starting for want of a sign-in, null when signed in. */
  missing_sign_in?: string | null; own_provider?: boolean;
};
/** What besides the programs decides whether a turn can start. `demoOnThisComputer`: the demo in the
 * desktop window, where turns run for real but no Vorn account stands behind them. */
export type ReadinessFacts = { ollamaKey: boolean; signedIn: boolean; demoOnThisComputer: boolean };
export type Readiness = { ready: boolean; reason?: string; needsKey?: boolean };

export const ENGINES: Engine[] = [
  { id: 'vorn', name: 'Vorn', ready: 'Vorn’s own model. Nothing to set up.', agent: 'opencode' },
  { id: 'claude', name: 'Claude Code', ready: 'Your Claude Code and its account.', agent: 'claude' },
  { id: 'codex', name: 'Codex', ready: 'Your Codex and its account.', agent: 'codex' },
  { id: 'ollama', name: 'Ollama (your key)', ready: 'Ollama Cloud models with your own key.', agent: 'opencode' },
];

export const DEFAULT_OLLAMA_MODEL = 'qwen3-coder:480b-cloud';
export const OLLAMA_SUGGESTIONS = [DEFAULT_OLLAMA_MODEL, 'gpt-oss:120b-cloud', 'deepseek-v3.1:671b-cloud', 'glm-4.6:cloud'];
export const ENGINE_KEY = 'vorn.code.engine';

export const engineOf = (id: string | null | undefined) => ENGINES.find((e) => e.id === id);
export const engineName = (id: string) => engineOf(id)?.name ?? id;

const INSTALL_HINTS: Record<EngineId, string> = {
  claude: 'Install Claude Code from claude.com/product/claude-code and sign in once in a terminal.',
  codex: 'Install Codex (npm i -g @openai/codex) and sign in once.',
  vorn: 'Vorn’s model runs on OpenCode: install it from opencode.ai (npm i -g opencode-ai). Your Vorn sign-in is all it needs besides.',
  ollama: 'Ollama models run on OpenCode: install it from opencode.ai (npm i -g opencode-ai), then add your Ollama key in Settings → Code.',
};

/** Ready only when a turn can start; otherwise what is missing and how to set it up. */
export function readiness(engine: Engine, rows: AgentRow[], facts: ReadinessFacts): Readiness {
  const row = rows.find((r) => r.agent === engine.agent);
  // OpenCode's own hint sets up a provider of its own, which neither engine on it uses.
  const ownHint = engine.agent === 'opencode' ? null : row?.install_hint;
  if (!row || !row.found) return { ready: false, reason: ownHint || INSTALL_HINTS[engine.id] };
  if (row.missing_sign_in) return { ready: false, reason: row.missing_sign_in };
  if (engine.id === 'vorn' && facts.demoOnThisComputer) {
    return { ready: false, reason: 'The demo has no Vorn account behind it: sign in to Vorn to use Vorn’s model here.' };
  }
  if (engine.id === 'vorn' && !facts.signedIn) return { ready: false, reason: 'Sign in to Vorn to use Vorn’s model.' };
  if (engine.id === 'ollama' && !facts.ollamaKey) return { ready: false, reason: 'Add your Ollama key in Settings → Code.', needsKey: true };
  return { ready: true };
}

/** The engine to show: the current one while ready, else the remembered one, else the first ready one, else Vorn. */
export function chooseEngine(current: EngineId | null, remembered: string | null, ready: (e: Engine) => boolean): EngineId {
  const usable = (id: string | null) => {
    const e = engineOf(id);
    return e && ready(e) ? e.id : null;
  };
  return usable(current) ?? usable(remembered) ?? ENGINES.find(ready)?.id ?? 'vorn';
}

export function isOllamaModel(name: string): boolean {
  return /^[A-Za-z0-9][A-Za-z0-9._:/-]{0,99}$/.test(name) && !name.includes('..');
}
