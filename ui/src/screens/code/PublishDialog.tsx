import { Copy, ExternalLink, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { invokeCommand } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { Modal } from '../../controls/Modal';
import { Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useSession } from '../../session/session';
import type { Folder } from './folders';
import {
  APP_NAME_KEY, existingApp, isVisibility, proposedName, publishedLine, VISIBILITIES, VISIBILITY_CHOICES, visibilityPill, withoutScheme,
  type AppEntry, type Published, type Visibility,
} from './publishRules';
import { readHeld, writeHeld } from '../../controls/accountStore';
import './publish.css';

const sentence = (failure: unknown) => userMessage(failure, 'Something went wrong');

/** Copies an address and says so; a refused clipboard is said too. */
export function useCopyLink() {
  const toast = useToast();
  return async (url: string) => {
    try {
      await navigator.clipboard.writeText(url);
      toast('Link copied', 'ok');
    } catch {
      toast('The link couldn’t be copied', 'err');
    }
  };
}

function AppRow({ app, onDeleted }: { app: AppEntry; onDeleted: (app: AppEntry) => Promise<void> }) {
  const copy = useCopyLink();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const address = withoutScheme(app.url);
  if (asking) {
    return (
      <li className="publish-app confirming">
        <div>
          <strong>{`Delete ${app.name}?`}</strong>
          <p className="muted small">{` ${address} stops working for everyone, and its invites and links with it. This can't be undone.`}</p>
        </div>
        <div className="row-actions">
          <Button size="small" kind="ghost" onClick={() => setAsking(false)}>Keep it</Button>
          <Button size="small" kind="danger" busy={busy} onClick={() => {
            setBusy(true);
            void onDeleted(app).finally(() => { setBusy(false); setAsking(false); });
          }}>
            Delete app
          </Button>
        </div>
      </li>
    );
  }
  return (
    <li className="publish-app">
      <div>
        <strong>{app.name}</strong>
        <span className="muted small">{app.url.replace(/^https:\/\//, '')}</span>
      </div>
      {app.visibility !== null && <Pill>{visibilityPill(app.visibility)}</Pill>}
      <Button size="small" kind="ghost" icon={Copy} onClick={() => void copy(app.url)}>Copy</Button>
      <Button size="small" kind="ghost" icon={Trash2} aria-label={`Delete ${app.name}`} onClick={() => setAsking(true)}>Delete</Button>
    </li>
  );
}

/** Puts the folder's built site on the person's Vorn, and lists what they published before. */
export function PublishDialog({ folder, onClose }: { folder: Folder; onClose: () => void }) {
  const { agent } = useSession();
  const toast = useToast();
  const copy = useCopyLink();
  const [name, setName] = useState(() => readHeld<string>(APP_NAME_KEY + folder.id) || proposedName(folder.name));
  const [picked, setPicked] = useState<Visibility | null>(null);
  const [builtFolder, setBuiltFolder] = useState('');
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const [apps, setApps] = useState<AppEntry[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<Published | null>(null);

  const list = useCallback(async () => {
    setListError(null);
    try {
      setApps(await invokeCommand<AppEntry[]>('apps_list'));
    } catch (failure) {
      setListError(sentence(failure));
    }
  }, []);

  useEffect(() => {
    invokeCommand<string | null>('publish_unavailable').then(setUnavailable, () => undefined);
    void list();
  }, [list]);

  const existing = existingApp(apps ?? [], name);
  const visibility: Visibility = picked ?? (existing && isVisibility(existing.visibility) ? existing.visibility : 'private');
  const lead = existing
    ? `Puts a new version at ${withoutScheme(existing.url)}.`
    : 'Puts the built site on your Vorn, which hosts it at its own address.';

  const publish = async () => {
    setBusy(true);
    setError(null);
    try {
      const args = { folder_id: folder.id, path: builtFolder.trim() || null, app: name.trim(), visibility, assistant: agent?.id ?? null };
      const answer = await invokeCommand<Published>('publish', { args });
      setResult(answer);
      writeHeld(APP_NAME_KEY + folder.id, name.trim());
      void list();
    } catch (failure) {
      setError(sentence(failure));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (app: AppEntry) => {
    setError(null);
    try {
      await invokeCommand('app_delete', { id: app.id });
      toast(`${app.name} deleted`, 'ok');
      if (result?.url === app.url) setResult(null);
      await list();
    } catch (failure) {
      setError(sentence(failure));
    }
  };

  const open = (url: string) => invokeCommand('open_link', { url }).catch((failure) => toast(sentence(failure), 'err'));

  return (
    <Modal title="Publish" onClose={onClose} wide className="publish-dialog">
      <h2 className="dialog-title">Publish</h2>
      <p className="dialog-text">
        {`${lead} If there’s nothing built yet, ask the agent to build it. Hidden files like .env are never uploaded. A published app is a website: it has no server or database of its own.`}
      </p>
      {unavailable && <div className="state-line" role="status">{unavailable}</div>}
      <form className="publish-form" onSubmit={(e) => { e.preventDefault(); if (name.trim() && !unavailable && !busy) void publish(); }}>
        <label className="field-label" htmlFor="publish-name">Name (part of its address)</label>
        <input id="publish-name" className="field" value={name} spellCheck={false} autoComplete="off" onChange={(e) => setName(e.target.value)} />
        <label className="field-label" htmlFor="publish-visibility">Who can open it</label>
        <select id="publish-visibility" className="field" value={visibility} onChange={(e) => setPicked(e.target.value as Visibility)}>
          {VISIBILITIES.map((v) => <option key={v} value={v}>{VISIBILITY_CHOICES[v]}</option>)}
        </select>
        <label className="field-label" htmlFor="publish-folder">Built folder</label>
        <input id="publish-folder" className="field" value={builtFolder} spellCheck={false} autoComplete="off"
          placeholder="Found for you: out, dist, build or public" onChange={(e) => setBuiltFolder(e.target.value)} />
        <button type="submit" hidden />
      </form>
      {error && <div className="form-error" role="alert">{error}</div>}
      {result && (
        <div className="publish-result" aria-label="Published">
          <strong>{publishedLine(result)}</strong>
          <div className="publish-address">
            <input className="field" readOnly value={result.url} aria-label="Address" onFocus={(e) => e.target.select()} />
            <Button size="small" icon={Copy} onClick={() => void copy(result.url)}>Copy</Button>
            <Button size="small" icon={ExternalLink} onClick={() => void open(result.url)}>Open</Button>
          </div>
        </div>
      )}
      <h3 className="publish-list-title">Your published apps</h3>
      {listError ? (
        <div className="state-line" role="status">
          <span>{listError}</span>
          <Button size="small" onClick={() => void list()}>Try again</Button>
        </div>
      ) : apps === null ? (
        <Skeleton lines={2} rows />
      ) : apps.length === 0 ? (
        <p className="muted small">Nothing published yet.</p>
      ) : (
        <ul className="publish-apps">
          {apps.map((app) => <AppRow key={app.id} app={app} onDeleted={remove} />)}
        </ul>
      )}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Close</Button>
        <Button kind="primary" busy={busy} disabled={!name.trim() || unavailable !== null} onClick={() => void publish()}>
          {existing ? 'Publish update' : 'Publish'}
        </Button>
      </div>
    </Modal>
  );
}
