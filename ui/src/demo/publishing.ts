// Publishing a folder's built site in the demo: the same site search, name rule, walk and
// sentences as the native commands, with the apps kept by the fake service's app hosting.
import { demoState } from './demoState';
import { demoFilePaths } from './folder';
import { addApp, hostedAppsOf } from './routes/hostedApps';
import { nowSeconds } from './routes/kit';

type Args = Record<string, unknown>;
const DEMO_FOLDER_ID = 'fld_demo';
const BUILD_FOLDERS = ['out', 'dist', 'build', 'public', '_site'];
const NAME_RULE = /^[a-z0-9](?:[a-z0-9]|-(?!-)){0,39}$/;
const SAFE_ID = /^[A-Za-z0-9._-]{1,80}$/;
const OFF = "Publishing isn't switched on for this Vorn yet: its app hosting still has to be set up.";

const isFile = (path: string) => demoFilePaths().includes(path);
const isFolder = (path: string) => path === '' || demoFilePaths().some((p) => p.startsWith(`${path}/`));

/** True for a name or path that never leaves the computer. */
export function isUnpublishable(path: string): boolean {
  if (path.startsWith('/') || path === '.' || path.startsWith('./')) return true;
  const names = path.split('/').filter((n) => n !== '' && n !== '.');
  if (names.some((n) => n === '..' || (n.startsWith('.') && n !== '.well-known') || n === 'node_modules' || n === '__pycache__')) return true;
  return /\.(pem|key|p12|pfx|p8)$/.test(path.toLowerCase());
}

function builtSite(subPath: string | null): string {
  const named = (subPath ?? '').trim();
  if (named !== '' && named !== '.') {
    if (named.startsWith('/') || named.startsWith('\\') || named.includes('\0') || named.split('/').includes('..')) throw 'path must be inside the folder';
    const path = named.replace(/\/+$/, '');
    if (isFolder(path)) return path;
    throw isFile(path) ? 'choose a folder to publish' : 'no such file';
  }
  const found = BUILD_FOLDERS.find((f) => isFile(`${f}/index.html`));
  if (found) return found;
  if (isFile('package.json')) throw 'This project hasn\'t been built yet. Ask the agent to build it, then try again.';
  if (isFile('index.html')) return '';
  throw 'No built site found: build it first (an index.html in dist/, build/, out/ or public/), or choose the folder to publish.';
}

/** The site's files relative to it, and how many entries were left out (a left-out folder counts once). */
function walk(site: string): { files: string[]; skipped: number } {
  const prefix = site ? `${site}/` : '';
  const files: string[] = [];
  const leftOut = new Set<string>();
  for (const path of demoFilePaths().filter((p) => p.startsWith(prefix)).sort()) {
    const rel = path.slice(prefix.length);
    const parts = rel.split('/');
    const cut = parts.findIndex((_, i) => isUnpublishable(parts[i]));
    if (cut >= 0) leftOut.add(parts.slice(0, cut + 1).join('/'));
    else if (isUnpublishable(rel)) leftOut.add(rel);
    else files.push(rel);
  }
  return { files, skipped: leftOut.size };
}

function publish({ args }: Args) {
  const a = (args ?? {}) as { folder_id?: unknown; path?: unknown; app?: unknown; visibility?: unknown };
  if (a.folder_id !== DEMO_FOLDER_ID) throw "that folder isn't in your list";
  const site = builtSite(typeof a.path === 'string' ? a.path : null);
  const name = String(a.app ?? '');
  if (!NAME_RULE.test(name) || name.endsWith('-')) throw "The app's name can use lowercase letters, numbers and single dashes (up to 40).";
  const { files, skipped } = walk(site);
  if (!files.includes('index.html')) throw 'the folder has no index.html';
  const hosted = hostedAppsOf(demoState());
  if (!hosted.enabled) throw "This Vorn doesn't take published apps yet";
  const visibility = String(a.visibility ?? 'private');
  const existing = hosted.apps.find((app) => app.label === name);
  const app = existing
    ? Object.assign(existing, { version: existing.version + 1, deployed_at: nowSeconds(), visibility, files: files.length })
    : addApp(demoState(), { name, label: name, visibility, source: 'upload', files: files.length });
  return { app: name, url: app.url, deploy_id: `dep_${app.version}`, visibility: app.visibility, files: files.length, skipped };
}

export const publishCommands: Record<string, (args: Args) => unknown> = {
  publish_unavailable: () => (hostedAppsOf(demoState()).enabled ? null : OFF),
  publish,
  apps_list: () => hostedAppsOf(demoState()).apps.map((app) => ({
    id: app.id, name: app.name, url: app.url, visibility: app.visibility ?? null, deployed_at: typeof app.deployed_at === 'number' ? app.deployed_at : null,
  })),
  app_delete: ({ id }) => {
    if (typeof id !== 'string' || !SAFE_ID.test(id)) throw "That isn't one of your apps";
    const hosted = hostedAppsOf(demoState());
    hosted.apps = hosted.apps.filter((app) => app.id !== id);
    return null;
  },
};
