// The walks' browser: Debian's build of Chromium's headless shell, the browser Playwright itself runs
// headless walks in. Chromium proper, run headless, opens a whole browser window behind every test's
// context, with an address bar that preloaded its suggestion pages in renderers of their own: a walk
// of thirteen short cases spent about 120 CPU-seconds in it against 70 in the shell, whose pages are
// laid out and drawn by the same engine.
export const walkBrowser = '/usr/lib/chromium/chromium-headless-shell';
