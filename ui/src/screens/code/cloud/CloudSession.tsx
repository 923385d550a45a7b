import { ExternalLink, Send, Share2, Square, Undo2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isDemoMode } from '../../../bridge/demoMode';
import { userMessage } from '../../../bridge/errors';
import { segment } from '../../../bridge/pathEncoding';
import { fileToBase64, portalRequest } from '../../../bridge/portal';
import { Button } from '../../../controls/Button';
import { Segmented } from '../../../controls/choices';
import { useDraft } from '../../../controls/drafts';
import { ConfirmDialog } from '../../../controls/Modal';
import { ErrorState, Skeleton } from '../../../controls/states';
import { Spinner } from '../../../controls/Spinner';
import { readHeld, writeHeld } from '../../../controls/accountStore';
import { useToast } from '../../../controls/toasts';
import { Markdown } from '../../../markdown/Markdown';
import { withoutScheme } from '../publishRules';
import { FIRST_MESSAGE_KEY, projectPath, type Project } from './cloudProjects';
import { projectConnection, sessionPath, writePath } from './projectConnection';
import { createNormaliser, emptyView, rebuildView, reduceView, type Raw, type StoredMessage, type Turn, type View } from './projectEvents';
import { ProjectFiles } from './ProjectFiles';
import { ProjectTerminal } from './ProjectTerminal';
import { ToolCard } from './ToolCard';

const REDRAW_MS = 33;
const ALIVE_MS = 60_000;
const FOLLOW_PX = 80;
type Side = 'files' | 'terminal' | 'preview';
type Phase = { kind: 'connecting' } | { kind: 'ready' } | { kind: 'failed'; error: unknown };
type SessionList = { data?: Array<{ id: string; time?: { updated?: number } }> };

const sentence = (failure: unknown) => userMessage(failure, 'Something went wrong');
const statusOf = (failure: unknown) => (failure as { status?: number } | null)?.status;

function takeFirstMessage(pid: string): string | null {
  const text = readHeld<string>(FIRST_MESSAGE_KEY + pid);
  writeHeld(FIRST_MESSAGE_KEY + pid, undefined);
  return typeof text === 'string' && text.trim() ? text : null;
}

function TurnView({ turn, canUndo, onUndo }: { turn: Turn; canUndo: boolean; onUndo: () => void }) {
  return (
    <>
      {turn.prompt && (
        <div className="cloud-prompt">
          <div className="code-user">{turn.prompt.text}</div>
          {canUndo && turn.prompt.id && (
            <Button size="small" kind="ghost" icon={Undo2} title="Put the files back as they were before this message" onClick={onUndo}>Undo from here</Button>
          )}
        </div>
      )}
      {turn.items.map((item, i) => {
        if (item.kind === 'tool') return <ToolCard key={item.call || i} tool={item} />;
        if (item.kind === 'error') return <p key={i} className="cloud-error-line">{item.text}</p>;
        if (item.kind === 'thinking') {
          return (
            <details key={i} className="code-reasoning">
              <summary>Thinking</summary>
              <p>{item.text}</p>
            </details>
          );
        }
        return <div key={i} className="code-assistant"><Markdown text={item.text} /></div>;
      })}
      {turn.outcome === 'stopped' && <p className="code-quiet">Stopped.</p>}
      {turn.outcome === 'failed' && <p className="code-quiet">It couldn’t finish.</p>}
    </>
  );
}

type Props = { project: Project; onStopped: () => void; onReconnecting: (on: boolean) => void; onShare: () => void };

/** The live coding session on a running project's computer, with its files, terminal and preview. */
export function CloudSession({ project, onStopped, onReconnecting, onShare }: Props) {
  const toast = useToast();
  const pid = project.id;
  const conn = useMemo(() => projectConnection(pid), [pid]);
  const [phase, setPhase] = useState<Phase>({ kind: 'connecting' });
  const [view, setView] = useState<View>(emptyView);
  const [hasSession, setHasSession] = useState(false);
  const [planFirst, setPlanFirst] = useState(true);
  const [text, setText] = useDraft(`cloud-prompt:${pid}`, '');
  const [side, setSide] = useState<Side>('files');
  const [terminalOpen, setTerminalOpen] = useState(false);
  const [previewUrl, setPreviewUrl] = useState(project.preview_url);
  const [filesTick, setFilesTick] = useState(0);
  const [dragging, setDragging] = useState(false);
  const [undoAt, setUndoAt] = useState<string | null>(null);
  const viewRef = useRef(view);
  const sid = useRef<string | null>(null);
  const normalise = useRef(createNormaliser());
  const redraw = useRef<ReturnType<typeof setTimeout> | null>(null);
  const feed = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const picker = useRef<HTMLInputElement>(null);
  const callbacks = useRef({ onStopped, onReconnecting });
  callbacks.current = { onStopped, onReconnecting };
  const ready = phase.kind === 'ready';

  const show = useCallback((next: View, now = false) => {
    viewRef.current = next;
    if (now) {
      if (redraw.current) clearTimeout(redraw.current);
      redraw.current = null;
      setView(next);
      return;
    }
    redraw.current ??= setTimeout(() => {
      redraw.current = null;
      setView(viewRef.current);
    }, REDRAW_MS);
  }, []);

  const rebuild = useCallback(async () => {
    if (!sid.current) return;
    const answer = await conn.call<{ data?: StoredMessage[] }>('GET', sessionPath(sid.current, 'message'));
    normalise.current = createNormaliser();
    show(rebuildView(answer?.data ?? [], sid.current), true);
  }, [conn, show]);

  const onEvent = useCallback((raw: Raw) => {
    const session = (raw.data as { sessionID?: unknown } | undefined)?.sessionID;
    if (typeof session === 'string' && session !== sid.current) return;
    let next = viewRef.current;
    for (const e of normalise.current(raw)) {
      next = reduceView(next, e);
      if (e.type === 'turn.done') setFilesTick((t) => t + 1);
    }
    if (next !== viewRef.current) show(next);
  }, [show]);

  // Connecting, again on every "Try again".
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let gone = false;
    let unsubscribe: (() => void) | null = null;
    let wasOpen = false;
    setPhase({ kind: 'connecting' });
    (async () => {
      try {
        const { preview_url } = await conn.connect();
        if (gone) return;
        setPreviewUrl(preview_url);
        const sessions = (await conn.call<SessionList>('GET', '/api/session'))?.data ?? [];
        const latest = [...sessions].sort((a, b) => (b.time?.updated ?? 0) - (a.time?.updated ?? 0))[0];
        sid.current = latest?.id ?? null;
        setHasSession(Boolean(latest));
        if (latest) await rebuild();
        if (gone) return;
        const stop = await conn.subscribe(onEvent, (state) => {
          if (state === 'stopped') callbacks.current.onStopped();
          else if (state === 'connecting' && wasOpen) callbacks.current.onReconnecting(true);
          else if (state === 'open') {
            // Events missed while the stream was down come back with the stored messages.
            if (wasOpen) void rebuild().catch(() => undefined);
            wasOpen = true;
            callbacks.current.onReconnecting(false);
          }
        });
        if (gone) return stop();
        unsubscribe = stop;
        setPhase({ kind: 'ready' });
      } catch (error) {
        if (gone) return;
        setPhase({ kind: 'failed', error });
        if (statusOf(error) === 409) callbacks.current.onStopped();
      }
    })();
    return () => {
      gone = true;
      unsubscribe?.();
      callbacks.current.onReconnecting(false);
      if (redraw.current) clearTimeout(redraw.current);
      redraw.current = null;
    };
  }, [conn, attempt, onEvent, rebuild]);

  useEffect(() => () => void conn.leave(), [conn]);

  useEffect(() => {
    const alive = () => portalRequest(projectPath(pid, '/alive'), { method: 'POST' }).catch(() => undefined);
    const timer = setInterval(alive, ALIVE_MS);
    return () => clearInterval(timer);
  }, [pid]);

  const send = useCallback(async (raw: string, options: { typed: boolean; agent?: 'plan' | 'build' }) => {
    const body = raw.trim();
    if (!body) return false;
    try {
      if (!sid.current) {
        const agent = options.agent ?? (planFirst ? 'plan' : 'build');
        const created = await conn.call<{ data: { id: string } }>('POST', '/api/session', { body: { title: body.slice(0, 60), agent } });
        sid.current = created.data.id;
        setHasSession(true);
      }
      follow.current = true;
      await conn.call('POST', sessionPath(sid.current, 'prompt'), { body: { text: body, delivery: 'steer' } });
      return true;
    } catch (failure) {
      toast(sentence(failure), 'err');
      if (options.typed) setText((now) => (now.trim() ? now : raw));
      return false;
    }
  }, [conn, planFirst, toast]);

  // The notes of a new project are its first message, sent once.
  useEffect(() => {
    if (!ready || hasSession) return;
    const first = takeFirstMessage(pid);
    if (!first) return;
    setPlanFirst(false);
    void send(first, { typed: false, agent: 'build' });
  }, [ready, hasSession, pid, send]);

  useEffect(() => {
    const box = feed.current;
    if (box && follow.current) box.scrollTop = box.scrollHeight;
  }, [view]);

  const submit = () => {
    if (!ready || !text.trim()) return;
    const typed = text;
    setText('');
    void send(typed, { typed: true });
  };
  const act = (run: () => Promise<unknown>) => run().catch((failure) => toast(sentence(failure), 'err'));
  const stop = () => act(() => conn.call('POST', sessionPath(sid.current!, 'interrupt')));
  const reply = (id: string, decision: 'once' | 'always' | 'reject') =>
    act(() => conn.call('POST', sessionPath(sid.current!, `permission/${segment(id)}/reply`), { body: { decision } }));
  const approve = () => act(async () => {
    await conn.call('POST', sessionPath(sid.current!, 'agent'), { body: { agent: 'build' } });
    show({ ...viewRef.current, plan: null }, true);
    await send('Go ahead with the plan.', { typed: false });
  });
  const undo = async (messageID: string) => {
    try {
      await conn.call('POST', sessionPath(sid.current!, 'revert/stage'), { body: { messageID } });
      await conn.call('POST', sessionPath(sid.current!, 'revert/commit'));
      await rebuild();
      setFilesTick((t) => t + 1);
      toast('Undone', 'ok');
    } catch (failure) {
      toast(sentence(failure), 'err');
    }
  };
  const addFiles = async (files: File[]) => {
    for (const file of files) {
      try {
        await conn.call('POST', writePath(file.name), { rawB64: await fileToBase64(file), timeoutMs: 180_000 });
        toast(`${file.name} added to the project`, 'ok');
      } catch (failure) {
        toast(sentence(failure), 'err');
      }
    }
    setSide('files');
    setFilesTick((t) => t + 1);
  };
  const openPreview = () => {
    if (isDemoMode()) {
      toast('The live preview isn’t part of the demo');
      return;
    }
    toast('Opening the preview in your browser');
    void conn.openPreview().catch((failure) => toast(sentence(failure), 'err'));
  };

  const tokens = view.usage ? (view.usage.tokens.input ?? 0) + (view.usage.tokens.output ?? 0) : 0;
  const sideTabs = [
    { id: 'files', label: 'Files' },
    { id: 'terminal', label: terminalOpen ? 'Terminal •' : 'Terminal' },
    { id: 'preview', label: 'Preview' },
  ];

  return (
    <div
      className="cloud-session"
      onDragOver={(e) => {
        if (!ready || !e.dataTransfer.types.includes('Files')) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(e) => e.currentTarget === e.target && setDragging(false)}
      onDrop={(e) => {
        if (!ready) return;
        e.preventDefault();
        setDragging(false);
        void addFiles([...e.dataTransfer.files]);
      }}
    >
      {dragging && <div className="cloud-dropzone" onDragLeave={() => setDragging(false)}>Drop to add to the project</div>}
      <section className="code-conversation" aria-label="Conversation">
        <div className="code-feed" ref={feed} onScroll={(e) => {
          const box = e.currentTarget;
          follow.current = box.scrollHeight - box.scrollTop - box.clientHeight <= FOLLOW_PX;
        }}>
          {phase.kind === 'connecting' ? (
            <Skeleton lines={5} />
          ) : phase.kind === 'failed' ? (
            <ErrorState error={phase.error} assistantName="This project" onRetry={() => setAttempt((a) => a + 1)} />
          ) : view.turns.length === 0 ? (
            <div className="code-empty">
              <h2>What should it build?</h2>
              <p className="muted">Describe it below. With “Plan first”, it reads the project and your notes and proposes a plan; nothing changes until you approve it.</p>
            </div>
          ) : (
            view.turns.map((turn, i) => <TurnView key={i} turn={turn} canUndo={!view.busy} onUndo={() => setUndoAt(turn.prompt?.id ?? null)} />)
          )}
          {view.busy && (
            <p className="code-quiet cloud-working"><Spinner size={14} /> {view.notice ?? 'Working…'}</p>
          )}
        </div>
        {view.permissions.map((p) => (
          <div key={p.id} className="cloud-question">
            <span>{`Allow it to ${p.action === 'shell' ? 'run' : p.action} ${p.resources.join(', ')}?`}</span>
            <Button size="small" kind="primary" onClick={() => void reply(p.id, 'once')}>Allow once</Button>
            <Button size="small" onClick={() => void reply(p.id, 'always')}>Always</Button>
            <Button size="small" kind="ghost" onClick={() => void reply(p.id, 'reject')}>No</Button>
          </div>
        ))}
        {view.plan && !view.busy && (
          <div className="cloud-question">
            <span><strong>Approve this plan?</strong> It starts work once you do. To change it, say what to change instead.</span>
            <Button size="small" kind="primary" onClick={() => void approve()}>Approve and start</Button>
          </div>
        )}
        <form className="code-prompt" onSubmit={(e) => { e.preventDefault(); submit(); }}>
          <textarea aria-label="Prompt" rows={3} disabled={!ready} value={text} onChange={(e) => setText(e.target.value)}
            placeholder="Describe what to build or change. Drop files here to add them to the project."
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
                e.preventDefault();
                submit();
              }
            }} />
          <div className="code-prompt-foot">
            {hasSession ? (
              <span className="muted small">Ctrl+Enter to send</span>
            ) : (
              <label className="cloud-check small">
                <input type="checkbox" checked={planFirst} onChange={(e) => setPlanFirst(e.target.checked)} /> Plan first, then I approve
              </label>
            )}
            {tokens > 0 && <span className="muted small">{`${Math.round(tokens / 1000)}k tokens`}</span>}
            {view.busy && <Button size="small" kind="danger" icon={Square} onClick={() => void stop()}>Stop</Button>}
            <Button kind="primary" size="small" icon={Send} type="submit" disabled={!ready || !text.trim()}>{view.busy ? 'Redirect' : 'Send'}</Button>
          </div>
        </form>
      </section>
      <aside className="code-side" aria-label="Side panel">
        <Segmented label="Side panel" options={sideTabs} value={side} onChange={(id) => setSide(id as Side)} />
        <div className="code-side-body">
          {side === 'files' && (ready ? (
            <ProjectFiles conn={conn} changed={view.changed} refresh={filesTick} onChoose={() => picker.current?.click()} />
          ) : <Skeleton lines={5} />)}
          <div hidden={side !== 'terminal'} className="code-side-fill">
            <ProjectTerminal conn={conn} active={ready && side === 'terminal'} onOpen={setTerminalOpen} />
          </div>
          {side === 'preview' && (
            <div className="cloud-preview">
              <code>{withoutScheme(previewUrl)}</code>
              <p className="muted small">The live preview of what it’s building. It opens in your browser, signed in as you.</p>
              <div className="row-actions">
                <Button size="small" kind="primary" icon={ExternalLink} disabled={!ready} onClick={openPreview}>Open in browser</Button>
                <Button size="small" icon={Share2} onClick={onShare}>Share preview</Button>
              </div>
              <p className="muted small">It shows the app once the agent has started it. If it’s empty, ask the agent to start the preview. Only you see it, unless you share it.</p>
            </div>
          )}
        </div>
      </aside>
      <input ref={picker} type="file" multiple hidden aria-label="Choose files to add" onChange={(e) => {
        const files = [...(e.target.files ?? [])];
        e.target.value = '';
        if (files.length) void addFiles(files);
      }} />
      {undoAt && (
        <ConfirmDialog title="Undo from here?" text="The files go back to how they were before this message, and what came after it is taken back." confirmLabel="Undo"
          onConfirm={() => undo(undoAt)} onClose={() => setUndoAt(null)} />
      )}
    </div>
  );
}
