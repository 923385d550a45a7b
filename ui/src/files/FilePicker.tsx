import { useQuery } from '@tanstack/react-query';
import { ChevronDown, ChevronRight, Search } from 'lucide-react';
import { useEffect, useState } from 'react';
import { userMessage } from '../bridge/errors';
import { useContexts, useProxy } from '../bridge/hooks';
import { agentApi } from '../bridge/portal';
import { Button } from '../controls/Button';
import { Segmented } from '../controls/choices';
import { Modal } from '../controls/Modal';
import { ErrorState } from '../controls/states';
import { useToast } from '../controls/toasts';
import { relativeTime } from '../format/time';
import { formatSize } from '../format/words';
import {
  driveFile, libraryFile, sourceLabel, toggleChosen, TOO_MANY, workspaceFile, workspaceOrigin, type ChosenFile,
} from './chosen';
import './files.css';

type LibraryDoc = { id: string; title?: string; source?: string; context_id?: string | null; ingested_at?: unknown };
type DriveHit = { file_id: string; name: string; modified?: unknown; url?: string };
type Drive = { account: string; label?: string; provider?: string; context_id?: string | null; files?: DriveHit[]; error?: unknown };
type PickAnswer = { library?: LibraryDoc[]; drives?: Drive[]; context_id?: string | null };
type Account = { id: string; label?: string; provider?: string; context_id?: string | null; capabilities?: string[] };
type IndexedFile = { id?: string; remote_id?: string; title?: string; ingested_at?: unknown };
type WorkspaceEntry = { path?: string; bytes?: number; modified?: unknown };

export type PickerSource = 'library' | 'workspace';

const enc = encodeURIComponent;

/** The query a search box settles on, 350 ms after the last keystroke. */
function useSettled(text: string): string {
  const [settled, setSettled] = useState(text);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(text), 350);
    return () => clearTimeout(timer);
  }, [text]);
  return settled;
}

type RowProps = { file: ChosenFile; line: string; chosen: boolean; onToggle: (f: ChosenFile) => void };

function Row({ file, line, chosen, onToggle }: RowProps) {
  return (
    <li>
      <label className={`pick-row ${chosen ? 'on' : ''}`}>
        <input type="checkbox" checked={chosen} onChange={() => onToggle(file)} />
        <span className="pick-text">
          <span className="pick-name">{file.name}</span>
          <span className="muted small">{line}</span>
        </span>
      </label>
    </li>
  );
}

type SourceProps = { agentId: string; agentName: string; contextId: string | null; query: string; isChosen: (key: string) => boolean; onToggle: (f: ChosenFile) => void };

function AccountSection({ agentId, account, isChosen, onToggle }: { agentId: string; account: Account } & Pick<SourceProps, 'isChosen' | 'onToggle'>) {
  const [open, setOpen] = useState(false);
  const label = account.label || 'Connected account';
  const files = useQuery({
    queryKey: [agentId, 'accounts', account.id, 'files'],
    queryFn: () => agentApi.px<{ files?: IndexedFile[] }>(agentId, `accounts/${enc(account.id)}/files`),
    enabled: open,
  });
  const indexed = (files.data?.files ?? []).filter((f) => f.remote_id);
  const Icon = open ? ChevronDown : ChevronRight;
  return (
    <section className="pick-section">
      <button type="button" className="pick-fold" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon size={14} aria-hidden />
        {label}
      </button>
      {open && (files.isPending ? <p className="muted small">Loading…</p> : files.error ? <ErrorState error={files.error} /> : indexed.length === 0 ? (
        <p className="muted small">Nothing indexed from it yet. Search above to look in it directly.</p>
      ) : (
        <ul className="pick-rows">
          {indexed.map((f) => {
            const file = driveFile(account.id, f.remote_id!, f.title || f.remote_id!, label, f.ingested_at);
            return <Row key={file.key} file={file} line={`Indexed ${relativeTime(f.ingested_at)}`} chosen={isChosen(file.key)} onToggle={onToggle} />;
          })}
        </ul>
      ))}
    </section>
  );
}

function LibrarySource({ agentId, agentName, contextId, query, isChosen, onToggle }: SourceProps) {
  const q = query.trim();
  const businesses = useContexts(agentId).data ?? [];
  const businessName = (id: string | null | undefined) => businesses.find((b) => b.id === id)?.name ?? null;
  const walled = new Set(businesses.filter((b) => b.walled).map((b) => b.id));
  const params = new URLSearchParams();
  if (q) params.set('q', q);
  if (contextId) params.set('context_id', contextId);
  const pick = useQuery({
    queryKey: [agentId, 'files', 'pick', q, contextId],
    queryFn: () => agentApi.px<PickAnswer>(agentId, `files/pick${params.size ? `?${params}` : ''}`, { timeoutMs: 45_000 }),
  });
  const accounts = useProxy<Account[]>(agentId, { key: ['accounts'], path: 'accounts', list: true, enabled: !q });
  const drivesToOpen = (accounts.data ?? []).filter(
    (a) => (a.capabilities ?? []).includes('files') && !(a.context_id && walled.has(a.context_id) && a.context_id !== contextId),
  );
  const library = pick.data?.library ?? [];
  return (
    <div className="pick-source">
      {!contextId && <p className="muted small">Files of a walled business aren’t shown: choose that business for this first.</p>}
      {pick.isPending ? (
        <p className="muted small" role="status">{q ? 'Searching…' : 'Loading…'}</p>
      ) : pick.error ? (
        <ErrorState error={pick.error} assistantName={agentName} onRetry={() => void pick.refetch()} />
      ) : (
        <>
          <section className="pick-section">
            <h3>{q ? 'In your library' : 'Recently added to your library'}</h3>
            {library.length === 0 ? (
              <p className="muted small">{q ? 'Nothing in the library by that name.' : 'Nothing in the library yet.'}</p>
            ) : (
              <ul className="pick-rows">
                {library.map((d) => {
                  const where = sourceLabel(d.source);
                  const file = libraryFile(d.id, d.title || d.id, where, d.ingested_at);
                  const line = [where, businessName(d.context_id), relativeTime(d.ingested_at)].filter(Boolean).join(' · ');
                  return <Row key={file.key} file={file} line={line} chosen={isChosen(file.key)} onToggle={onToggle} />;
                })}
              </ul>
            )}
          </section>
          {q && (pick.data?.drives ?? []).map((drive) => {
            const label = drive.label || 'Drive';
            return (
              <section key={drive.account} className="pick-section">
                <h3>{label}</h3>
                {drive.error ? (
                  <p className="muted small">Couldn’t search it: {userMessage(drive.error, 'try again in a moment.')}</p>
                ) : (drive.files ?? []).length === 0 ? (
                  <p className="muted small">No matches.</p>
                ) : (
                  <ul className="pick-rows">
                    {drive.files!.map((f) => {
                      const file = driveFile(drive.account, f.file_id, f.name, label, f.modified);
                      return <Row key={file.key} file={file} line={relativeTime(f.modified)} chosen={isChosen(file.key)} onToggle={onToggle} />;
                    })}
                  </ul>
                )}
              </section>
            );
          })}
          {!q && drivesToOpen.map((a) => <AccountSection key={a.id} agentId={agentId} account={a} isChosen={isChosen} onToggle={onToggle} />)}
          {!q && <p className="muted small">Search to look in your connected Google Drive and OneDrive too.</p>}
        </>
      )}
    </div>
  );
}

function WorkspaceSource({ agentId, agentName, query, isChosen, onToggle }: SourceProps) {
  const files = useProxy<WorkspaceEntry[]>(agentId, { key: ['files'], path: 'files', list: true });
  const accounts = useProxy<Account[]>(agentId, { key: ['accounts'], path: 'accounts', list: true });
  const accountLabel = (id: string) => (accounts.data ?? []).find((a) => a.id === id)?.label ?? null;
  if (files.isPending) return <p className="muted small" role="status">Loading…</p>;
  if (files.error) return <ErrorState error={files.error} assistantName={agentName} onRetry={() => void files.refetch()} />;
  const q = query.trim().toLowerCase();
  const all = (files.data ?? []).filter((f): f is WorkspaceEntry & { path: string } => typeof f.path === 'string' && f.path !== '');
  const shown = all.filter((f) => !q || f.path.toLowerCase().includes(q));
  if (shown.length === 0) {
    return (
      <p className="muted small">
        {all.length === 0 ? `No files in the workspace yet. Files ${agentName} prepares for you, and files you upload, show up here.` : 'Nothing by that name.'}
      </p>
    );
  }
  const groups = new Map<string, typeof shown>();
  for (const f of shown) {
    const origin = workspaceOrigin(f.path, accountLabel, agentName);
    groups.set(origin, [...(groups.get(origin) ?? []), f]);
  }
  return (
    <div className="pick-source">
      {[...groups].map(([origin, entries]) => (
        <section key={origin} className="pick-section">
          <h3>{origin}</h3>
          <ul className="pick-rows">
            {entries.map((f) => {
              const file = workspaceFile(f.path, origin, f.modified);
              const line = [f.path, typeof f.bytes === 'number' ? formatSize(f.bytes) : '', relativeTime(f.modified)].filter(Boolean).join(' · ');
              return <Row key={file.key} file={file} line={line} chosen={isChosen(file.key)} onToggle={onToggle} />;
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}

type Props = {
  agentId: string;
  agentName: string;
  /** The business the files are for; null for none chosen. */
  contextId: string | null;
  chosen: ChosenFile[];
  sources?: PickerSource[];
  title?: string;
  /** A sentence under the title saying what the files are for. */
  lead?: string;
  confirmLabel?: string;
  onConfirm: (files: ChosenFile[]) => Promise<unknown> | void;
  onClose: () => void;
};

/** Up to 20 files from the library, connected drives or the workspace. */
export function FilePicker({ agentId, agentName, contextId, chosen: initial, sources = ['library'], title, lead, confirmLabel = 'Add files', onConfirm, onClose }: Props) {
  const toast = useToast();
  const businesses = useContexts(agentId).data ?? [];
  const business = businesses.find((b) => b.id === contextId)?.name;
  const heading = title ?? (business ? `Choose files for ${business}` : 'Choose files');
  const [chosen, setChosen] = useState(initial);
  const [source, setSource] = useState<PickerSource>(sources[0]);
  const [typed, setTyped] = useState('');
  const query = useSettled(typed);
  const [saving, setSaving] = useState(false);
  const toggle = (file: ChosenFile) => {
    const next = toggleChosen(chosen, file);
    if (next.refused) toast(TOO_MANY, 'err');
    setChosen(next.list);
  };
  const confirm = async () => {
    setSaving(true);
    try {
      await onConfirm(chosen);
      onClose();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setSaving(false);
    }
  };
  const props: SourceProps = { agentId, agentName, contextId, query, isChosen: (key) => chosen.some((f) => f.key === key), onToggle: toggle };
  return (
    <Modal title={heading} onClose={onClose} wide className="picker">
      <h2 className="dialog-title">{heading}</h2>
      {lead && <p className="dialog-text">{lead}</p>}
      {sources.length > 1 && (
        <Segmented label="Where from" value={source} onChange={(id) => setSource(id as PickerSource)}
          options={sources.map((s) => ({ id: s, label: s === 'library' ? 'Library and Drive' : 'Workspace' }))} />
      )}
      <div className="pick-search">
        <Search size={15} aria-hidden />
        <input className="field" type="search" aria-label="Search by name" placeholder="For example: board pack, term sheet" value={typed}
          onChange={(e) => setTyped(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && e.preventDefault()} autoFocus />
      </div>
      <div className="pick-body">
        {source === 'library' ? <LibrarySource {...props} /> : <WorkspaceSource {...props} />}
      </div>
      <div className="dialog-actions pick-foot">
        <span className="muted small">{chosen.length} chosen</span>
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={saving} onClick={() => void confirm()}>{confirmLabel}</Button>
      </div>
    </Modal>
  );
}

