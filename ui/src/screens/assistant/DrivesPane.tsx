import { useQuery } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { type Business } from '../../bridge/hooks';
import { portalRequest, uploadToAssistant } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { useToast } from '../../controls/toasts';
import { useAgent } from '../../session/session';
import { accountName, providerKind, statusLook, uploadSize, uploadSummary, type Account } from './connectionRules';

const ACCEPT = '.zip,.pdf,.doc,.docx,.xls,.xlsx,.csv,.ppt,.pptx,.txt,.md,.rtf,.html,.json,.eml';
const DRIVES = [
  { kind: 'google', title: 'Google Drive', lead: 'Comes with the Google sign-in, together with Gmail and Calendar.', name: 'Google', add: 'Add another Google Drive', signIn: 'Sign in with Google' },
  { kind: 'microsoft', title: 'OneDrive and SharePoint', lead: 'Comes with the Microsoft 365 or Outlook sign-in.', name: 'Microsoft 365', add: 'Add another OneDrive', signIn: 'Sign in with Microsoft 365' },
] as const;

function UploadFolder({ businesses }: { businesses: Business[] }) {
  const agent = useAgent();
  const toast = useToast();
  const input = useRef<HTMLInputElement>(null);
  const [files, setFiles] = useState<File[]>([]);
  const [context, setContext] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [summary, setSummary] = useState<ReturnType<typeof uploadSummary> | null>(null);
  const choose = (list: FileList | null) => {
    setFiles(list ? [...list] : []);
    setSummary(null);
    setError(null);
  };
  const send = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await uploadToAssistant(agent.id, 'documents', {
        files, fields: context ? { context_id: context } : {}, timeoutMs: 300_000,
      });
      const result = uploadSummary(answer, files.map((f) => f.name));
      setSummary(result);
      toast(`${result.read === 1 ? '1 file' : `${result.read} files`} added to your documents`, result.read ? 'ok' : 'err');
    } catch (f) {
      const status = (f as { status?: number } | null)?.status;
      setError(status === 0 ? `${agent.name} is offline right now.` : `Upload failed. ${userMessage(f)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="computer-card" aria-label="Upload a folder">
      <h3>Upload a folder</h3>
      <p className="muted small">No sign-in needed. Download a folder from Drive or OneDrive as a .zip, or pick files.</p>
      <button type="button" className="conn-drop" onClick={() => input.current?.click()}
        onDragOver={(e) => e.preventDefault()} onDrop={(e) => { e.preventDefault(); choose(e.dataTransfer.files); }}>
        {files.length ? (
          <>
            <strong>{files.length === 1 ? files[0].name : `${files.length} files`}</strong>
            <span className="muted small">{uploadSize(files.reduce((n, f) => n + f.size, 0))} · Choose again to replace.</span>
          </>
        ) : (
          <>
            <strong>Drop a .zip or files here</strong>
            <span className="muted small">or click to choose. PDF, Word, Excel, PowerPoint, text and email files.</span>
          </>
        )}
      </button>
      <input ref={input} type="file" multiple accept={ACCEPT} hidden aria-label="Files to upload" onChange={(e) => choose(e.target.files)} />
      <label className="conn-field"><span>Context (optional)</span>
        <select value={context} onChange={(e) => setContext(e.target.value)}>
          <option value="">No particular business</option>
          {businesses.map((b) => <option key={b.id} value={b.id}>{b.name}</option>)}
        </select>
      </label>
      {error && <div className="computer-notice tone-err" role="alert"><p>{error}</p></div>}
      <div className="computer-actions">
        <Button kind="primary" size="small" busy={busy} disabled={!files.length} onClick={() => void send()}>{busy ? 'Reading files…' : 'Upload and index'}</Button>
      </div>
      {summary && (
        <div role="status" className="conn-upload-summary">
          <p>{summary.line}</p>
          <ul className="computer-record">{summary.files.map((f, i) => <li key={`${f.title}-${i}`}>{f.title} <span className="muted">· {f.outcome}</span></li>)}</ul>
        </div>
      )}
    </section>
  );
}

export function DrivesPane({ accounts, businesses, onOpen, onConnect }: {
  accounts: Account[]; businesses: Business[]; onOpen: (id: string) => void; onConnect: () => void;
}) {
  const agent = useAgent();
  const providers = useQuery({ queryKey: [agent.id, 'oauth-providers'], staleTime: 60_000, queryFn: () => portalRequest<Record<string, boolean>>('/oauth/providers') });
  return (
    <div className="computer-panel">
      <header className="computer-head">
        <h2>Files and drives</h2>
        <p className="muted">Documents {agent.name} can search, read and quote from. Drives stay in sync on their own; an uploaded folder is read once.</p>
      </header>
      {DRIVES.map((d) => {
        const mine = accounts.filter((a) => providerKind(a.provider) === d.kind && (a.capabilities ?? []).includes('files'));
        const enabled = Boolean(providers.data?.[d.kind]);
        return (
          <section key={d.kind} className="computer-card" aria-label={d.title}>
            <h3>{d.title}</h3>
            <p className="muted small">{d.lead}</p>
            {mine.length > 0 && (
              <ul className="computer-folders">
                {mine.map((a) => {
                  const business = businesses.find((b) => b.id === a.context_id)?.name;
                  const state = a.status === 'active' ? (a.files_sync ? null : 'Indexing off') : statusLook(a.status).label;
                  return (
                    <li key={a.id}>
                      <span className="computer-folder-name">{accountName(a)}</span>
                      <span className="muted small computer-folder-place">{[a.email, state, business].filter(Boolean).join(' · ')}</span>
                      <Button size="small" kind="ghost" onClick={() => onOpen(a.id)}>Files</Button>
                    </li>
                  );
                })}
              </ul>
            )}
            {enabled
              ? <div className="computer-actions"><Button size="small" onClick={onConnect}>{mine.length ? d.add : d.signIn}</Button></div>
              : providers.isSuccess && <p className="muted small">Ask your administrator to enable {d.name} sign-in, or upload a folder instead.</p>}
          </section>
        );
      })}
      <UploadFolder businesses={businesses} />
    </div>
  );
}
