import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Switch } from '../../controls/choices';
import { Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { relativeTime } from '../../format/time';
import { useAgent } from '../../session/session';
import { actionFailure, fileKind, indexResult, providerKind, type Account, type SyncAnswer } from './connectionRules';

type IndexedFile = { id: string; title?: string | null; mime?: string | null; url?: string | null; ingested_at?: unknown; chunks?: number | null };
type FilesAnswer = { supports_files?: boolean; files?: IndexedFile[] };

const FIRST = 8;
const isWebAddress = (url: string | null | undefined): url is string => Boolean(url && /^https?:\/\//i.test(url));

/** The drive files an account keeps indexed, under its card. */
export function AccountFiles({ account, onResult }: { account: Account; onResult: (r: { tone: 'ok' | 'err' | 'idle'; text: string; busy?: boolean }) => void }) {
  const agent = useAgent();
  const client = useQueryClient();
  const toast = useToast();
  const [all, setAll] = useState(false);
  const [busy, setBusy] = useState(false);
  const drive = providerKind(account.provider) === 'microsoft' ? 'OneDrive' : 'Google Drive';
  const key = [agent.id, 'accounts', account.id, 'files'];
  const files = useQuery({ queryKey: key, queryFn: () => agentApi.px<FilesAnswer>(agent.id, `accounts/${account.id}/files`, { timeoutMs: 45_000 }) });
  const setSync = async (on: boolean) => {
    try {
      const fresh = await agentApi.px<Account>(agent.id, `accounts/${account.id}`, { method: 'PATCH', body: { files_sync: on } });
      client.setQueryData<Account[]>([agent.id, 'accounts'], (list) => list?.map((a) => (a.id === fresh.id ? fresh : a)));
      onResult({ tone: 'ok', text: on ? 'Recent files will be indexed on every sync.' : 'Background indexing is off. Files already indexed stay searchable.' });
    } catch (f) {
      toast(actionFailure(userMessage(f)), 'err');
    }
  };
  const indexNow = async () => {
    setBusy(true);
    onResult({ tone: 'idle', text: 'Indexing…', busy: true });
    try {
      onResult(indexResult(await agentApi.px<SyncAnswer>(agent.id, `accounts/${account.id}/sync`, { method: 'POST', timeoutMs: 180_000 })));
      await client.invalidateQueries({ queryKey: key });
    } catch (f) {
      onResult({ tone: 'err', text: actionFailure(userMessage(f, 'Indexing failed.')) });
    } finally {
      setBusy(false);
    }
  };
  if (files.isPending) return <Skeleton lines={2} />;
  if (files.isError) return <p className="muted small">{actionFailure(userMessage(files.error))}</p>;
  if (files.data.supports_files === false) {
    return <p className="muted small">This sign-in does not include file access. Reconnect the account and allow {drive} to index files.</p>;
  }
  const list = files.data.files ?? [];
  const shown = all ? list : list.slice(0, FIRST);
  return (
    <section className="account-files" aria-label="Indexed files">
      <div className="computer-switch-row">
        <span>
          Keep my recent files indexed
          <span className="muted small account-files-note">Files changed in {drive} are read on every sync.</span>
        </span>
        <Switch label="Keep my recent files indexed" checked={Boolean(account.files_sync)} onChange={(on) => void setSync(on)} />
      </div>
      {list.length === 0 ? (
        <p className="muted small">No files indexed yet. Choose Index now to read recently changed files from {drive}.</p>
      ) : (
        <ul className="computer-record">
          {shown.map((f) => (
            <li key={f.id}>
              <span className="chip">{fileKind(f.mime)}</span>{' '}
              {isWebAddress(f.url) ? <a href={f.url} target="_blank" rel="noreferrer">{f.title || 'Untitled'}</a> : <span>{f.title || 'Untitled'}</span>}
              <span className="muted"> · {relativeTime(f.ingested_at)} · {f.chunks === 1 ? '1 passage' : `${f.chunks ?? 0} passages`}</span>
            </li>
          ))}
        </ul>
      )}
      <div className="computer-actions">
        <Button size="small" busy={busy} onClick={() => void indexNow()}>Index now</Button>
        {!all && list.length > FIRST && <Button size="small" kind="ghost" onClick={() => setAll(true)}>Show all {list.length} files</Button>}
      </div>
    </section>
  );
}
