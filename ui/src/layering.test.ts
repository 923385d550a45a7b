import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The bridge defines the transports and the entry point installs them: the bridge must never reach
// the demo backend, not even through another module, or the demo would ship inside real sessions.
const SRC = dirname(fileURLToPath(import.meta.url));
const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)['"](\.[^'"]+)['"]/g;

function sourceFiles(dir: string, withTests = false): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path, withTests);
    return /\.tsx?$/.test(name) && (withTests || !/\.test\.tsx?$/.test(name)) ? [path] : [];
  });
}

function resolveImport(from: string, specifier: string): string | null {
  const base = resolve(dirname(from), specifier);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, `${base}.d.ts`, join(base, 'index.ts'), join(base, 'index.tsx')];
  return candidates.find((c) => existsSync(c) && statSync(c).isFile()) ?? null;
}

export function importsOf(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  return [...text.matchAll(IMPORT)].map((m) => resolveImport(file, m[1])).filter((f): f is string => f !== null);
}

/** Every module reachable from `start`, with the chain that reached it. */
function reachable(start: string): Map<string, string[]> {
  const seen = new Map<string, string[]>([[start, [start]]]);
  const queue = [start];
  while (queue.length) {
    const file = queue.shift()!;
    for (const next of importsOf(file)) {
      if (seen.has(next)) continue;
      seen.set(next, [...seen.get(file)!, next]);
      queue.push(next);
    }
  }
  return seen;
}

const inDemo = (file: string) => relative(SRC, file).startsWith(`demo/`);
const shown = (chain: string[]) => chain.map((f) => relative(SRC, f)).join(' → ');

describe('bridge and demo layering', () => {
  it('finds imports the way the bundler does', () => {
    expect(importsOf(join(SRC, 'main.tsx')).map((f) => relative(SRC, f))).toEqual(
      expect.arrayContaining(['bridge/transport.ts', 'demo/transport.ts', 'shell/Root.tsx']),
    );
  });

  it('nothing under bridge/ reaches the demo backend', () => {
    const leaks = sourceFiles(join(SRC, 'bridge')).flatMap((file) =>
      [...reachable(file).values()].filter((chain) => inDemo(chain.at(-1)!)).map(shown),
    );
    expect(leaks).toEqual([]);
  });

  it('only the entry point picks the demo; screens and the shell never import it', () => {
    const pickers = sourceFiles(SRC)
      .filter((file) => !inDemo(file) && importsOf(file).some(inDemo))
      .map((file) => relative(SRC, file));
    expect(pickers).toEqual(['main.tsx']);
  });
});

// The interface stands in layers as src/ does, lowest first: an import names its own folder or a lower
// one. Each screen is a folder of its own at one level: a screen never imports another screen, so
// what two screens show lives in shared/ below both, and the shell, which composes the screens, stands
// above them. Tests follow the same order as the modules they test.
const LAYERS = ['bridge', 'format', 'controls', 'markdown', 'qr', 'pageframe', 'theme', 'demo', 'session', 'files',
  'share', 'approvals', 'shared', 'screens', 'signin', 'shell', 'main.tsx'];

/** The folder a file stands in ("screens/chat" for a screen), and that folder's rank. */
function layerOf(file: string): { unit: string; rank: number } {
  const parts = relative(SRC, file).split('/');
  const top = parts.length === 1 ? parts[0] : parts[0];
  const unit = top === 'screens' && parts.length > 2 ? `screens/${parts[1]}` : top;
  return { unit, rank: LAYERS.indexOf(top) };
}

/** Every import that runs against the order: upwards, or from one screen into another. */
export function importsAgainstOrder(files: string[]): string[] {
  return files.flatMap((file) => {
    const from = layerOf(file);
    return importsOf(file)
      .filter((target) => target.startsWith(SRC + '/'))
      .filter((target) => {
        const to = layerOf(target);
        if (to.unit === from.unit) return false;
        return to.rank > from.rank || (to.rank === from.rank && to.unit !== from.unit);
      })
      .map((target) => `${relative(SRC, file)} → ${relative(SRC, target)}`);
  });
}

describe('the interface stands in layers', () => {
  it('every folder of the interface has its place in the order', () => {
    const unplaced = readdirSync(SRC)
      .filter((name) => statSync(join(SRC, name)).isDirectory() || /\.tsx?$/.test(name))
      .filter((name) => !/\.test\.tsx?$/.test(name) && !/\.d\.ts$/.test(name))
      .filter((name) => !LAYERS.includes(name));
    expect(unplaced).toEqual([]);
  });

  it('no import runs upwards and no screen imports another', () => {
    expect(importsAgainstOrder(sourceFiles(SRC, true))).toEqual([]);
  });
});
