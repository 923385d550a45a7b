// Runs one walk file the way CTest runs it: node e2e/walk.mjs e2e/<name>.e2e.ts [playwright options]
//
// The walk's web server takes a free port, so a walk never waits for a port an earlier one held,
// and it ends when this runner's end of its standard input closes. Playwright and every process it
// starts run in a process group of their own, which the runner ends when it is stopped (a signal,
// or CTest's time limit) and which the kernel ends should the runner itself be killed outright.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { constants } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const playwrightCli = createRequire(import.meta.url).resolve('@playwright/test/cli');

function startServer() {
  const server = spawn(process.execPath, [path.join(ui, 'e2e', 'server.mjs')], {
    cwd: ui,
    env: { ...process.env, VORN_UI_PORT: '0' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: server.stdout }).once('line', (line) => resolve({ server, port: JSON.parse(line).port }));
    server.once('exit', (code) => reject(new Error(`the walk's web server ended before it listened (${code})`)));
  });
}

const { server, port } = await startServer();
// setpriv: the kernel kills Playwright when this runner dies, whatever killed it.
const walk = spawn('setpriv', ['--pdeathsig', 'KILL', '--', process.execPath, playwrightCli, 'test', ...process.argv.slice(2)], {
  cwd: ui,
  env: { ...process.env, VORN_UI_PORT: String(port), VORN_WALK_SERVER: 'running' },
  stdio: 'inherit',
  detached: true,
});

function endWalk() {
  try {
    process.kill(-walk.pid, 'SIGKILL');
  } catch {
    // already gone
  }
  server.stdin.end();
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    endWalk();
    process.exit(128 + constants.signals[signal]);
  });
}

// A failed case's page as Playwright saw it, printed with the failure: a retry writes over the
// results folder, and CI keeps only what the run printed.
function printErrorContexts() {
  const results = path.resolve(ui, process.env.VORN_E2E_OUT ?? 'test-results');
  let files = [];
  try {
    files = readdirSync(results, { recursive: true }).filter((name) => String(name).endsWith('error-context.md'));
  } catch {
    return;
  }
  for (const name of files) {
    const text = readFileSync(path.join(results, String(name)), 'utf8');
    const limit = 12_000;
    console.log(`\n--- ${name}\n${text.length > limit ? `${text.slice(0, limit)}\n[… ${text.length - limit} more characters]` : text}`);
  }
}

walk.once('exit', (code, signal) => {
  endWalk();
  if (code) printErrorContexts();
  process.exit(code ?? (signal ? 1 : 0));
});
