import { describe, expect, it } from 'vitest';
import { languageIdFor } from './languages';

describe('language by file name', () => {
  it.each([
    ['.babelrc', 'json'], ['deep/composer.lock', 'json'], ['pnpm-lock.yaml', 'yaml'], ['Pipfile', 'python'], ['SConstruct', 'python'],
    ['a.cjs', 'javascript'], ['a.jsx', 'jsx'], ['a.mts', 'typescript'], ['App.TSX', 'tsx'], ['s.pcss', 'css'], ['v.svelte', 'html'],
    ['site.webmanifest', 'json'], ['notes.mdown', 'markdown'], ['m.pyi', 'python'], ['lib.rs', 'rust'], ['c.yml', 'yaml'],
    ['Makefile', 'text'], ['a.txt', 'text'],
  ])('%s is %s', (path, id) => expect(languageIdFor(path)).toBe(id));
});
