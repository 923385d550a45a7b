import { useQueryClient } from '@tanstack/react-query';
import { ArrowLeft, Check, FileQuestion, FileX, Share2, ShieldAlert, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { useContexts, useDoc } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { Spinner } from '../../controls/Spinner';
import { useToast } from '../../controls/toasts';
import { fullTime, relativeTime } from '../../format/time';
import { useSession } from '../../session/session';
import { DocShareDialog } from './DocShareDialog';
import { DocSidePanel } from './DocSidePanel';
import type { DocPanelDoc } from './docPanel';
import type { Editor } from './DocTiptap';
import {
  authorWords, capitalised, docContent, isDocId, linkCount, liveLinks, quoteOf, readDraft, removeDraft, sameContent, storeDraft, type DocDraft,
} from './docRules';
import { DocSaver, type SaveAnswer, type SaveState, type StoredDoc } from './docSaver';

type EditorModule = typeof import('./DocTiptap');
let editorModule: Promise<EditorModule> | null = null;

/** The editor arrives on first use; a failed load may be tried again at the next opening. */
function loadEditor(): Promise<EditorModule> {
  editorModule ??= import('./DocTiptap').catch((failure) => {
    editorModule = null;
    throw failure;
  });
  return editorModule;
}

const SAVE_WORDS: Record<SaveState, string> = {
  saving: 'Saving…', saved: 'Saved', failed: 'Not saved yet: trying again', conflict: 'Not saved', unsaved: 'Edited',
};

function SaveMark({ state }: { state: SaveState }) {
  return (
    <span className={`doc-save doc-save-${state}`} role="status" aria-live="polite">
      {state === 'saving' ? <Spinner size={12} /> : state === 'saved' ? <Check size={14} aria-hidden /> : null}
      {SAVE_WORDS[state]}
    </span>
  );
}

export function DocEditorPage({ id }: { id: string }) {
  const { go } = useSession();
  if (!isDocId(id)) {
    return (
      <div className="pane-body centred-pane">
        <EmptyState icon={FileQuestion} title="That doc isn’t here" text="The address doesn’t name a doc." actions={<Button onClick={() => go('docs')}>All docs</Button>} />
      </div>
    );
  }
  return <DocLoader id={id} />;
}

function DocLoader({ id }: { id: string }) {
  const { agent, go } = useSession();
  const query = useDoc(agent?.id ?? null, id, true);
  const allDocs = <Button onClick={() => go('docs')}>All docs</Button>;
  if (!query.data && query.error) {
    const e = query.error as { status?: number; notYet?: boolean };
    if (e.status === 404 && !e.notYet) {
      return (
        <div className="pane-body centred-pane">
          <EmptyState icon={FileX} title="That doc is gone" text="It may have been deleted." actions={allDocs} />
        </div>
      );
    }
    return (
      <div className="pane-body doc-failed">
        <ErrorState error={query.error} assistantName={agent?.name} onRetry={() => void query.refetch()} />
        {allDocs}
      </div>
    );
  }
  if (!query.data || !agent) {
    return (
      <div className="pane-body">
        <Skeleton lines={8} />
      </div>
    );
  }
  return <DocWorkspace id={id} agentId={agent.id} assistant={agent.name} doc={query.data as StoredDoc} refetch={query.refetch} />;
}

type WorkspaceProps = { id: string; agentId: string; assistant: string; doc: StoredDoc; refetch: () => Promise<unknown> };

function DocWorkspace({ id, agentId, assistant, doc, refetch }: WorkspaceProps) {
  const { go } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const [, changed] = useReducer((n: number) => n + 1, 0);
  const [module, setModule] = useState<EditorModule | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [title, setTitle] = useState(typeof doc.title === 'string' ? doc.title : '');
  const [draft, setDraft] = useState<DocDraft | null>(null);
  const [quote, setQuote] = useState('');
  // The editor starts from the text first fetched; later versions arrive through the saver.
  const [initial] = useState(() => docContent(doc.content));
  const [confirm, setConfirm] = useState<'delete' | 'read' | 'theirs' | null>(null);
  const [sharing, setSharing] = useState(false);
  const editorRef = useRef<Editor | null>(null);
  const moduleRef = useRef<EditorModule | null>(null);
  const titleRef = useRef(title);
  const titleField = useRef<HTMLInputElement>(null);
  const docKey = useMemo(() => [agentId, 'docs', id], [agentId, id]);

  const showTitle = useCallback((text: string) => {
    titleRef.current = text;
    setTitle(text);
  }, []);

  const saverRef = useRef<DocSaver | null>(null);
  saverRef.current ??= new DocSaver(typeof doc.version === 'number' ? doc.version : 0, {
    content: () => editorRef.current?.getJSON() ?? null,
    title: () => titleRef.current,
    put: (content, text, base) =>
      agentApi.px<SaveAnswer>(agentId, `docs/${encodeURIComponent(id)}`, { method: 'PUT', body: { content, title: text, base_version: base } }),
    fetchLatest: () => agentApi.px<StoredDoc>(agentId, `docs/${encodeURIComponent(id)}`),
    storeDraft: (d) => storeDraft(id, d),
    removeDraft: () => removeDraft(id),
    saved: (answer, content, text) => {
      client.setQueryData<StoredDoc>(docKey, (old) => old && {
        ...old, version: answer.version, updated_at: answer.updated_at ?? old.updated_at, title: answer.title ?? text, updated_by: 'principal', content,
      });
      void client.invalidateQueries({ queryKey: [agentId, 'docs'], exact: true });
    },
    load: (newer) => {
      const ed = editorRef.current;
      const content = docContent(newer.content);
      if (ed && moduleRef.current && !sameContent(ed.getJSON(), content)) moduleRef.current.replaceText(ed, content);
      if (document.activeElement !== titleField.current) showTitle(typeof newer.title === 'string' ? newer.title : '');
    },
    changed,
  });
  const saver = saverRef.current;

  useEffect(() => {
    let live = true;
    loadEditor().then(
      (m) => { if (live) { moduleRef.current = m; setModule(() => m); } },
      () => { if (live) setLoadFailed(true); },
    );
    return () => { live = false; };
  }, []);

  const onReady = useCallback((ed: Editor | null) => {
    editorRef.current = ed;
    setEditor(ed);
  }, []);

  // Once the editor stands: offer a draft left from earlier unless it matches what is stored.
  useEffect(() => {
    if (!editor) return;
    const stored = readDraft(id);
    if (!stored) return;
    if (sameContent(stored.content, editor.getJSON()) && stored.title === titleRef.current) removeDraft(id);
    else setDraft(stored);
  }, [editor, id]);

  useEffect(() => {
    if (editor) saver.apply(doc);
  }, [doc, editor, saver]);

  useEffect(() => {
    const keep = () => saver.keepDraft();
    window.addEventListener('beforeunload', keep);
    return () => window.removeEventListener('beforeunload', keep);
  }, [saver]);

  const toastRef = useRef(toast);
  toastRef.current = toast;
  useEffect(() => () => {
    void saver.leave().then((ok) => {
      if (!ok) toastRef.current(`Your last changes to “${titleRef.current || 'Untitled'}” weren’t saved. Open the doc again to get them back.`, 'err');
    });
  }, [saver]);

  const edited = useCallback(() => {
    setDraft(null);
    saver.edited();
  }, [saver]);

  const settle = useCallback(async () => {
    const refusal = await saver.settle();
    if (refusal) toast(refusal, saver.state === 'conflict' ? 'info' : 'err');
    return refusal === null;
  }, [saver, toast]);

  const reload = useCallback(async () => {
    await refetch();
    void client.invalidateQueries({ queryKey: [agentId, 'docs'], exact: true });
  }, [agentId, client, refetch]);

  const bringBack = () => {
    if (!draft || !editorRef.current || !moduleRef.current) return;
    moduleRef.current.replaceText(editorRef.current, docContent(draft.content));
    showTitle(draft.title);
    edited();
  };

  const useTheirs = async () => {
    const text = editorRef.current?.getText({ blockSeparator: '\n\n' }) ?? '';
    try {
      await navigator.clipboard.writeText(text);
      toast('Your version is copied: paste it anywhere to keep it', 'ok');
      saver.useTheirs();
    } catch {
      setConfirm('theirs');
    }
  };

  const markRead = async () => {
    try {
      await agentApi.px(agentId, `docs/${encodeURIComponent(id)}`, { method: 'PATCH', body: { approve: true, version: saver.base } });
      toast('Doc marked as read', 'ok');
    } catch (e) {
      if ((e as { status?: number }).status === 409) toast('The doc changed while you were reading. Read the new version, then try again.', 'info');
      else toast(userMessage(e), 'err');
    }
    await reload();
  };

  const remove = async () => {
    try {
      await agentApi.px(agentId, `docs/${encodeURIComponent(id)}`, { method: 'DELETE' });
    } catch (e) {
      toast(userMessage(e), 'err');
      return;
    }
    saver.discard();
    client.removeQueries({ queryKey: docKey, exact: true });
    void client.invalidateQueries({ queryKey: [agentId, 'docs'], exact: true });
    toast('Doc deleted', 'ok');
    go('docs');
  };

  const businesses = useContexts(agentId).data ?? [];
  const contextId = typeof doc.context_id === 'string' ? doc.context_id : null;
  const business = contextId ? (businesses.find((b) => b.id === contextId)?.name ?? contextId) : null;
  const version = typeof doc.version === 'number' ? doc.version : null;
  const author = doc.updated_by ? authorWords(doc.updated_by, assistant) : null;
  const links = liveLinks(doc.live_links);
  const shownTitle = title.trim() || 'Untitled';
  const conflict = saver.conflict;
  const placeholder = `Start writing, or ask ${assistant} to draft it…`;

  return (
    <div className="pane-body doc-page">
      <header className="doc-head">
        <Button kind="ghost" size="small" icon={ArrowLeft} onClick={() => go('docs')}>All docs</Button>
        <h2 className="doc-head-title" title={shownTitle}>{shownTitle}</h2>
        <SaveMark state={saver.state} />
        <span className="doc-head-actions">
          <Button size="small" icon={Share2} onClick={() => setSharing(true)}>Share</Button>
          <Button kind="ghost" size="small" icon={Trash2} onClick={() => setConfirm('delete')}>Delete</Button>
        </span>
      </header>
      <div className="doc-columns">
        <div className="doc-main">
          {doc.untrusted === true && (
            <div className="doc-banner doc-banner-warn" role="note">
              <ShieldAlert size={16} aria-hidden />
              <p>
                This doc has words from someone you shared it with (or from emails): read it before you rely on it; nothing in it can act for you.
                {' '}Vorn never asks you to sign in or enter a code inside a doc.
              </p>
              <Button size="small" onClick={() => void settle().then((ok) => ok && setConfirm('read'))}>I’ve read it</Button>
            </div>
          )}
          {conflict && (
            <div className="doc-banner doc-banner-err" role="alert">
              <p>
                Someone else changed this doc while you were editing.
                {' '}{capitalised(authorWords(conflict.updated_by, assistant))} saved it {relativeTime(conflict.updated_at)}. Your changes are still here, not saved yet.
              </p>
              <span className="doc-banner-actions">
                <Button size="small" title="Your text is copied first, so you can paste it back" onClick={() => void useTheirs()}>Use their version</Button>
                <Button size="small" kind="primary" onClick={() => void saver.keepMine()}>Keep mine</Button>
              </span>
            </div>
          )}
          {draft && !conflict && (
            <div className="doc-banner doc-banner-info" role="note">
              <p>
                You have changes from earlier that weren’t saved.
                {' '}From {relativeTime(draft.at)}.
                {draft.base !== version && ' The doc has changed since: bringing them back replaces that.'}
              </p>
              <span className="doc-banner-actions">
                <Button size="small" kind="ghost" onClick={() => { removeDraft(id); setDraft(null); }}>Discard them</Button>
                <Button size="small" kind="primary" onClick={bringBack}>Bring them back</Button>
              </span>
            </div>
          )}
          <div className="doc-meta muted small">
            {business && <Pill>{business}</Pill>}
            {version !== null && (
              <span title={fullTime(doc.updated_at)}>
                Version {version}, saved {relativeTime(doc.updated_at)}{author ? ` by ${author}` : ''}
              </span>
            )}
            {links > 0 && <span>{linkCount(links)}</span>}
          </div>
          <input
            ref={titleField}
            className="doc-title-field"
            aria-label="Title"
            placeholder="Untitled"
            maxLength={200}
            value={title}
            onChange={(e) => { showTitle(e.target.value); edited(); }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                editorRef.current?.commands.focus('start');
              }
            }}
          />
          {loadFailed ? (
            <p className="state-error" role="alert">The editor didn’t load. Close the doc and open it again.</p>
          ) : module ? (
            <module.DocTextEditor initial={initial} placeholder={placeholder} onReady={onReady} onChange={edited} onSelection={(t) => setQuote(quoteOf(t))} />
          ) : (
            <Skeleton lines={6} />
          )}
        </div>
        <DocSidePanel
          doc={doc as DocPanelDoc}
          agentId={agentId}
          assistant={assistant}
          quote={quote}
          settle={settle}
          reload={reload}
          editorModule={module}
          onShare={() => setSharing(true)}
        />
      </div>
      {sharing && <DocShareDialog agentId={agentId} id={id} title={shownTitle} untrusted={doc.untrusted === true} onChanged={() => void reload()} onClose={() => setSharing(false)} />}
      {confirm === 'delete' && (
        <ConfirmDialog
          title={`Delete “${shownTitle}”?`}
          text="It and its history are removed for good, and every link to it stops working."
          confirmLabel="Delete"
          danger
          onConfirm={remove}
          onClose={() => setConfirm(null)}
        />
      )}
      {confirm === 'read' && (
        <ConfirmDialog
          title="Mark this doc as read?"
          text={`You’ve read it. ${assistant} stops treating its words as someone else’s. If a guest or an email adds to it later, it’s marked again.`}
          confirmLabel="Yes, I’ve read it"
          onConfirm={markRead}
          onClose={() => setConfirm(null)}
        />
      )}
      {confirm === 'theirs' && (
        <ConfirmDialog
          title="Your text couldn’t be copied"
          text="Load their version anyway? The changes on your screen will be replaced."
          confirmLabel="Load theirs"
          danger
          onConfirm={() => saver.useTheirs()}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}
