// The page-frame document as a plain web server hands it out, for the interface outside the desktop
// shell (the test server and the development server). The shell serves the same document under its
// own scheme; a server stands in for that scheme's http form: the host vornpage.localhost, which
// browsers resolve to this computer.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const PAGE_FRAME_HOST = 'vornpage.localhost';

const document = readFileSync(fileURLToPath(new URL('../../config/page-frame.html', import.meta.url)), 'utf8');
// The document's own policy, from its meta element; the header adds who may embed it and the sandbox.
const policy = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(document)[1];

/** Whether a request's Host header names the page frame (any port). */
export const isPageFrameHost = (host) => (host ?? '').split(':')[0] === PAGE_FRAME_HOST;

/** The answer for the frame: only GET of "/"; the interface's origin written in where the frame checks its parent. */
export function pageFrameResponse(method, path, interfaceOrigin) {
  if (method !== 'GET') return { status: 405, headers: {}, body: '' };
  if (path !== '/') return { status: 404, headers: {}, body: '' };
  return {
    status: 200,
    headers: {
      'Content-Type': 'text/html; charset=utf-8',
      'Cache-Control': 'no-cache',
      'Referrer-Policy': 'no-referrer',
      'X-Content-Type-Options': 'nosniff',
      'Content-Security-Policy': `${policy}; frame-ancestors ${interfaceOrigin}; sandbox allow-scripts`,
    },
    body: document.replaceAll('location.origin', `'${interfaceOrigin}'`),
  };
}
