// The ordinary pages, bundled by the interface's own Vite into the folder given with --outDir.
// Plain JavaScript with createElement and Vue's h; the one Svelte page's components (and bits-ui's,
// shipped as Svelte source) are compiled by Svelte's own compiler, with no plugin package.
import { compile, compileModule } from "svelte/compiler";

const here = import.meta.dirname;
const pages = ["mui", "radix", "shapes", "mantine", "antd", "naive", "bitsui"];

const svelte = {
  name: "svelte-compile",
  transform(code, id) {
    const file = id.split("?")[0];
    if (file.endsWith(".svelte")) return compile(code, { filename: file, generate: "client", css: "injected" }).js;
    if (/\.svelte\.(js|ts)$/.test(file)) return compileModule(code, { filename: file, generate: "client" }).js;
    return null;
  },
};

export default {
  root: here + "/src",
  base: "./",
  logLevel: "warn",
  plugins: [svelte],
  build: {
    emptyOutDir: true,
    rollupOptions: {
      input: Object.fromEntries(pages.map((page) => [page, `${here}/src/${page}.html`])),
      // The libraries mark their modules for React's server components, which a page has none of.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
};
