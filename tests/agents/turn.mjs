// Runs one real agent turn against the scripted model server, with the command line and
// environment the application gives that agent, inside a run folder of the caller's:
//   <run>/project  the turn's folder      <run>/home  the agent's private home (and CODEX_HOME)
// The agents are told to stay offline: no update checks, telemetry, plugin or model-list
// downloads, and npm pointed at a closed local port in case anything tries anyway.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = (name) => path.join(here, 'node_modules', '.bin', name);
const serverScript = path.join(here, '..', 'modelserver', 'server.mjs');

// Starts the model server with a script; resolves to {port, stop}.
export function startModelServer(script, logPath) {
  const scriptPath = logPath.replace(/\.jsonl$/, '') + '.script.json';
  fs.writeFileSync(scriptPath, JSON.stringify(script));
  const child = spawn(process.execPath, [serverScript, scriptPath, logPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve({ port: JSON.parse(line).port, stop: () => child.stdin.end() }));
    child.once('exit', (code) => reject(new Error(`model server ended early (${code})`)));
  });
}

const offline = {
  DISABLE_AUTOUPDATER: '1',
  DISABLE_TELEMETRY: '1',
  DISABLE_ERROR_REPORTING: '1',
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
  OPENCODE_DISABLE_AUTOUPDATE: '1',
  OPENCODE_DISABLE_MODELS_FETCH: '1',
  OPENCODE_DISABLE_DEFAULT_PLUGINS: '1',
  OPENCODE_DISABLE_LSP_DOWNLOAD: '1',
  OPENCODE_DISABLE_CLAUDE_CODE: '1',
  OPENCODE_DISABLE_EXTERNAL_SKILLS: '1',
  npm_config_registry: 'http://127.0.0.1:9/',
  npm_config_offline: 'true',
};

// The argument list, environment and standard input of a build turn, as the application
// builds them; only the model provider settings are the tests' own. (OpenCode 1.19 has no
// --standalone option, so its line goes without it.)
function agentCommand(agent, prompt, run, port, permission) {
  const home = path.join(run, 'home');
  if (agent === 'claude') {
    return {
      program: bin('claude'),
      args: ['-p', '--output-format', 'stream-json', '--verbose', '--include-partial-messages', '--setting-sources',
        'user', '--permission-mode', 'acceptEdits', '--allowedTools', 'Read,Glob,Grep,LS,TodoWrite,Bash',
        '--strict-mcp-config'],
      env: { ANTHROPIC_BASE_URL: `http://127.0.0.1:${port}`, ANTHROPIC_API_KEY: 'test-key', CLAUDE_CONFIG_DIR: path.join(home, '.claude') },
      stdin: prompt,
    };
  }
  if (agent === 'codex') {
    fs.writeFileSync(path.join(home, 'config.toml'), [
      'model = "gpt-5.5-codex"',
      'model_provider = "scripted"',
      'check_for_update_on_startup = false',
      '[analytics]', 'enabled = false',
      '[model_providers.scripted]', 'name = "Scripted"', `base_url = "http://127.0.0.1:${port}/v1"`,
      'wire_api = "responses"', 'env_key = "SCRIPTED_API_KEY"', 'request_max_retries = 0', 'stream_max_retries = 0', '',
    ].join('\n'));
    return {
      program: bin('codex'),
      args: ['exec', '--json', '--skip-git-repo-check', '--sandbox', 'workspace-write', '-c', 'approval_policy="never"',
        '-c', 'sandbox_workspace_write.network_access=true', '-'],
      env: { CODEX_HOME: home, SCRIPTED_API_KEY: 'test-key' },
      stdin: prompt,
    };
  }
  const config = {
    $schema: 'https://opencode.ai/config.json',
    permission: { bash: { '*': 'allow' }, edit: 'allow', external_directory: 'deny', webfetch: 'ask', ...permission },
    provider: {
      scripted: {
        name: 'Scripted', npm: '@ai-sdk/openai-compatible',
        options: { apiKey: 'test-key', baseURL: `http://127.0.0.1:${port}/v1` },
        models: { 'test-model': { name: 'Test model', limit: { context: 200000, output: 16000 } } },
      },
    },
    model: 'scripted/test-model',
  };
  return {
    program: bin('opencode'),
    args: ['run', '--format', 'json', '--agent', 'build', '--model', 'scripted/test-model', '--', prompt],
    env: { OPENCODE_DISABLE_PROJECT_CONFIG: '1', OPENCODE_CONFIG_CONTENT: JSON.stringify(config) },
    stdin: null,
  };
}

// Runs the turn; each line of the agent's standard output goes to onLine. Resolves to the exit
// status (null when a signal ended it) once the agent and the server have stopped.
// The limit only catches a hang: OpenCode alone spends 15-20 s starting up, and with eight turns
// on two busy cores a turn has taken 100 s, all of it working.
export async function runTurn({ agent, prompt, script, permission, run, onLine, timeoutMs = 600000 }) {
  const home = path.join(run, 'home');
  const project = path.join(run, 'project');
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(project, { recursive: true });
  const server = await startModelServer(script, path.join(run, 'model-requests.jsonl'));
  const command = agentCommand(agent, prompt, run, server.port, permission);
  const env = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', TERM: 'dumb', SHELL: '/bin/bash', USER: 'test',
    HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'), XDG_STATE_HOME: path.join(home, '.local', 'state'),
    ...offline, ...command.env,
  };
  const child = spawn(command.program, command.args, { cwd: project, env, stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = fs.createWriteStream(path.join(run, 'agent-stderr.txt'));
  child.stderr.pipe(stderr);
  if (command.stdin !== null) child.stdin.end(command.stdin);
  else child.stdin.end();
  const lines = readline.createInterface({ input: child.stdout, crlfDelay: Infinity });
  lines.on('line', onLine);
  // Said in the agent's own error file, which the tests show when a turn fails.
  const timer = setTimeout(() => {
    if (!stderr.writableEnded) stderr.write(`\n[turn.mjs] the agent was stopped after ${timeoutMs / 1000} s without ending its turn\n`);
    child.kill('SIGKILL');
  }, timeoutMs);
  const [code] = await Promise.all([
    new Promise((resolve) => child.once('close', (status) => resolve(status))),
    new Promise((resolve) => lines.once('close', resolve)),
  ]);
  clearTimeout(timer);
  server.stop();
  return code;
}

// Command line: node turn.mjs <agent> <scenario.json> <run folder>
// A scenario is {"prompt", "script"}, and for OpenCode optionally "permission" (rules laid over
// the build turn's); "@PROJECT@" in it stands for the turn's folder. Prints the
// agent's standard output and exits with its status.
export function loadScenario(file, run) {
  return JSON.parse(fs.readFileSync(file, 'utf8').replaceAll('@PROJECT@', path.join(run, 'project')));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [agent, scenarioPath, run] = process.argv.slice(2);
  const { prompt, script, permission } = loadScenario(scenarioPath, run);
  const code = await runTurn({ agent, prompt, script, permission, run, onLine: (line) => process.stdout.write(line + '\n') });
  process.exit(code ?? 1);
}
