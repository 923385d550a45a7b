// The project computer's path rule and route list, as the native side applies them before a call
// leaves the application: the demo refuses what would be refused for real.

const SAFE_ID = /^[A-Za-z0-9._-]{1,80}$/;
const ROUTES: Array<[string, string[]]> = [
  ['GET', ['api', 'session']],
  ['POST', ['api', 'session']],
  ['GET', ['api', 'fs', 'list']],
  ['GET', ['api', 'fs', 'read', '+']],
  ['GET', ['api', 'session', '{id}', 'message']],
  ['POST', ['api', 'session', '{id}', 'prompt']],
  ['POST', ['api', 'session', '{id}', 'interrupt']],
  ['POST', ['api', 'session', '{id}', 'agent']],
  ['POST', ['api', 'experimental', 'fs', 'write']],
  ['POST', ['api', 'session', '{id}', 'revert', 'commit']],
  ['POST', ['api', 'session', '{id}', 'revert', 'stage']],
  ['POST', ['api', 'session', '{id}', 'permission', '{id}', 'reply']],
];

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** The decoded segments of an allowed path, or null when the application would refuse it. */
export function checkProjectPath(method: string, path: string): { segments: string[]; query: URLSearchParams } | null {
  const bytes = new TextEncoder().encode(path).length;
  if (bytes < 5 || bytes > 4000 || !path.startsWith('/api/') || path.includes('//') || path.includes('\\') || path.includes('#')) return null;
  if ([...path].some((c) => c.codePointAt(0)! < 33 || (c.codePointAt(0)! >= 127 && c.codePointAt(0)! <= 159))) return null;
  const cut = path.indexOf('?');
  const [part, queryText] = cut < 0 ? [path, ''] : [path.slice(0, cut), path.slice(cut + 1)];
  const segments: string[] = [];
  for (const raw of part.slice(1).split('/')) {
    const s = decode(raw);
    if (s === null || s === '' || s === '.' || s === '..' || /%[0-9a-fA-F]{2}/.test(s) || s.includes('/') || s.includes('\\') || CONTROL.test(s)) return null;
    segments.push(s);
  }
  const query = decode(queryText);
  if (query === null || query.split(/[/\\=&]/).includes('..') || CONTROL.test(query)) return null;
  const allowed = ROUTES.some(([m, shape]) => {
    if (m !== method.toUpperCase()) return false;
    if (shape.at(-1) === '+') return segments.length >= shape.length && shape.slice(0, -1).every((w, i) => w === segments[i]);
    return segments.length === shape.length && shape.every((w, i) => (w === '{id}' ? SAFE_ID.test(segments[i]) : w === segments[i]));
  });
  return allowed ? { segments, query: new URLSearchParams(queryText) } : null;
}
