import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { useDraft } from '../../controls/drafts';
import { useToast } from '../../controls/toasts';
import { fullTime, relativeTime } from '../../format/time';
import { DocHistory } from './DocHistory';
import { DocShareTab } from './DocShareTab';
import { docPath, type PanelProps } from './docPanel';
import {
  authorWords, commentThreads, itemAuthor, suggestionChange, type Comment, type Suggestion, type Thread,
} from './docRules';

type Tab = 'suggestions' | 'comments' | 'history' | 'share';
const list = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** The author, a warning pill for words from outside, and when. */
function Byline({ item, assistant }: { item: Suggestion | Comment; assistant: string }) {
  const author = item.author?.trim();
  return (
    <span className="doc-byline muted small">
      {item.outside ? <Pill tone="warn">from {author || 'a guest'}</Pill> : <span>{itemAuthor(item, assistant)}</span>}
      <span title={fullTime(item.created_at)}>{relativeTime(item.created_at)}</span>
    </span>
  );
}

function Change({ suggestion }: { suggestion: Suggestion }) {
  const c = suggestionChange(suggestion);
  if (c.kind === 'replace') return <p className="doc-change">Replace “<s>{c.old}</s>” with “<u>{c.new}</u>”</p>;
  if (c.kind === 'add') return <p className="doc-change">Add “<u>{c.new}</u>”</p>;
  return <p className="doc-change">Remove “<s>{c.old}</s>”</p>;
}

function Suggestions({ doc, agentId, assistant, settle, reload }: PanelProps) {
  const toast = useToast();
  const [busy, setBusy] = useState<string | null>(null);
  const all = list<Suggestion>(doc.suggestions);
  const open = all.filter((s) => s.status === 'open');
  const decided = all.filter((s) => s.status !== 'open');
  const decide = async (s: Suggestion, accept: boolean) => {
    setBusy(`${s.id}:${accept}`);
    try {
      if (!(await settle())) return;
      await agentApi.px(agentId, `${docPath(doc)}/suggestions/${encodeURIComponent(s.id)}/${accept ? 'accept' : 'reject'}`, { method: 'POST' });
      toast(accept ? 'Change made' : 'Suggestion turned down', 'ok');
      await reload();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="doc-tab-body">
      {open.length === 0 ? (
        <p className="muted small">No suggestions waiting. When someone you share this with suggests a change, it shows here for you to accept or turn down.</p>
      ) : (
        <ul className="doc-items">
          {open.map((s) => (
            <li key={s.id} className="doc-item">
              <Change suggestion={s} />
              {s.note && <p className="small">{s.note}</p>}
              <Byline item={s} assistant={assistant} />
              <span className="doc-item-actions">
                <Button size="small" kind="primary" busy={busy === `${s.id}:true`} disabled={busy !== null} onClick={() => void decide(s, true)}>Accept</Button>
                <Button size="small" busy={busy === `${s.id}:false`} disabled={busy !== null} onClick={() => void decide(s, false)}>Turn down</Button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {decided.length > 0 && (
        <details className="doc-disclosure">
          <summary>Decided ({decided.length})</summary>
          <ul className="doc-items">
            {decided.map((s) => (
              <li key={s.id} className="doc-item doc-item-quiet">
                <Change suggestion={s} />
                <span className="muted small">
                  {s.status === 'accepted' ? 'Accepted' : 'Turned down'}
                  {s.decided_by ? ` by ${authorWords(s.decided_by, assistant)}` : ''}
                  {s.decided_at ? ` ${relativeTime(s.decided_at)}` : ''}
                </span>
              </li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}

const sendKeys = (e: React.KeyboardEvent, send: () => void) => {
  if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
    e.preventDefault();
    send();
  }
};

function ThreadView({ thread, doc, agentId, assistant, reload }: { thread: Thread } & Pick<PanelProps, 'doc' | 'agentId' | 'assistant' | 'reload'>) {
  const toast = useToast();
  const { comment } = thread;
  // The reply being written, or null while none is.
  const [reply, setReply] = useDraft<string | null>(`doc-reply:${agentId}:${docPath(doc)}:${comment.id}`, null);
  const replying = reply !== null;
  const [busy, setBusy] = useState(false);
  const resolved = Boolean(comment.resolved_at);
  const act = async (request: () => Promise<unknown>, after?: () => void) => {
    setBusy(true);
    try {
      await request();
      after?.();
      await reload();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(false);
    }
  };
  const resolve = (value: boolean) =>
    act(() => agentApi.px(agentId, `${docPath(doc)}/comments/${encodeURIComponent(comment.id)}`, { method: 'PATCH', body: { resolved: value } }));
  const send = () => {
    const text = reply?.trim();
    if (!text || busy) return;
    void act(
      () => agentApi.px(agentId, `${docPath(doc)}/comments`, { method: 'POST', body: { body: text, parent_id: comment.id } }),
      () => setReply(null),
    );
  };
  return (
    <li className={`doc-item ${resolved ? 'doc-item-quiet' : ''}`}>
      {comment.quote && <blockquote className="doc-quote">{comment.quote}</blockquote>}
      <Byline item={comment} assistant={assistant} />
      <p className="doc-comment-body">{comment.body}</p>
      {thread.replies.map((r) => (
        <div key={r.id} className="doc-reply">
          <Byline item={r} assistant={assistant} />
          <p className="doc-comment-body">{r.body}</p>
        </div>
      ))}
      {reply !== null && !resolved && (
        <div className="doc-reply-box">
          <textarea className="field" rows={2} aria-label="Reply" value={reply} autoFocus onChange={(e) => setReply(e.target.value)} onKeyDown={(e) => sendKeys(e, send)} />
          <span className="doc-item-actions">
            <Button size="small" kind="ghost" onClick={() => setReply(null)}>Cancel</Button>
            <Button size="small" kind="primary" busy={busy} disabled={!reply.trim()} onClick={send}>Send</Button>
          </span>
        </div>
      )}
      <span className="doc-item-actions">
        {resolved ? (
          <Button size="small" busy={busy} onClick={() => void resolve(false)}>Reopen</Button>
        ) : (
          <>
            {!replying && <Button size="small" onClick={() => setReply('')}>Reply</Button>}
            <Button size="small" busy={busy && !replying} disabled={busy} onClick={() => void resolve(true)}>Resolve</Button>
          </>
        )}
      </span>
    </li>
  );
}

function Comments(props: PanelProps) {
  const { doc, agentId, quote, reload } = props;
  const toast = useToast();
  const [body, setBody] = useDraft(`doc-comment:${agentId}:${docPath(doc)}`, '');
  const [busy, setBusy] = useState(false);
  const { open, resolved } = commentThreads(list<Comment>(doc.comments));
  const post = async () => {
    if (!body.trim() || busy) return;
    setBusy(true);
    try {
      await agentApi.px(agentId, `${docPath(doc)}/comments`, { method: 'POST', body: { body: body.trim(), ...(quote ? { quote } : {}) } });
      setBody('');
      toast('Comment added', 'ok');
      await reload();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(false);
    }
  };
  const threads = (items: Thread[]) => (
    <ul className="doc-items">{items.map((t) => <ThreadView key={t.comment.id} thread={t} {...props} />)}</ul>
  );
  return (
    <div className="doc-tab-body">
      <div className="doc-new-comment">
        {quote ? (
          <figure className="doc-quote-pick">
            <figcaption className="muted small">On the text</figcaption>
            <blockquote className="doc-quote">{quote}</blockquote>
          </figure>
        ) : (
          <p className="muted small">Select some text in the doc to comment on it.</p>
        )}
        <textarea className="field" rows={3} aria-label="Add a comment" placeholder="Add a comment" value={body}
          onChange={(e) => setBody(e.target.value)} onKeyDown={(e) => sendKeys(e, () => void post())} />
        <Button size="small" kind="primary" busy={busy} disabled={!body.trim()} onClick={() => void post()}>Comment</Button>
      </div>
      {open.length ? threads(open) : <p className="muted small">No open comments.</p>}
      {resolved.length > 0 && (
        <details className="doc-disclosure">
          <summary>Resolved ({resolved.length})</summary>
          {threads(resolved)}
        </details>
      )}
    </div>
  );
}

export function DocSidePanel(props: PanelProps) {
  const [tab, setTab] = useState<Tab>('suggestions');
  const openSuggestions = list<Suggestion>(props.doc.suggestions).filter((s) => s.status === 'open').length;
  const openThreads = commentThreads(list<Comment>(props.doc.comments)).open.length;
  const tabs: Array<{ id: Tab; label: string; count?: number; countLabel?: string }> = [
    { id: 'suggestions', label: 'Suggestions', count: openSuggestions },
    { id: 'comments', label: 'Comments', count: openThreads, countLabel: `${openThreads} open` },
    { id: 'history', label: 'History' },
    { id: 'share', label: 'Share' },
  ];
  return (
    <aside className="doc-side" aria-label="Suggestions, comments, history and sharing">
      <div className="doc-side-tabs" role="tablist">
        {tabs.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} className={tab === t.id ? 'on' : ''} onClick={() => setTab(t.id)}>
            {t.label}
            {t.count ? <span className="seg-badge" aria-label={t.countLabel ?? String(t.count)}>{t.count}</span> : null}
          </button>
        ))}
      </div>
      {tab === 'suggestions' && <Suggestions {...props} />}
      {tab === 'comments' && <Comments {...props} />}
      {tab === 'history' && <DocHistory {...props} />}
      {tab === 'share' && <DocShareTab {...props} />}
    </aside>
  );
}
