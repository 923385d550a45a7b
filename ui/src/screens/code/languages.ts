// Which language a file is highlighted as, by its name.
import { css } from '@codemirror/lang-css';
import { html } from '@codemirror/lang-html';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { markdown } from '@codemirror/lang-markdown';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { yaml } from '@codemirror/lang-yaml';
import type { LanguageSupport } from '@codemirror/language';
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

const FENCED: Record<string, LanguageId> = {
  js: 'javascript', javascript: 'javascript', mjs: 'javascript', cjs: 'javascript', node: 'javascript', jsx: 'jsx',
  ts: 'typescript', typescript: 'typescript', tsx: 'tsx', css: 'css', scss: 'css', html: 'html', xml: 'html', svg: 'html',
  json: 'json', jsonc: 'json', py: 'python', python: 'python', rs: 'rust', rust: 'rust', yml: 'yaml', yaml: 'yaml',
};

function build(id: LanguageId): Extension {
  switch (id) {
    case 'javascript':
      return javascript();
    case 'jsx':
      return javascript({ jsx: true });
    case 'typescript':
      return javascript({ typescript: true });
    case 'tsx':
      return javascript({ typescript: true, jsx: true });
    case 'css':
      return css();
    case 'html':
      return html();
    case 'json':
      return json();
    case 'python':
      return python();
    case 'rust':
      return rust();
    case 'yaml':
      return yaml();
    case 'markdown':
      return markdown({
        codeLanguages: (info) => {
          const fenced = FENCED[info.trim().toLowerCase()];
          return fenced ? (languageSupport(fenced) as LanguageSupport).language : null;
        },
      });
    default:
      return [];
  }
}

// Each language's support is built once and reused.
const built = new Map<LanguageId, Extension>();
function languageSupport(id: LanguageId): Extension {
  if (!built.has(id)) built.set(id, build(id));
  return built.get(id)!;
}

export const languageFor = (path: string): Extension => languageSupport(languageIdFor(path));
