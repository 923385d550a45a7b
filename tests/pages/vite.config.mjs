// The ordinary pages, bundled by the interface's own Vite into the folder given with --outDir.
// Plain JavaScript with createElement: no plugin is needed, and the config imports nothing.
const here = import.meta.dirname;

export default {
  root: here + "/src",
  base: "./",
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    rollupOptions: {
      input: { mui: here + "/src/mui.html", radix: here + "/src/radix.html", shapes: here + "/src/shapes.html",
               mantine: here + "/src/mantine.html", antd: here + "/src/antd.html", naive: here + "/src/naive.html" },
      // The libraries mark their modules for React's server components, which a page has none of.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
};
