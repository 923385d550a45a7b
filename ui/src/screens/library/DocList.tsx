import { useQueryClient } from '@tanstack/react-query';
import { FileText, Link2, Plus } from 'lucide-react';
import { useRef, useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { useContexts, useDocs } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { Modal } from '../../controls/Modal';
import { EmptyState, ErrorState, PageHead } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { relativeTime } from '../../format/time';
import { useSession } from '../../session/session';
import { authorWords, cardPills, importRefusal, listedDocs, withoutExtension, type DocSummary } from './docRules';

type Picked = { name: string; text: string };

function NewDocDialog({ agentId, onClose }: { agentId: string; onClose: () => void }) {
  const { go } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const businesses = useContexts(agentId).data ?? [];
  const [title, setTitle] = useState('');
  const [business, setBusiness] = useState('');
  const [file, setFile] = useState<Picked | null>(null);
  const [busy, setBusy] = useState(false);
  const fileField = useRef<HTMLInputElement>(null);
  const name = title.trim() || (file ? withoutExtension(file.name) : '');

  const choose = async (chosen: File | undefined) => {
    if (fileField.current) fileField.current.value = '';
    if (!chosen) return;
    const refusal = importRefusal(chosen);
    if (refusal) {
      toast(refusal, 'info');
      return;
    }
    try {
      setFile({ name: chosen.name, text: await chosen.text() });
    } catch {
      toast('That file couldn’t be read.', 'err');
    }
  };

  const create = async () => {
    if (!name || busy) return;
    setBusy(true);
    try {
      const made = await agentApi.px<{ id: string }>(agentId, 'docs', {
        method: 'POST',
        body: { title: name, context_id: business || null, ...(file ? { markdown: file.text } : {}) },
      });
      await client.invalidateQueries({ queryKey: [agentId, 'docs'], exact: true });
      onClose();
      go('docs', made.id);
    } catch (e) {
      toast(userMessage(e), 'err');
      setBusy(false);
    }
  };

  return (
    <Modal title="New doc" onClose={onClose}>
      <h2 className="dialog-title">New doc</h2>
      <form className="doc-new-form" onSubmit={(e) => { e.preventDefault(); void create(); }}>
        <label className="field-label" htmlFor="doc-new-title">Title</label>
        <input id="doc-new-title" className="field" maxLength={200} placeholder="Spring launch plan" value={title} autoFocus onChange={(e) => setTitle(e.target.value)} />
        {businesses.length > 0 && (
          <>
            <label className="field-label" htmlFor="doc-new-business">Business</label>
            <select id="doc-new-business" className="field" value={business} onChange={(e) => setBusiness(e.target.value)}>
              <option value="">General</option>
              {businesses.map((b) => <option key={b.id} value={b.id}>{b.name}{b.walled ? ' (walled)' : ''}</option>)}
            </select>
            <p className="muted small">Which business it belongs to. It can’t be changed afterwards.</p>
          </>
        )}
        <span className="field-label">Start from a file</span>
        <span className="doc-new-file">
          <Button size="small" icon={FileText} onClick={() => fileField.current?.click()}>{file ? file.name : 'Markdown or plain text'}</Button>
          <input ref={fileField} type="file" hidden aria-label="File to import" accept=".md,.markdown,.txt,text/markdown,text/plain"
            onChange={(e) => void choose(e.target.files?.[0])} />
        </span>
        <div className="dialog-actions">
          <Button kind="ghost" onClick={onClose}>Cancel</Button>
          <Button kind="primary" type="submit" busy={busy} disabled={!name}>{file ? 'Import' : 'Create'}</Button>
        </div>
      </form>
    </Modal>
  );
}

function DocCard({ doc, business, assistant, onOpen }: { doc: DocSummary; business: string | null; assistant: string; onOpen: () => void }) {
  const by = doc.updated_by ? authorWords(doc.updated_by, assistant) : null;
  return (
    <li>
      <button type="button" className="doc-card" onClick={onOpen}>
        <span className="doc-card-title">{doc.title?.trim() || 'Untitled'}</span>
        <span className="muted small">Updated {relativeTime(doc.updated_at)}{by ? `, by ${by}` : ''}</span>
        {business && <span className="doc-card-business small">{business}</span>}
        <span className="doc-card-pills">
          {cardPills(doc).map((p) => (
            <Pill key={p.text} tone={p.tone}>{p.share && <Link2 size={12} aria-hidden />}{p.text}</Pill>
          ))}
        </span>
      </button>
    </li>
  );
}

export function DocList() {
  const { agent, go } = useSession();
  const agentId = agent?.id ?? null;
  const assistant = agent?.name ?? 'your assistant';
  const docs = useDocs(agentId);
  const businesses = useContexts(agentId).data ?? [];
  const [creating, setCreating] = useState(false);
  const notYet = Boolean((docs.error as { notYet?: boolean } | null)?.notYet);
  const newDoc = <Button kind="primary" icon={Plus} onClick={() => setCreating(true)}>New doc</Button>;
  const list = listedDocs((docs.data ?? []) as DocSummary[]);
  const businessName = (id: string | null | undefined) => (id ? (businesses.find((b) => b.id === id)?.name ?? id) : null);

  let body;
  if (notYet) {
    body = <EmptyState icon={FileText} title="Docs aren’t here yet" text={(docs.error as Error).message} />;
  } else if (docs.error && !docs.data) {
    body = <ErrorState error={docs.error} assistantName={assistant} onRetry={() => void docs.refetch()} />;
  } else if (!docs.data) {
    body = (
      <ul className="doc-cards" aria-busy="true" aria-label="Loading">
        {[0, 1, 2].map((i) => <li key={i} className="doc-card doc-card-skeleton"><span className="skeleton-line" /><span className="skeleton-line" /></li>)}
      </ul>
    );
  } else if (list.length === 0) {
    body = (
      <EmptyState
        icon={FileText}
        title="No docs yet"
        text={`Start one here, or ask ${assistant} for one, for example: “Draft a one-page plan for the spring launch.”`}
        actions={newDoc}
      />
    );
  } else {
    body = (
      <ul className="doc-cards">
        {list.map((d) => (
          <DocCard key={d.id} doc={d} business={businessName(d.context_id)} assistant={assistant} onOpen={() => go('docs', d.id)} />
        ))}
      </ul>
    );
  }

  return (
    <div className="pane-body">
      <PageHead title="Documents" lead={`Documents you and ${assistant} write together, and share when they’re ready.`}>
        {!notYet && newDoc}
      </PageHead>
      {body}
      {creating && agentId && <NewDocDialog agentId={agentId} onClose={() => setCreating(false)} />}
    </div>
  );
}
