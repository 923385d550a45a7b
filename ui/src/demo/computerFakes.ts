// The demo's Messages, browser and Files on this computer, steerable through window properties.
import { nativeTransport } from '../bridge/transport';
import { emitLocal } from './localBus';
import { appendHook, hasHook, readHook, recordHook } from './windowHooks';

type Args = Record<string, unknown>;
type Status = Record<string, unknown>;

const DEMO_MAC = 'Maren’s laptop';
const NO_DISK_ACCESS =
  'Vorn needs Full Disk Access to read Messages: System Settings → Privacy & Security → Full Disk Access, turn on Vorn, then open Vorn again';

const messages = {
  // Messages needs a Mac: on Linux the native side answers unsupported, and so does the demo.
  supported: false, on: false, assistant: null as unknown, can_read: null as boolean | null, problem: null,
  last_sync: null as number | null, passed_on: 0, sent: 0,
};

// The switches only pretend: the demo says so beside them, and marks what it makes up about this computer.
const BROWSER_NOTE = 'This is the demo: the switch only pretends. No Chromium window opens and nothing connects to Vorn.';
const FILES_NOTE = 'This is the demo: no folder chooser opens. Each button adds a made-up folder, kept in the demo only.';
const INVENTED_CHROME = { name: 'Chromium', version: '146.0.7680.80', invented: true };

const browserStart = (): Status => ({
  supported: true, on: false, assistant: null, chrome: INVENTED_CHROME, others: [],
  connected: false, assistant_here: false, in_use: false, session: null, problem: null, vorn: null, demo_note: BROWSER_NOTE,
});
let browser = browserStart();

// Which browser is installed is a harmless fact the desktop window can tell; read once per page.
let installed: Promise<Status | null> | null = null;
async function withInstalledBrowser(): Promise<void> {
  const native = nativeTransport();
  if (!native) return;
  installed ??= native.invoke('mac_browser_status', {}).then((s) => s as Status, () => null);
  const real = await installed;
  if (real && 'chrome' in real) browser = { ...browser, chrome: real.chrome ?? null, others: real.others ?? [] };
}

const filesStart = (): Status => ({
  supported: true, on: false, assistant: null, folders: [] as Array<{ id: string; name: string }>,
  suggested: ['Documents', 'Desktop', 'Downloads'], connected: false, assistant_here: false, problem: null, vorn: null, record: [],
  demo_note: FILES_NOTE,
});
let files = filesStart();

function withVorn(status: Status): Status {
  const on = Boolean(status.on);
  return status.vorn ? status : { ...status, vorn: { on, device: on ? DEMO_MAC : null, this_device: on, connected: on && Boolean(status.connected) } };
}

function browserAnswer(): Status {
  return withVorn({ ...browser, ...readHook<Status>('__vornComputerBrowser') });
}

function filesAnswer(): Status {
  const merged = { ...files, ...readHook<Status>('__vornComputerFiles') };
  const chosen = new Set((merged.folders as Array<{ name: string }>).map((f) => f.name));
  const answer = withVorn({ ...merged, suggested: (merged.suggested as string[]).filter((s) => !chosen.has(s)) });
  return { ...answer, vorn: { ...(answer.vorn as Status), folders: (merged.folders as unknown[]).length } };
}

function connectLater(on: () => boolean, connect: () => void, event: string) {
  setTimeout(() => {
    if (!on()) return;
    connect();
    emitLocal(event, {});
  }, 400);
}

function turnBrowserOn(assistant: unknown): Status {
  const current = browserAnswer();
  if (!current.supported) throw 'The browser on your own computer is for the Mac app for now.';
  if (!current.chrome) {
    throw (current.others as unknown[]).length
      ? 'Chromium isn’t installed. Edge and Brave aren’t supported yet.'
      : 'Chromium isn’t installed on this computer. Install it, then turn this on.';
  }
  browser = { ...browser, on: true, assistant, connected: false };
  connectLater(() => Boolean(browser.on), () => (browser = { ...browser, connected: true, assistant_here: true }), 'mac-browser-changed');
  return browserAnswer();
}

function addFilesFolder({ suggested }: Args): Status {
  appendHook('__vornComputerFilesAsked', suggested ?? null);
  const name = hasHook('__vornComputerFilesPick') ? readHook<string | null>('__vornComputerFilesPick') : ((suggested as string | null) ?? 'Projects');
  if (name === null || name === undefined) return filesAnswer();
  if (name === 'Library' || name.startsWith('.')) {
    throw 'Vorn never looks in that folder (your Library, hidden folders, and where keys and passwords are kept).';
  }
  const folders = files.folders as Array<{ id: string; name: string }>;
  if (folders.some((f) => f.name === name)) throw 'That folder is already on the list.';
  files = { ...files, folders: [...folders, { id: `f${folders.length + 1}${name.toLowerCase()}`, name, place: 'made up for the demo', state: 'ok' }] };
  return filesAnswer();
}

export const computerCommands: Record<string, (args: Args) => unknown> = {
  messages_status: () => ({ ...messages }),
  messages_set: ({ on, assistant }) => {
    if (on && readHook('__vornNoDiskAccess')) throw NO_DISK_ACCESS;
    Object.assign(messages, {
      on: Boolean(on), assistant: on ? assistant : null, can_read: on ? true : null, last_sync: on ? Date.now() : null,
    });
    return { ...messages };
  },
  mac_browser_status: async () => (await withInstalledBrowser(), browserAnswer()),
  mac_browser_set: async ({ on, assistant }) => {
    await withInstalledBrowser();
    if (on) return turnBrowserOn(assistant);
    browser = { ...browserStart(), chrome: browser.chrome, others: browser.others };
    return { ...browserAnswer(), on: false, assistant: null, notice: readHook<Status>('__vornComputerBrowser')?.notice ?? null };
  },
  mac_browser_front: ({ session }) => {
    recordHook('__vornComputerBrowserFront', session);
    return Boolean(browserAnswer().in_use) || (hasHook('__vornComputerHandover') && typeof session === 'string');
  },
  mac_files_status: () => filesAnswer(),
  mac_files_set: ({ on, assistant }) => {
    if (!on) {
      files = { ...files, on: false, assistant: null, connected: false, problem: null };
      return { ...filesAnswer(), notice: readHook<Status>('__vornComputerFiles')?.notice ?? null };
    }
    if (!filesAnswer().supported) throw 'Files on your own computer is for the Mac app for now.';
    files = { ...files, on: true, assistant };
    connectLater(() => Boolean(files.on), () => (files = { ...files, connected: true, assistant_here: true }), 'mac-files-changed');
    return filesAnswer();
  },
  mac_files_add_folder: addFilesFolder,
  mac_files_remove_folder: ({ folderId }) => {
    files = { ...files, folders: (files.folders as Array<{ id: string }>).filter((f) => f.id !== folderId) };
    return filesAnswer();
  },
  mac_files_open_settings: () => (recordHook('__vornOpenedSettings', 'files'), null),
};
