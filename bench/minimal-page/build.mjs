// Builds the minimal page with the interface's own Vite and React (from ui/node_modules), so both
// pages of the browser benchmark come from the same tools and versions.
//   node bench/minimal-page/build.mjs <out folder>
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..', '..', 'ui');
const require = createRequire(join(ui, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const react = (await import(pathToFileURL(require.resolve('@vitejs/plugin-react')).href)).default;
const fromUi = (name) => dirname(require.resolve(`${name}/package.json`));

await build({
  root: here,
  configFile: false,
  logLevel: 'warn',
  plugins: [react()],
  resolve: { alias: { react: fromUi('react'), 'react-dom': fromUi('react-dom') } },
  build: { outDir: resolve(process.argv[2]), emptyOutDir: true, target: 'es2022', modulePreload: { polyfill: false } },
});
