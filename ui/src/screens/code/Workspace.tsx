import { Eye, FolderOpen, History, RefreshCw, Send, Square } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { hasNativeBridge, invokeCommand, listenEvent } from '../../bridge/channel';
import { isDemoMode } from '../../bridge/demoMode';
import { userMessage } from '../../bridge/errors';
import { Button } from '../../controls/Button';
import { CopyField } from '../../controls/CopyField';
import { Segmented } from '../../controls/choices';
import { useDraft } from '../../controls/drafts';
import { useToast } from '../../controls/toasts';
import { withoutCodeMarks } from '../../markdown/CodeSpans';
import { useSession } from '../../session/session';
import { ClaudePicker } from './ClaudePicker';
import { sandboxReason } from './sandboxReason';
import { EditorPanel } from './EditorPanel';
import { EnginePicker } from './EnginePicker';
import { FeedRow, type FeedActions } from './Feed';
import { FileTree } from './FileTree';
import { type ClaudeSession, type Folder } from './folders';
import { decidePlan, emptyWorkspace, pendingPlanIndex, reduceEnvelope, replayStored, type Envelope, type WorkspaceState } from './session';
import { keepWorkspace, keptWorkspace, showWorkspace, type Mode } from './store';
import { Terminal } from './Terminal';
import { useFiles } from './useFiles';
import { chooseEngine, DEFAULT_OLLAMA_MODEL, ENGINE_KEY, engineName, engineOf, isOllamaModel, type EngineId } from './engines';
import { readStored, writeStored } from './store';
import { useEngines } from './useEngines';

const MODES = [
  { id: 'plan', label: 'Plan first', title: 'It looks around and proposes a plan; nothing changes until you approve it.' },
  { id: 'build', label: 'Just do it', title: 'It makes the changes and runs commands without asking.' },
];
const SUGGESTIONS = ['Build me a todo app', 'A landing page for my bakery', 'Explain this project'];
type Linked = { id: string; title: string; modified: number; earlierHidden: boolean };
type SendOptions = { typed: boolean; mode?: Mode; rule?: string; allowAll?: boolean };
type Side = 'editor' | 'terminal' | 'plan';

function modeLine(mode: Mode, sandbox: boolean, allowAll: boolean): string {
  if (mode === 'plan') return 'Looks around and proposes a plan. Nothing changes until you approve it.';
  if (sandbox) return 'Runs commands without asking, sandboxed to this folder.';
  if (allowAll) return 'Runs commands without asking (you allowed all commands; no sandbox on this computer).';
  return 'Edits files without asking; asks before running commands (no sandbox on this computer).';
}

// The demo plays made-up turns only outside the desktop window; inside it, turns run for real.
const playsDemoSession = () => isDemoMode() && !hasNativeBridge();

/** What starting a preview answers: `opened` is false when no browser opened it. */
type PreviewAnswer = { url: string; opened?: boolean; problem?: string | null };

export function Workspace({ folder, draft, onBack, onPublish }: { folder: Folder; draft: string | null; onBack: () => void; onPublish?: () => void }) {
  const { info, agent, go } = useSession();
  const toast = useToast();
  const failed = useCallback((failure: unknown) => toast(userMessage(failure, 'Something went wrong'), 'err'), [toast]);
  const preview = async () => {
    try {
      const answer = await invokeCommand<PreviewAnswer>('preview_start', { folderId: folder.id, path: null });
      setPreviewed({ url: answer.url, opened: answer.opened === true, problem: answer.problem ?? null });
    } catch (failure) {
      failed(failure);
    }
  };
  const [state, setState] = useState<WorkspaceState>(() => keptWorkspace(folder.id).state);
  const [mode, setMode] = useState<Mode>(() => (draft !== null ? 'plan' : keptWorkspace(folder.id).mode));
  const [engineId, setEngineId] = useState<EngineId | null>(null);
  const [model, setModel] = useState(() => info?.ollama_model || DEFAULT_OLLAMA_MODEL);
  const engines = useEngines();
  const [allowed, setAllowed] = useState<string[]>([]);
  const [allowAll, setAllowAll] = useState(false);
  const [linked, setLinked] = useState<Linked | null>(null);
  const [prompt, setPrompt] = useDraft(`code-prompt:${folder.id}`, '', draft ?? undefined);
  const [picking, setPicking] = useState(false);
  const [side, setSide] = useState<Side>('editor');
  const [terminalBusy, setTerminalBusy] = useState(false);
  // The address stays in view even when a browser was started: one that starts and dies at once shows
  // nothing, and a started browser is all the opener can tell, so the page is never said to be open.
  const [previewed, setPreviewed] = useState<{ url: string; opened: boolean; problem: string | null } | null>(null);
  const engine = engineOf(engineId) ?? null;
  const holding = useRef<Envelope[] | null>(null);
  // Envelopes, sends and loads all build on the newest state, so every change goes through here.
  const stateRef = useRef(state);
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const commit = useCallback(
    (next: WorkspaceState) => {
      stateRef.current = next;
      setState(next);
      // Kept at once too: an answer that arrives after the person left must still reach the kept state.
      keepWorkspace(folder.id, { state: next, mode: modeRef.current });
    },
    [folder.id],
  );
  const promptBox = useRef<HTMLTextAreaElement>(null);
  const feedEnd = useRef<HTMLDivElement>(null);
  const sandbox = info?.sandbox !== false;
  const showEditor = useCallback(() => setSide('editor'), []);
  const files = useFiles(folder.id, state, toast, showEditor);
  const filesRef = useRef(files);
  filesRef.current = files;

  useEffect(() => keepWorkspace(folder.id, { state, mode }), [folder.id, state, mode]);
  useEffect(() => {
    if (engines.loading) return;
    setEngineId((current) => (engines.failed ? (current ?? 'vorn') : chooseEngine(current, readStored(ENGINE_KEY), (e) => engines.status[e.id].ready)));
    // Detection settling is what matters here, not every render's fresh status object.
  }, [engines.loading, engines.failed, engines.settledAt]);
  useEffect(() => showWorkspace(folder.id), [folder.id]);
  useEffect(() => {
    if (draft === null) return;
    const t = setTimeout(() => promptBox.current?.focus(), 50);
    return () => clearTimeout(t);
  }, [draft]);

  const checkLinked = useCallback(
    async (reload: boolean) => {
      const link = linkedRef.current;
      if (!link || stateRef.current.running) return;
      try {
        const list = await invokeCommand<ClaudeSession[]>('claude_sessions_list', { folderId: folder.id });
        const now = list.find((s) => s.id === link.id);
        if (!now || now.modified === link.modified) return;
        if (reload) void loadClaude(link.id, false);
        else setLinked({ ...link, modified: now.modified });
      } catch {
        // A check that fails changes nothing; the next focus tries again.
      }
    },
    [folder.id],
  );
  const linkedRef = useRef(linked);
  linkedRef.current = linked;

  const afterEnvelope = useCallback(
    (env: Envelope) => {
      const e = env.event;
      if (e.type === 'step.completed' && e.status === 'ok' && Array.isArray(e.files) && e.files.length) {
        const paths = (e.files as Array<{ path?: unknown }>).map((f) => String(f.path ?? ''));
        setTimeout(() => filesRef.current.refreshTree(), 300);
        setTimeout(() => filesRef.current.reread(paths), 150);
      } else if (e.type === 'session.ended') {
        setTimeout(() => void checkLinked(false), 400);
        setTimeout(() => {
          filesRef.current.refreshTree();
          filesRef.current.reread(null);
        }, 300);
      }
    },
    [checkLinked],
  );

  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    void listenEvent('session-event', (payload) => {
      const env = payload as Envelope;
      if (holding.current) {
        holding.current.push(env);
        return;
      }
      const current = stateRef.current;
      if (current.sessionId === null || env?.session_id !== current.sessionId) return;
      const next = reduceEnvelope(current, env);
      if (next === current) return;
      commit(next);
      afterEnvelope(env);
    }).then((un) => (gone ? un() : (stop = un)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [afterEnvelope]);

  // Files made, moved or deleted by another program while the window was elsewhere show on coming back.
  useEffect(() => {
    const onFocus = () => {
      void checkLinked(true);
      filesRef.current.refreshTree();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [checkLinked]);

  // A command of the folder's terminal may have changed its files: the tree shows them once it ends.
  const terminalWasBusy = useRef(terminalBusy);
  useEffect(() => {
    if (terminalWasBusy.current && !terminalBusy) filesRef.current.refreshTree();
    terminalWasBusy.current = terminalBusy;
  }, [terminalBusy]);

  const loadClaude = async (id: string, first: boolean) => {
    try {
      const answer = await invokeCommand<ClaudeSession & { earlier_hidden: boolean; events: Envelope['event'][] }>('claude_session_load', { folderId: folder.id, id });
      if (stateRef.current.running) return;
      const base = first ? emptyWorkspace() : stateRef.current;
      const next = replayStored(base, answer.events ?? []);
      const kept = first ? next : { ...next, usage: base.usage };
      commit(kept);
      setLinked({ id: answer.id, title: answer.title, modified: answer.modified, earlierHidden: answer.earlier_hidden });
      if (first) {
        setEngineId('claude');
        setPicking(false);
      }
    } catch (failure) {
      failed(failure);
      throw failure;
    }
  };

  const send = async (raw: string, options: SendOptions): Promise<boolean> => {
    const text = raw.trim();
    if (!text || state.running || !engine) return false;
    const ready = engines.status[engine.id];
    if (!ready.ready) {
      toast(withoutCodeMarks(ready.reason ?? 'Something went wrong'), 'err');
      return false;
    }
    const ollamaModel = model.trim();
    if (engine.id === 'ollama' && ollamaModel && !isOllamaModel(ollamaModel)) {
      toast('That isn’t an Ollama model name', 'err');
      return false;
    }
    if (options.typed) {
      if (pendingPlanIndex(stateRef.current.items) >= 0) commit(decidePlan(stateRef.current, 'revised'));
      setPrompt('');
    }
    const fresh = state.sessionId === null;
    if (fresh) holding.current = [];
    const args = {
      session_id: state.sessionId,
      folder_id: folder.id,
      agent: engine.agent,
      vorn_model: engine.id === 'vorn',
      ollama: engine.id === 'ollama',
      model: engine.id === 'ollama' ? ollamaModel || DEFAULT_OLLAMA_MODEL : null,
      claude_session: fresh ? (linked?.id ?? null) : null,
      prompt: text,
      mode: options.mode ?? mode,
      allow: options.rule ? [...allowed, options.rule] : allowed,
      allow_all: options.allowAll ?? allowAll,
      assistant: agent?.id ?? null,
    };
    try {
      const id = await invokeCommand<string>('session_start', { args });
      const held = holding.current ?? [];
      holding.current = null;
      let next: WorkspaceState = { ...stateRef.current, sessionId: id };
      for (const env of held) if (env?.session_id === id) next = reduceEnvelope(next, env);
      commit(next);
      held.filter((env) => env?.session_id === id).forEach(afterEnvelope);
      return true;
    } catch (failure) {
      holding.current = null;
      failed(failure);
      if (options.typed) setPrompt(raw);
      return false;
    }
  };

  const actions: FeedActions = {
    planMode: mode === 'plan',
    running: state.running,
    sandbox,
    allowAll,
    codex: engine?.id === 'codex',
    allowed,
    approvePlan: () => {
      const plan = pendingPlanIndex(stateRef.current.items);
      void send('The plan is approved. Go ahead and carry it out.', { typed: false, mode: 'build' }).then((ok) => {
        if (!ok) return;
        commit(decidePlan(stateRef.current, 'approved', plan));
        setMode('build');
      });
    },
    changePlan: () => promptBox.current?.focus(),
    allowAllCommands: () => {
      if (!sandbox) setAllowAll(true);
      setMode('build');
      void send('I’ve allowed all commands for this session. Please carry on.', { typed: false, mode: 'build', allowAll: true });
    },
    allowCommand: (rule) => {
      setAllowed((list) => [...list, rule]);
      void send('I’ve allowed that command for this session. Please try it again.', { typed: false, rule });
    },
    openFile: (path) => void files.open(path, true),
  };

  const pending = pendingPlanIndex(state.items) >= 0;
  const lastItem = state.items[state.items.length - 1];
  const lastText = lastItem && 'text' in lastItem ? lastItem.text : '';
  const feed = useRef<HTMLDivElement>(null);
  useEffect(() => {
    feedEnd.current?.scrollIntoView({ block: 'end' });
  }, [state.items.length, state.running]);
  useEffect(() => {
    const box = feed.current;
    if (box && box.scrollHeight - box.scrollTop - box.clientHeight < 240) feedEnd.current?.scrollIntoView({ block: 'end' });
  }, [lastText]);

  const pickEngine = (id: EngineId) => {
    writeStored(ENGINE_KEY, id);
    if (id !== 'claude' && linked && state.sessionId === null) {
      setLinked(null);
      commit(emptyWorkspace());
      toast('Started fresh: a Claude Code session continues with Claude Code');
    }
    setEngineId(id);
  };

  const done = state.plan.filter((p) => p.status === 'completed').length;
  const sideTabs = useMemo(
    () => [
      { id: 'editor', label: files.openFiles.length ? `Editor ${files.openFiles.length}` : 'Editor' },
      { id: 'terminal', label: terminalBusy ? 'Terminal •' : 'Terminal' },
      { id: 'plan', label: state.plan.length ? `Plan ${done}/${state.plan.length}` : 'Plan' },
    ],
    [files.openFiles.length, terminalBusy, state.plan.length, done],
  );
  const engineLabel = engine ? engineName(engine.id) : 'The engine';

  return (
    <>
      <header className="bar drag code-bar">
        <nav className="code-crumbs" aria-label="Where you are">
          <button type="button" className="link-button" onClick={onBack}>
            Code
          </button>
          <span aria-hidden>/</span>
          <span title={folder.path}>{folder.name}</span>
        </nav>
        {state.running && <span className="code-working">{`${engineLabel} is working…`}</span>}
        <div className="code-bar-tools">
          <EnginePicker
            engine={engineId}
            model={model}
            status={engines.status}
            disabled={state.running}
            onEngine={pickEngine}
            onModel={setModel}
            onAddKey={() => go('settings', 'code')}
          />
          <div title="How to start">
            <Segmented label="How to start" options={MODES} value={mode} onChange={(id) => setMode(id as Mode)} />
          </div>
          {state.running && (
            <Button kind="danger" size="small" icon={Square} onClick={() => invokeCommand('session_stop', { sessionId: state.sessionId }).catch(failed)}>
              Stop
            </Button>
          )}
          <Button size="small" icon={Eye} onClick={() => void preview()}>
            Preview
          </Button>
          {onPublish && (
            <Button size="small" kind="primary" onClick={onPublish}>
              Publish
            </Button>
          )}
        </div>
      </header>
      <div className={`code-workspace${side === 'editor' && files.openFiles.length ? ' wide-side' : ''}`}>
        <FileTree files={files} changed={state.changed} />
        <section className="code-conversation" aria-label="Conversation">
          {previewed && (
            <div className="code-linked" role="status">
              <div>
                {previewed.opened ? (
                  <p>{`The preview is at ${previewed.url}. It was handed to your browser: nothing opened? Copy the address into a browser.`}</p>
                ) : (
                  <p>{`Your browser didn’t open${previewed.problem ? ` (${previewed.problem})` : ''}. Copy the address below into a browser to see the preview.`}</p>
                )}
                <CopyField label="Preview address" value={previewed.url} />
              </div>
              <Button size="small" kind="ghost" onClick={() => setPreviewed(null)}>Close</Button>
            </div>
          )}
          {linked && (
            <div className="code-linked">
              <div>
                <strong>Claude Code session</strong> {linked.title}
                <p className="muted small">
                  Kept in step with Claude Code: carry on here or with <code>claude --resume</code>, one at a time.
                  {linked.earlierHidden && ' Only the newest part is shown; Claude Code still has all of it.'}
                </p>
              </div>
              <Button size="small" icon={RefreshCw} disabled={state.running} onClick={() => void loadClaude(linked.id, false).catch(() => undefined)}>
                Refresh
              </Button>
            </div>
          )}
          <div className="code-feed" ref={feed}>
            {state.items.length === 0 ? (
              <div className="code-empty">
                <FolderOpen size={22} aria-hidden />
                <h2>What should it build or change?</h2>
                <p className="muted">
                  {hasNativeBridge()
                    ? <>Working in <code>{folder.path}</code>.</>
                    : <>Working in the demo’s made-up folder <code>{folder.name}</code>: nothing here is on this computer.</>}
                </p>
                {info?.starter !== false && (
                  <p className="muted small">
                    New projects start as a Next.js site Vorn can host: it installs, builds to <code>out/</code> and checks the build. A folder with a project in it keeps its own stack.
                  </p>
                )}
                <div className="row-actions">
                  {SUGGESTIONS.map((s) => (
                    <Button key={s} size="small" onClick={() => setPrompt(s)}>
                      {s}
                    </Button>
                  ))}
                </div>
                {engines.claudeFound && (
                  <Button size="small" kind="ghost" icon={History} onClick={() => setPicking(true)}>
                    Continue a Claude Code session
                  </Button>
                )}
              </div>
            ) : (
              state.items.map((item, i) => <FeedRow key={i} item={item} index={i} items={state.items} actions={actions} />)
            )}
            {state.running && <p className="code-quiet">Working… A build can take a few minutes. You can leave this screen: it carries on.</p>}
            <div ref={feedEnd} />
          </div>
          <form
            className="code-prompt"
            onSubmit={(e) => {
              e.preventDefault();
              void send(prompt, { typed: true });
            }}
          >
            <textarea
              ref={promptBox}
              aria-label="Prompt"
              placeholder={pending ? 'What should change in the plan?' : 'Describe what to build or change…'}
              value={prompt}
              rows={3}
              onChange={(e) => setPrompt(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
                  e.preventDefault();
                  void send(prompt, { typed: true });
                }
              }}
            />
            <div className="code-prompt-foot">
              <span className="muted small">{modeLine(mode, sandbox, allowAll)}</span>
              {!sandbox && <span className="muted small" role="note">{sandboxReason(info?.sandbox_problem)}</span>}
              <span className="muted small">{`Ctrl+Enter to send${playsDemoSession() ? ' · demo session' : ''}`}</span>
              <Button kind="primary" size="small" icon={Send} type="submit" aria-label="Send" disabled={!prompt.trim() || state.running || !engine}>
                Send
              </Button>
            </div>
          </form>
        </section>
        <aside className="code-side" aria-label="Side panel">
          <Segmented label="Side panel" options={sideTabs} value={side} onChange={(id) => setSide(id as Side)} />
          <div className="code-side-body">
            {side === 'editor' && <EditorPanel files={files} />}
            <div hidden={side !== 'terminal'} className="code-side-fill">
              <Terminal folderId={folder.id} folderName={folder.name} onBusy={setTerminalBusy} />
            </div>
            {side === 'plan' && <PlanList state={state} />}
          </div>
        </aside>
      </div>
      {picking && <ClaudePicker folder={folder} onPick={(id) => loadClaude(id, true)} onClose={() => setPicking(false)} />}
    </>
  );
}

function PlanList({ state }: { state: WorkspaceState }) {
  const tokens = state.usage ? state.usage.input + state.usage.output : 0;
  return (
    <div className="code-plan-list">
      {state.plan.length === 0 ? (
        <div className="code-empty small">
          <h2>No plan yet</h2>
          <p className="muted">The agent’s to-do list shows here while it works.</p>
        </div>
      ) : (
        <ul>
          {state.plan.map((p, i) => (
            <li key={i} className={`plan-${p.status}`}>
              <span className="plan-mark" aria-label={p.status.replace('_', ' ')} />
              {p.text}
            </li>
          ))}
        </ul>
      )}
      {state.usage && tokens > 0 && (
        <p className="muted small">
          {`${state.usage.input.toLocaleString()} in · ${state.usage.output.toLocaleString()} out`}
          {state.usage.cost !== null && ` · $${state.usage.cost.toFixed(3)}`}
        </p>
      )}
    </div>
  );
}
