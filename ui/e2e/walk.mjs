// Runs one walk file the way CTest runs it: node e2e/walk.mjs e2e/<name>.e2e.ts [playwright options]
//
// The walk's web server takes a free port, so a walk never waits for a port an earlier one held,
// and it ends when this runner's end of its standard input closes. Playwright and every process it
// starts run in a process group of their own, which the runner ends when it is stopped (a signal,
// or CTest's time limit) and which the kernel ends should the runner itself be killed outright.
import { spawn } from 'node:child_process';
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

walk.once('exit', (code, signal) => {
  endWalk();
  process.exit(code ?? (signal ? 1 : 0));
});
