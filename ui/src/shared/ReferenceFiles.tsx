import { useQuery, useQueryClient } from '@tanstack/react-query';
import { FileUp } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { userMessage } from '../bridge/errors';
import { useContexts, useProxy } from '../bridge/hooks';
import { agentApi, uploadToAssistant } from '../bridge/portal';
import { Button } from '../controls/Button';
import { Pill } from '../controls/choices';
import { ConfirmDialog } from '../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../controls/states';
import { useToast } from '../controls/toasts';
import { relativeTime } from '../format/time';
import { FileViewer } from '../files/FileViewer';
import type { AgentRecord } from '../session/session';
import { fileKind, sourceLine, uploadOutcome } from './memoryRules';

type RefDoc = { id: string; title?: string; mime?: string | null; source?: string; ingested_at?: unknown; context_id?: string | null; file?: string | null };
type Hit = { doc_id: string; title?: string; source?: string; text?: string };
type Shown = RefDoc & { snippet?: string };

/** One file line: its kind badge, name, facts and actions; reference documents and made files share it. */
export function FileLine({ name, mime, facts, tag, snippet, actions }: {
  name: string; mime?: string | null; facts: string; tag?: string | null; snippet?: string; actions: ReactNode;
}) {
  const kind = fileKind(name, mime);
  return (
    <li className="file-line">
      <span className={`kind-badge kind-${kind.toLowerCase()}`} aria-hidden>{kind}</span>
      <div className="file-line-text">
        <span className="file-line-name">{name}</span>
        <span className="muted small">{facts}{tag && <> <Pill>{tag}</Pill></>}</span>
        {snippet && <span className="file-line-snippet small">{snippet}</span>}
      </div>
      <div className="row-actions">{actions}</div>
    </li>
  );
}

function useDebounced(value: string, ms: number) {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

/** Search hits, one per document, with the listed document's fields. */
function hitsAsDocs(hits: Hit[], docs: RefDoc[]): Shown[] {
  const seen = new Set<string>();
  return hits.filter((h) => !seen.has(h.doc_id) && seen.add(h.doc_id)).map((h) => {
    const listed = docs.find((d) => d.id === h.doc_id);
    return { id: h.doc_id, title: h.title, source: h.source, ...listed, snippet: h.text };
  });
}

const isFolderDrop = (item: DataTransferItem) => Boolean(item.webkitGetAsEntry?.()?.isDirectory);

export function ReferenceFiles({ agent }: { agent: AgentRecord }) {
  const toast = useToast();
  const client = useQueryClient();
  const businesses = useContexts(agent.id).data ?? [];
  const docs = useProxy<RefDoc[]>(agent.id, { key: ['documents'], path: 'documents', list: true });
  const [search, setSearch] = useState('');
  const query = useDebounced(search.trim(), 250);
  const hits = useQuery({
    queryKey: [agent.id, 'documents', query], enabled: query !== '',
    queryFn: async () => {
      const answer = await agentApi.px(agent.id, `documents?q=${encodeURIComponent(query).replace(/\./g, '%2E')}`);
      return Array.isArray(answer) ? (answer as Hit[]) : [];
    },
  });
  const [business, setBusiness] = useState('');
  const [status, setStatus] = useState('');
  const uploading = useRef(false);
  const [busy, setBusy] = useState(false);
  const [viewing, setViewing] = useState<string | null>(null);
  const [removing, setRemoving] = useState<Shown | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  const upload = async (files: File[]) => {
    if (files.length === 0) return;
    if (uploading.current) {
      toast('Wait for the files on their way to arrive first.', 'info');
      return;
    }
    uploading.current = true;
    setBusy(true);
    setStatus(`Uploading ${files.length}${files.length === 1 ? ' file' : ' files'}. ${agent.name} reads them as they arrive…`);
    try {
      const answer = await uploadToAssistant(agent.id, 'documents', {
        fields: business ? { context_id: business } : {}, files, field: 'files', timeoutMs: 300_000,
      });
      const outcome = uploadOutcome(Array.isArray(answer) ? answer : [], files.map((f) => f.name));
      setStatus(outcome.status);
      if (outcome.toast) toast(outcome.toast, outcome.failed ? 'err' : 'ok');
    } catch (failure) {
      setStatus(userMessage(failure));
    } finally {
      uploading.current = false;
      setBusy(false);
      if (picker.current) picker.current.value = '';
      void client.invalidateQueries({ queryKey: [agent.id, 'documents'] });
    }
  };
  const onDrop = (e: React.DragEvent) => {
    e.preventDefault();
    const items = [...e.dataTransfer.items];
    const folders = items.some(isFolderDrop);
    const files = items.filter((i) => i.kind === 'file' && !isFolderDrop(i)).map((i) => i.getAsFile()).filter((f): f is File => f !== null);
    if (folders) toast('Folders can’t be added as they are. Zip the folder, and add the zip.', 'info');
    void upload(files);
  };
  const remove = async (doc: Shown) => {
    try {
      await agentApi.px(agent.id, `documents/${encodeURIComponent(doc.id)}`, { method: 'DELETE' });
      toast('Removed', 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      void client.invalidateQueries({ queryKey: [agent.id, 'documents'] });
    }
  };

  const list = docs.data ?? [];
  const shown: Shown[] = query ? hitsAsDocs(hits.data ?? [], list) : list;
  const businessName = (id: string | null | undefined) => businesses.find((b) => b.id === id)?.name ?? null;
  return (
    <div className="reference" onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
      <header className="know-head">
        <h2>Reference files</h2>
        <p className="muted">Documents {agent.name} can read and learn from. What it has made for you is in Library, Files.</p>
      </header>
      <div className="drop-area">
        <FileUp size={22} aria-hidden />
        <div className="drop-text">
          <strong>Add documents</strong>
          <span className="muted small">Drop files here or choose files. Upload your decks so {agent.name} learns your presentation style.</span>
        </div>
        <label className="inline-field"><span className="small muted">Business</span>
          <select className="field" value={business} onChange={(e) => setBusiness(e.target.value)}>
            <option value="">No particular business</option>
            {businesses.map((b) => <option key={b.id} value={b.id}>{b.name}</option>)}
          </select>
        </label>
        <Button kind="primary" busy={busy} onClick={() => picker.current?.click()}>Choose files</Button>
        <input ref={picker} type="file" multiple hidden aria-label="Choose files" onChange={(e) => void upload([...(e.target.files ?? [])])} />
      </div>
      {status && <p className="upload-status small" role="status">{status}</p>}
      <div className="know-list-head">
        <h3>Reference documents</h3>
        <input className="field" type="search" placeholder="Search documents" aria-label="Search documents" value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>
      {docs.isPending || (query && hits.isPending) ? <Skeleton rows lines={3} /> : docs.isError ? (
        <ErrorState error={docs.error} assistantName={agent.name} onRetry={() => void docs.refetch()} />
      ) : query && hits.isError ? <ErrorState error={hits.error} onRetry={() => void hits.refetch()} />
        : list.length === 0 && !query ? (
        <EmptyState title="No documents yet" text={`Add board packs, policies, models or decks and ${agent.name} will use them when you ask.`} />
      ) : shown.length === 0 ? <p className="muted">No documents match “{query}”.</p> : (
        <ul className="file-lines">
          {shown.map((d) => {
            const title = d.title || 'Untitled';
            const when = relativeTime(d.ingested_at);
            return (
              <FileLine key={d.id} name={title} mime={d.mime} facts={`${sourceLine(d.source)}${when ? `, ${when}` : ''}`}
                tag={businessName(d.context_id)} snippet={d.snippet}
                actions={<>
                  {d.file && <Button size="small" onClick={() => setViewing(d.file!)}>View</Button>}
                  <Button size="small" kind="ghost" aria-label={`Remove ${title}`} onClick={() => setRemoving(d)}>Remove</Button>
                </>} />
            );
          })}
        </ul>
      )}
      {viewing && <FileViewer agentId={agent.id} path={viewing} onClose={() => setViewing(null)} />}
      {removing && (
        <ConfirmDialog title={`Remove ${removing.title || 'Untitled'}?`} text={`${agent.name} will no longer use this document. The original file is not affected.`}
          confirmLabel="Remove" danger onConfirm={() => remove(removing)} onClose={() => setRemoving(null)} />
      )}
    </div>
  );
}
