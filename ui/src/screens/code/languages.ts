// Which language a file is highlighted as, by its name.
import type { Extension } from '@codemirror/state';

export type LanguageId = 'javascript' | 'jsx' | 'typescript' | 'tsx' | 'css' | 'html' | 'json' | 'markdown' | 'python' | 'rust' | 'yaml' | 'text';

const BY_NAME: Record<string, LanguageId> = {
  '.babelrc': 'json', '.eslintrc': 'json', '.prettierrc': 'json', '.swcrc': 'json', 'composer.lock': 'json',
  '.clang-format': 'yaml', 'pnpm-lock.yaml': 'yaml', pipfile: 'python', sconstruct: 'python',
};
const BY_EXTENSION: Record<string, LanguageId> = {
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', jsx: 'jsx', ts: 'typescript', mts: 'typescript', cts: 'typescript', tsx: 'tsx',
  css: 'css', scss: 'css', less: 'css', pcss: 'css', postcss: 'css',
  html: 'html', htm: 'html', xhtml: 'html', svg: 'html', xml: 'html', vue: 'html', svelte: 'html',
  json: 'json', jsonc: 'json', json5: 'json', webmanifest: 'json', geojson: 'json', map: 'json',
  md: 'markdown', mdx: 'markdown', markdown: 'markdown', mdown: 'markdown',
  py: 'python', pyi: 'python', pyw: 'python', rs: 'rust', yml: 'yaml', yaml: 'yaml',
};

export function languageIdFor(path: string): LanguageId {
  const name = path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  if (BY_NAME[name]) return BY_NAME[name];
  const dot = name.lastIndexOf('.');
  return dot > 0 ? (BY_EXTENSION[name.slice(dot + 1)] ?? 'text') : 'text';
}

// Each language's support is built once and reused.
const built = new Map<LanguageId, Extension>();
export function languageFor(path: string): Extension {
  const id = languageIdFor(path);
  if (!built.has(id)) built.set(id, []);
  return built.get(id)!;
}
