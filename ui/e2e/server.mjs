// A small static server for the browser tests: it serves the built interface with the release
// content policy, read from the same file the native build embeds.
//
// VORN_UI_PORT names its port. 0 is how a walk starts it (e2e/walk.mjs): it takes a free port, its
// first line on standard output is {"port": N}, and it ends when its standard input closes, so it
// never outlives the walk, however the walk ended.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isPageFrameHost, pageFrameResponse, PAGE_FRAME_HOST } from '../serve/pageFrameHost.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const root = resolve(process.env.VORN_UI_DIST ?? join(here, '..', 'dist'));
const policyFile = join(here, '..', '..', 'config', 'main-window-csp.txt');
const policyText = await readFile(policyFile, 'utf8');
const startedByWalk = process.env.VORN_UI_PORT === '0';
// Known once the server listens.
let origin = '';
let policy = '';

if (startedByWalk) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff', '.json': 'application/json',
};

async function fileFor(urlPath) {
  const candidate = normalize(join(root, decodeURIComponent(urlPath)));
  if (!candidate.startsWith(root)) return null;
  try {
    return (await stat(candidate)).isFile() ? candidate : join(root, 'index.html');
  } catch {
    return extname(candidate) ? null : join(root, 'index.html');
  }
}

const server = createServer(async (req, res) => {
  if (isPageFrameHost(req.headers.host)) {
    const frame = pageFrameResponse(req.method, new URL(req.url ?? '/', origin).pathname, origin);
    res.writeHead(frame.status, frame.headers).end(frame.body);
    return;
  }
  const file = await fileFor(new URL(req.url ?? '/', origin).pathname);
  if (!file) {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    return;
  }
  res.writeHead(200, {
    'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
    'Content-Security-Policy': policy,
    'Cache-Control': 'no-store',
  });
  res.end(await readFile(file));
});
server.listen(Number(process.env.VORN_UI_PORT ?? 4417), '127.0.0.1', () => {
  const { port } = server.address();
  origin = `http://127.0.0.1:${port}`;
  // The app's own origin is vorn-app://localhost; here the test server stands in for it. The policy
  // relies on 'self', so this substitution only matters if the file ever names the origin explicitly.
  // Likewise this server answers for the page frame's http form, on its own port.
  policy = policyText
    .replaceAll('vorn-app://localhost', origin)
    .replaceAll(`http://${PAGE_FRAME_HOST}`, `http://${PAGE_FRAME_HOST}:${port}`);
  console.log(startedByWalk ? JSON.stringify({ port }) : `interface test server on ${origin}, serving ${root}`);
});
