import { useQuery, useQueryClient } from '@tanstack/react-query';
import { readHeld, writeHeld } from '../../controls/accountStore';
import { FolderOpen, FolderPlus, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { Button, IconButton } from '../../controls/Button';
import { Pill, Segmented } from '../../controls/choices';
import { whileOutsideDialog } from '../../controls/Modal';
import { EmptyState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { CodeSpans } from '../../markdown/CodeSpans';
import { useSession } from '../../session/session';
import { CloudPlace } from './cloud/CloudPlace';
import { CodeHomeBar } from './CodeHomeBar';
import { ENGINE_ICONS } from './EnginePicker';
import { ENGINES } from './engines';
import { folderForHints, folderPlace, type Folder } from './folders';
import { PublishDialog } from './PublishDialog';
import { forgetWorkspace, readPlace, writePlace } from './store';
import { useEngines } from './useEngines';
import { Workspace } from './Workspace';
import './code.css';

const PLACES = [
  { id: 'local', label: 'On this computer' },
  { id: 'cloud', label: 'In the cloud' },
];
const FOLDERS_KEY = ['code-folders'];
// The folder whose workspace is shown, kept with the place (session's PLACE_KEY) for a page that
// replaces one whose process died.
const OPEN_FOLDER_KEY = 'place:code-folder';

function EngineTable() {
  const { go } = useSession();
  const engines = useEngines();
  return (
    <ul className="code-engines">
      {ENGINES.map((e) => {
        const Icon = ENGINE_ICONS[e.id];
        const s = engines.status[e.id];
        return (
          <li key={e.id}>
            <Icon size={18} aria-hidden />
            <div>
              <strong>{e.name}</strong> {e.id === 'vorn' && <Pill tone="accent">Default</Pill>}
              <p className="muted small">{engines.loading ? '…' : s.ready ? e.ready : <CodeSpans text={s.reason ?? ''} />}</p>
            </div>
            {engines.loading ? null : s.ready ? (
              <Pill tone="ok">Ready</Pill>
            ) : s.needsKey ? (
              <Button size="small" onClick={() => go('settings', 'code')}>
                Add key
              </Button>
            ) : (
              <Pill>Not available</Pill>
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function CodeSection() {
  const { codeDraft, clearCodeDraft, restored } = useSession();
  const toast = useToast();
  const client = useQueryClient();
  const [place, setPlace] = useState(readPlace);
  const [openFolder, setOpenFolder] = useState<Folder | null>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const [publishing, setPublishing] = useState(false);
  const folders = useQuery({ queryKey: FOLDERS_KEY, queryFn: () => invokeCommand<Folder[]>('folders_list') });
  const failed = (failure: unknown) => toast(userMessage(failure, 'Something went wrong'), 'err');
  const matched = useRef(false);

  useEffect(() => {
    if (!codeDraft || matched.current || !folders.data) return;
    matched.current = true;
    const folder = folderForHints(codeDraft.hints, folders.data);
    if (folder) enter(folder);
    // Matching happens once per draft, when the folder list first arrives.
  }, [codeDraft, folders.data]);

  useEffect(() => {
    if (!restored || matched.current || !folders.data) return;
    matched.current = true;
    const kept = readHeld<string>(OPEN_FOLDER_KEY);
    const folder = folders.data.find((f) => f.id === kept);
    if (folder) setOpenFolder(folder);
  }, [restored, folders.data]);

  const enter = (folder: Folder) => {
    if (codeDraft) {
      setDraft(codeDraft.prompt);
      clearCodeDraft();
    } else setDraft(null);
    writeHeld(OPEN_FOLDER_KEY, folder.id);
    setOpenFolder(folder);
  };
  const leave = () => {
    writeHeld(OPEN_FOLDER_KEY, undefined);
    setOpenFolder(null);
  };

  if (openFolder) {
    return (
      <>
        <Workspace key={openFolder.id} folder={openFolder} draft={draft} onBack={leave} onPublish={() => setPublishing(true)} />
        {publishing && <PublishDialog folder={openFolder} onClose={() => setPublishing(false)} />}
      </>
    );
  }

  const pick = async () => {
    try {
      const chosen = await whileOutsideDialog(() => invokeCommand<Folder | null>('folder_pick'));
      if (!chosen) return;
      const list = await client.fetchQuery({ queryKey: FOLDERS_KEY, queryFn: () => invokeCommand<Folder[]>('folders_list'), staleTime: 0 });
      enter(list.find((f) => f.id === chosen.id) ?? chosen);
    } catch (failure) {
      failed(failure);
    }
  };
  const forget = async (folder: Folder) => {
    try {
      await invokeCommand('folder_forget', { folderId: folder.id });
      forgetWorkspace(folder.id);
      toast(`${folder.name} removed from the list. Its files are untouched.`);
      await client.invalidateQueries({ queryKey: FOLDERS_KEY });
    } catch (failure) {
      failed(failure);
    }
  };
  const choosePlace = (id: string) => {
    const next = id === 'cloud' ? 'cloud' : 'local';
    writePlace(next);
    setPlace(next);
  };
  const placeSwitch = <Segmented label="Where to work" options={PLACES} value={place} onChange={choosePlace} />;
  if (place === 'cloud' && !codeDraft) return <CloudPlace placeSwitch={placeSwitch} />;
  const openButton = (
    <Button kind="primary" size="small" icon={FolderPlus} onClick={() => void pick()}>
      Open a folder…
    </Button>
  );

  return (
    <>
      <CodeHomeBar placeSwitch={placeSwitch}>{openButton}</CodeHomeBar>
      <div className="pane-body code-home">
        <div className="code-home-head">
          <h2>Code</h2>
          <p className="muted">Build and change things in a folder on this computer. Publish to your Vorn when it’s ready: what you publish then shows in Apps.</p>
        </div>
        {codeDraft && (
          <div className="code-draft">
            <strong>{`From chat${codeDraft.from === 'assistant' ? ': what your assistant suggested' : ''}`}</strong>
            <p className="muted small">Choose the folder to work in. It goes into the prompt box there, as a plan first, and nothing runs until you send it.</p>
            <blockquote>{codeDraft.prompt ? (codeDraft.prompt.length > 600 ? `${codeDraft.prompt.slice(0, 600)}…` : codeDraft.prompt) : '(no prompt)'}</blockquote>
            <Button size="small" kind="ghost" onClick={clearCodeDraft}>
              Dismiss
            </Button>
          </div>
        )}
        <h3 className="code-section-title">Folders</h3>
        {folders.isPending ? (
          <Skeleton lines={3} rows />
        ) : (folders.data ?? []).length === 0 ? (
          <EmptyState
            icon={FolderOpen}
            title="No folders yet"
            text="Choose a project folder, or an empty one for something new. The coding engine works only inside it."
            actions={openButton}
          />
        ) : (
          <ul className="code-folders">
            {(folders.data ?? []).map((f) => (
              <li key={f.id}>
                <button type="button" className="code-folder" onClick={() => enter(f)}>
                  <FolderOpen size={18} aria-hidden />
                  <span>
                    <strong>{f.name}</strong>
                    <span className="muted small">{folderPlace(f)}</span>
                  </span>
                </button>
                <IconButton icon={Trash2} label="Remove from this list. The folder and its files stay on your computer." onClick={() => void forget(f)} />
              </li>
            ))}
          </ul>
        )}
        <h3 className="code-section-title">Coding engines</h3>
        <EngineTable />
      </div>
    </>
  );
}
