import { emitLocal } from './localBus';
import { DEMO_SERVER, DEMO_VERSION } from './data';
import { readFlag, writeFlag } from './flags';
import { playCodingSession, type StartArgs } from './codingSession';
import { folderCommands } from './folder';
import { computerCommands } from './computerFakes';
import { recordHook } from './windowHooks';
import { markPasswordChanged, markTwoStepOn } from './accountState';
import { tutorialCommands } from './tutorials';

type Args = Record<string, unknown>;
type Command = (args: Args) => unknown;

const PREVIEW_SIGN_IN = 'This is a preview without Vorn behind it: use “Try the demo”.';
const refuseSignIn: Command = () => {
  throw PREVIEW_SIGN_IN;
};
const nothing: Command = () => null;
const later = (ms: number, run: () => void) => setTimeout(run, ms);
// The demo's terminal commands that are still running.
const demoServers = new Set<string>();

// A test or an embedding page can make any command fail with a chosen failure.
const forcedFailures = new Map<string, unknown>();
export function forceFailure(name: string, failure: unknown): void {
  forcedFailures.set(name, failure);
}
export function clearForcedFailures(): void {
  forcedFailures.clear();
}

const DEMO_FOLDER = { id: 'fld_demo', name: 'studio-site', path: '/Users/maren/Code/studio-site' };
const hexCode = () => Math.floor(Math.random() * 0xffffff).toString(16).padStart(6, '0');

const COMMANDS: Record<string, Command> = {
  app_state: () => ({
    version: DEMO_VERSION, platform: 'macos', server: DEMO_SERVER, default_server: DEMO_SERVER, custom_server: false,
    signed_in: false, demo: readFlag('vorn.demo'), use_mcp: readFlag('vorn.use-mcp'), default_agent: null, updater: false,
    schema_version: 1, preview_build: true, starter: !readFlag('vorn.starter-off'), sandbox: true,
    ollama_key: readFlag('vorn.ollama-key'), ollama_model: 'qwen3-coder:480b-cloud',
  }),
  settings_set_options: ({ starter, useMcp }) => {
    if (typeof starter === 'boolean') writeFlag('vorn.starter-off', !starter);
    if (typeof useMcp === 'boolean') writeFlag('vorn.use-mcp', useMcp);
    return null;
  },
  ollama_key_set: ({ key }) => {
    if (typeof key !== 'string' || key.trim().length < 8 || /\s/.test(key.trim())) {
      throw 'That doesn’t look like an Ollama API key';
    }
    writeFlag('vorn.ollama-key', true);
    return null;
  },
  ollama_key_clear: () => (writeFlag('vorn.ollama-key', false), null),
  set_demo: ({ on }) => (writeFlag('vorn.demo', Boolean(on)), null),
  auth_sign_out: () => (writeFlag('vorn.demo', false), null),
  auth_sign_in: refuseSignIn,
  auth_sso_start: refuseSignIn,
  auth_sso_finish: refuseSignIn,
  auth_enroll_setup: refuseSignIn,
  auth_enroll_finish: refuseSignIn,
  open_vorn_page: ({ path }) => (recordHook('__vornLastPage', path), null),
  open_link: ({ url }) => (recordHook('__vornOpenedLink', url), null),
  settings_set_server: nothing,
  notify: nothing,
  events_open: nothing,
  events_close: nothing,
  set_badge: ({ count }) => (recordHook('__vornBadge', count), null),
  folders_list: () => [DEMO_FOLDER],
  folder_pick: nothing,
  folder_forget: nothing,
  agents_detect: () => [
    { agent: 'claude', found: true, path: '/usr/local/bin/claude', version: '2.1.0', install_hint: null, missing_sign_in: null },
    { agent: 'codex', found: false, path: null, version: null, install_hint: 'Install Codex (`npm i -g @openai/codex`), run `codex` once and sign in.', missing_sign_in: null },
    { agent: 'opencode', found: true, path: '/usr/local/bin/opencode', version: '1.4.2', install_hint: null, own_provider: false },
  ],
  session_start: ({ args }) => {
    const start = (args ?? {}) as StartArgs;
    const sessionId = start.session_id || `ses_${Date.now().toString(36)}`;
    recordHook('__vornLastSession', args);
    playCodingSession(sessionId, start);
    return sessionId;
  },
  session_stop: () => true,
  page_account: () => null,
  terminal_list: () => [],
  terminal_stop: ({ termId }) => {
    const running = demoServers.delete(String(termId));
    if (running) later(30, () => emitLocal('terminal-event', { type: 'exit', term_id: termId, code: null, stopped: true }));
    return running;
  },
  feedback_snapshot: () =>
    'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  messages_open_settings: ({ what }) => (recordHook('__vornOpenedSettings', what), null),
  terminal_run: ({ command }) => {
    const termId = `term_${Date.now()}`;
    later(50, () => emitLocal('terminal-event', { type: 'output', term_id: termId, stream: 'stdout', data: `(preview) ${command}\n` }));
    // A dev server runs until it is stopped; anything else ends at once.
    if (String(command).trim() === 'npm run dev') {
      demoServers.add(termId);
      later(80, () => emitLocal('terminal-event', { type: 'output', term_id: termId, stream: 'stdout', data: '  Local: http://localhost:5173/\n' }));
    } else {
      later(120, () => emitLocal('terminal-event', { type: 'exit', term_id: termId, code: 0, stopped: false }));
    }
    return termId;
  },
  preview_start: () => ({ url: 'http://127.0.0.1:5173/', opened: false, problem: 'the demo opens nothing' }),
  preview_stop: nothing,
  account_password: ({ current }) => {
    if (current === 'wrong') throw { status: 400, detail: 'current password is wrong' };
    markPasswordChanged();
    return { ok: true };
  },
  account_2fa_enable: ({ code }) => {
    if (code === '000000') throw { status: 400, detail: "that code doesn't match - check the time on your phone and try again" };
    const codes = Array.from({ length: 10 }, () => `${hexCode()}-${hexCode()}`);
    markTwoStepOn(codes);
    return { enabled: true, recovery_codes: codes };
  },
  connect_start: ({ provider, label, contextId }) => {
    const demoLabel: Record<string, string> = { google: 'Google Workspace', microsoft: 'Outlook', slack: 'Slack' };
    later(400, () =>
      emitLocal('account-connected', { provider, label: label ?? demoLabel[String(provider)] ?? 'Account', context_id: contextId ?? null }),
    );
    return null;
  },
  // The service lives behind the shell; a plain page has none, and the demo asks its fake service
  // directly. Answered here so the sign-in screen's questions never load that service.
  portal_api: () => {
    throw 'Not in the preview: portal_api';
  },
  portal_view: () => false,
  portal_save: ({ path, name }) => (recordHook('__vornLastSave', { path, name }), true),
  update_check: () => ({ configured: false, available: false }),
  update_install: () => (recordHook('__vornUpdatedTo', DEMO_VERSION), null),
  ...computerCommands,
  ...folderCommands,
  ...tutorialCommands,
};

export async function shimInvoke(name: string, args: Args = {}): Promise<unknown> {
  if (forcedFailures.has(name)) throw forcedFailures.get(name);
  const command = COMMANDS[name] ?? (await import('./serviceCommands')).serviceCommand(name);
  if (!command) throw `Not in the preview: ${name}`;
  return command(args);
}

// Browser tests steer the demo through this window property.
(window as unknown as Record<string, unknown>).__vornDemo = { forceFailure, clearForcedFailures };
