import { ArrowDown, Briefcase, Check, Library, Lock, MessageSquare, Mic, Minus, Paperclip, Play, Plus, RefreshCw, Send, Square, ThumbsDown, ThumbsUp, X } from 'lucide-react';
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import { userMessage } from '../../bridge/errors';
import { useContexts, useFocus, useThreads, type Thread } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Avatar } from '../../controls/Avatar';
import { HandoverBanner } from '../../shared/HandoverBanner';
import { Button, IconButton } from '../../controls/Button';
import { useDraft, useFilesDraft } from '../../controls/drafts';
import { ConfirmDialog, Modal } from '../../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { Spinner } from '../../controls/Spinner';
import { useToast } from '../../controls/toasts';
import { clockTime, daySeparator } from '../../format/time';
import { Markdown } from '../../markdown/Markdown';
import { useFocusChange } from '../../session/FocusSelector';
import { useSession, type AgentRecord, type ChatAnchor } from '../../session/session';
import { addFiles, chosenLabel, viaChannel, type ShownMessage } from '../../shared/chatRules';
import { type ChosenFile } from '../../files/chosen';
import { FilePicker } from '../../files/FilePicker';
import { FileViewer } from '../../files/FileViewer';
import { downloadPath, useFilePicture } from '../../files/useFilePicture';
import { HandOffDialog } from '../../shared/HandOffDialog';
import { ThreadDialog } from './ThreadDialog';
import { useConversation, type Elsewhere, type Indicator } from './useConversation';
import { useKeepEndInView } from './keepEndInView';
import { useKeepFocusInView } from './keepFocusInView';
import { useTicking } from '../../controls/useTicking';
import { playReply, recordingClock, useRecorder } from './voice';

type Choices = {
  id: string; question?: string; lead?: string; status?: string; answer?: { text?: string } | null;
  options?: Array<{ id: string; title: string; price?: string; line?: string; image?: string; quantity?: { max?: number } | null }>;
};

/** An option's picture from the assistant's files, released when the card goes away. */
function OptionPicture({ agentId, path }: { agentId: string; path: string }) {
  const { address } = useFilePicture(agentId, downloadPath(path));
  return address ? <img className="choice-picture" src={address} alt="" /> : <span className="choice-picture" aria-hidden />;
}

function ChoiceCards({ agentId, choices, onSend }: { agentId: string; choices: Choices; onSend: (option: string, quantity: number | undefined, summary: string) => Promise<boolean> }) {
  const options = choices.options ?? [];
  const [picked, setPicked] = useState<string | null>(null);
  const [quantity, setQuantity] = useState(1);
  const [sent, setSent] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const cards = useRef<Array<HTMLButtonElement | null>>([]);
  if (choices.status === 'answered' || sent) return <p className="choice-done"><Check size={14} aria-hidden /> You chose {sent ?? choices.answer?.text}</p>;
  if (choices.status === 'replaced') return <p className="muted small">Replaced by newer options</p>;
  const option = options.find((o) => o.id === picked);
  const summary = option ? (option.quantity ? `${quantity} × ${option.title}` : option.title) : null;
  const onKey = (e: KeyboardEvent, i: number) => {
    const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    cards.current[(i + step + options.length) % options.length]?.focus();
  };
  const send = async () => {
    if (!option || !summary) return;
    setBusy(true);
    const ok = await onSend(option.id, option.quantity ? quantity : undefined, summary);
    setBusy(false);
    if (ok) setSent(summary);
  };
  return (
    <div className="choices">
      {choices.question && <p className="choices-question">{choices.question}</p>}
      <div className="choice-cards" role="radiogroup" aria-label={choices.question ?? 'Options'}>
        {options.map((o, i) => (
          <button key={o.id} ref={(el) => { cards.current[i] = el; }} type="button" role="radio" aria-checked={picked === o.id}
            className={picked === o.id ? 'choice-card on' : 'choice-card'} onKeyDown={(e) => onKey(e, i)}
            onClick={() => { setPicked(o.id); setQuantity(1); }}>
            {o.image && <OptionPicture agentId={agentId} path={o.image} />}
            <span className="choice-title">{o.title}</span>
            {o.price && <span className="choice-price">{o.price}</span>}
            {o.line && <span className="muted small">{o.line}</span>}
          </button>
        ))}
      </div>
      <div className="choice-foot">
        {option?.quantity && (
          <span className="stepper">
            <IconButton label="One fewer" icon={Minus} disabled={quantity <= 1} onClick={() => setQuantity((q) => q - 1)} />
            <span aria-live="polite">{quantity}</span>
            <IconButton label="One more" icon={Plus} disabled={quantity >= (option.quantity.max ?? 1)} onClick={() => setQuantity((q) => q + 1)} />
          </span>
        )}
        <span className="muted small">{summary ?? 'Pick one, or just type your answer.'}</span>
        <Button kind="primary" size="small" busy={busy} disabled={!option} aria-label="Send your choice" onClick={() => void send()}>Send</Button>
      </div>
    </div>
  );
}

function Rating({ agentId, agentName, text }: { agentId: string; agentName: string; text: string }) {
  const toast = useToast();
  const [rated, setRated] = useState<1 | -1 | null>(null);
  const [asking, setAsking] = useState(false);
  const [note, setNote] = useState('');
  const rate = async (rating: 1 | -1, withNote: string) => {
    try {
      await agentApi.px(agentId, 'feedback', { method: 'POST', body: { rating, note: withNote, text: text.slice(0, 4000) } });
      setRated(rating);
      if (rating === -1) toast(`Thanks. ${agentName} will learn from it.`, 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };
  const close = () => setAsking(false);
  return (
    <>
      <IconButton label="Helpful" icon={ThumbsUp} className={rated === 1 ? 'rated' : ''} disabled={rated !== null} onClick={() => void rate(1, '')} />
      <IconButton label="Not helpful" icon={ThumbsDown} className={rated === -1 ? 'rated' : ''} disabled={rated !== null} onClick={() => setAsking(true)} />
      {asking && (
        <Modal title="What was wrong?" onClose={close}>
          <h2 className="dialog-title">What was wrong?</h2>
          <textarea className="field" rows={3} placeholder={`Optional: what should ${agentName} have done?`} value={note} onChange={(e) => setNote(e.target.value)} />
          <div className="dialog-actions">
            <Button kind="ghost" onClick={() => { close(); void rate(-1, ''); }}>Skip</Button>
            <Button kind="primary" onClick={() => { close(); void rate(-1, note.trim()); }}>Send</Button>
          </div>
        </Modal>
      )}
    </>
  );
}

type MessageProps = {
  m: ShownMessage; agent: AgentRecord; onChoice: (choiceId: string, option: string, quantity: number | undefined, summary: string) => Promise<boolean>;
  onOpenFile: (path: string) => void;
};

function Message({ m, agent, onChoice, onOpenFile }: MessageProps) {
  const toast = useToast();
  const via = viaChannel(m.channel);
  if (m.role === 'system') {
    return (
      <div className={`chat-note note-${m.kind ?? 'note'}`} role={m.kind === 'error' ? 'alert' : undefined}>
        <span>{m.text}</span>
        {m.retry && <Button size="small" icon={RefreshCw} onClick={m.retry}>Try again</Button>}
      </div>
    );
  }
  if (m.role === 'user') {
    return (
      <div className={`msg msg-user ${m.failed ? 'failed' : ''}`}>
        <div className="bubble">
          {(m.voice || m.channel === 'web-voice') && <span className="voice-mark"><Mic size={12} aria-hidden /> Voice</span>}
          {m.voice && m.text === 'Voice' ? null : m.text}
        </div>
        {m.chosen ? <span className="file-chip"><Paperclip size={12} aria-hidden />{chosenLabel(m.chosen)}</span> : null}
        {m.localFiles && m.localFiles.length > 0 && (
          <div className="file-chips">{m.localFiles.map((f) => <span key={f} className="file-chip"><Paperclip size={12} aria-hidden />{f}</span>)}</div>
        )}
        <span className="msg-meta">
          {m.adding === 'adding' ? 'Adding to what it’s doing…' : m.adding === 'added' ? 'Added' : [via, clockTime(m.createdAt)].filter(Boolean).join(' · ')}
        </span>
      </div>
    );
  }
  const choices = m.choices && typeof m.choices === 'object' ? (m.choices as Choices) : null;
  return (
    <div className="msg msg-assistant">
      <Avatar agentId={agent.id} name={agent.name} look={agent.avatar} size={28} />
      <div className="msg-body">
        {m.text && <Markdown text={m.text} />}
        {choices && <ChoiceCards agentId={agent.id} choices={choices} onSend={(option, q, s) => onChoice(choices.id, option, q, s)} />}
        {m.files && m.files.length > 0 && (
          <div className="file-chips">
            {m.files.map((f) => (
              <button key={f} type="button" className="file-chip" title={`Open ${f.split('/').pop()}`} onClick={() => onOpenFile(f)}>
                <Paperclip size={12} aria-hidden />{f.split('/').pop()}
              </button>
            ))}
          </div>
        )}
        {m.audio && <Button size="small" kind="ghost" icon={Play} className="play-reply" onClick={() => playReply(m.audio!, toast)}>Play reply</Button>}
        <span className="msg-meta">
          {m.notice ? 'Sent on its own · ' : ''}{via ? `${via} · ` : ''}{clockTime(m.createdAt)}
          {m.text && !m.key.startsWith('l') && <Rating agentId={agent.id} agentName={agent.name} text={m.text} />}
        </span>
      </div>
    </div>
  );
}

function WorkingBubble({ indicator, agent }: { indicator: Indicator; agent: AgentRecord }) {
  const seconds = Math.floor(useTicking(indicator.started, 1000, { whileUnfocused: true }) / 1000);
  const steps = indicator.steps.filter((s) => s !== 'Thinking');
  return (
    <div className="msg msg-assistant working" aria-live="polite">
      <Avatar agentId={agent.id} name={agent.name} look={agent.avatar} size={28} />
      <div className="msg-body">
        <span className="working-title">
          <Spinner size={13} /> {indicator.stopping ? 'Stopping' : indicator.voice ? 'Listening and thinking' : 'Thinking'}{seconds > 4 ? ` · ${seconds} s` : ''}
        </span>
        {steps.length > 0 && (
          <ul className="working-steps">
            {steps.map((s, i) => (
              <li key={s}>{i === steps.length - 1 ? <Spinner size={11} /> : <Check size={12} aria-hidden />} {s}</li>
            ))}
          </ul>
        )}
        {seconds > 20 && <p className="muted small">Still working. Bigger requests can take up to two minutes. You can add to it, or stop it.</p>}
      </div>
    </div>
  );
}

const NO_FILES: File[] = [];
const NO_CHOSEN: ChosenFile[] = [];

type ComposerProps = {
  agentId: string; agentName: string; contextId: string | null; replying: boolean; stopping: boolean; anchor: ChatAnchor | null; onDropAnchor: () => void;
  onSend: (text: string, files: File[], chosen: ChosenFile[]) => void; onVoice: (recording: File) => void; onStop: () => void; seed: string;
  draftKey: string;
};

function Composer({ agentId, agentName, contextId, replying, stopping, anchor, onDropAnchor, onSend, onVoice, onStop, seed, draftKey }: ComposerProps) {
  const toast = useToast();
  const recorder = useRecorder(onVoice, (text) => toast(text, 'err'));
  const [text, setText] = useDraft(draftKey, '', seed);
  // Attachments are part of the draft: they stay through leaving Chat and coming back, and for the
  // same person through a new page, as the text does.
  const [files, setFiles] = useFilesDraft(`${draftKey}:files`, NO_FILES);
  const [chosen, setChosen] = useDraft<ChosenFile[]>(`${draftKey}:chosen`, NO_CHOSEN);
  const [picking, setPicking] = useState(false);
  const [handingOff, setHandingOff] = useState(false);
  const [dragging, setDragging] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(220, el.scrollHeight)}px`;
  }, [text]);
  const take = (given: File[]) => {
    if (given.length === 0) return;
    const { files: next, refused } = addFiles(files, given);
    if (refused) toast(refused, 'err');
    else setFiles(next);
  };
  const nothing = !text.trim() && files.length === 0 && chosen.length === 0;
  const submit = () => {
    if (nothing) return;
    onSend(text, files, chosen);
    setText('');
    setFiles(NO_FILES);
    setChosen(NO_CHOSEN);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    }
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    take([...e.dataTransfer.files]);
  };
  const onPaste = (e: ClipboardEvent) => {
    if (e.clipboardData.files.length > 0) {
      e.preventDefault();
      take([...e.clipboardData.files]);
    }
  };
  const placeholder = dragging ? 'Drop to attach' : anchor ? `Tell ${agentName} what to do about this` : `Message ${agentName}…`;
  return (
    <div className={`composer ${dragging ? 'dragging' : ''}`} onDragOver={(e) => { e.preventDefault(); setDragging(true); }}
      onDragLeave={() => setDragging(false)} onDrop={onDrop}>
      {anchor && (
        <div className="anchor-line">
          <span>About: {anchor.title}</span>
          <button type="button" className="link-button" onClick={onDropAnchor}>Not about this</button>
        </div>
      )}
      {replying && <p className="muted small">{agentName} is still replying: what you send now is added to that reply.</p>}
      {files.length > 0 && (
        <div className="file-chips">
          {files.map((f, i) => (
            <span key={`${f.name}${i}`} className="file-chip">
              <Paperclip size={12} aria-hidden />{f.name}
              <button type="button" aria-label={`Remove ${f.name}`} onClick={() => setFiles((list) => list.filter((_, j) => j !== i))}><X size={12} /></button>
            </span>
          ))}
        </div>
      )}
      {chosen.length > 0 && (
        <div className="file-chips" aria-label="Chosen files">
          {chosen.map((f) => (
            <span key={f.key} className="file-chip" title={f.where}>
              <Library size={12} aria-hidden />{f.name}
              <button type="button" aria-label={`Remove ${f.name}`} onClick={() => setChosen((list) => list.filter((x) => x.key !== f.key))}><X size={12} /></button>
            </span>
          ))}
        </div>
      )}
      <div className="composer-row">
        <IconButton label="Attach files" icon={Paperclip} onClick={() => picker.current?.click()} />
        <input ref={picker} type="file" multiple hidden onChange={(e) => { take([...(e.target.files ?? [])]); e.target.value = ''; }} />
        <IconButton label="Choose from your library or Drive" icon={Library} onClick={() => setPicking(true)} />
        <IconButton label="Hand something off" icon={Briefcase} onClick={() => setHandingOff(true)} />
        <textarea ref={area} rows={1} className="composer-input" aria-label={`Message ${agentName}`} placeholder={placeholder} value={text}
          onChange={(e) => setText(e.target.value)} onKeyDown={onKey} onPaste={onPaste} />
        {recorder.recording && (
          <>
            <span className="recording" role="status">Recording {recordingClock(recorder.elapsed)}</span>
            <Button size="small" kind="ghost" onClick={recorder.cancel}>Cancel</Button>
          </>
        )}
        <IconButton label={recorder.recording ? 'Stop and send the voice note' : 'Record a voice note'} icon={Mic}
          className={recorder.recording ? 'mic on' : 'mic'} onClick={recorder.toggle} />
        {replying && <Button size="small" kind="ghost" icon={Square} busy={stopping} onClick={onStop}>{stopping ? 'Stopping…' : 'Stop'}</Button>}
        <IconButton label="Send message" icon={Send} className="send-btn" disabled={nothing} onClick={submit} />
      </div>
      <p className="composer-hint">Enter to send · Shift+Enter for a new line · drop or paste files · /code to start in Code</p>
      {picking && <FilePicker agentId={agentId} agentName={agentName} contextId={contextId} chosen={chosen} onConfirm={setChosen} onClose={() => setPicking(false)} />}
      {handingOff && <HandOffDialog onClose={() => setHandingOff(false)} />}
    </div>
  );
}

const EVERYTHING = '';
const focusedText = (name: string | undefined) => (name ? `Focused on ${name}` : 'Focus removed: everything');

/** Which business the main conversation keeps to, when the assistant has any. */
function ConversationFocus({ agentId }: { agentId: string }) {
  const businesses = useContexts(agentId).data ?? [];
  const focus = useFocus(agentId);
  const change = useFocusChange(agentId, focusedText);
  if (businesses.length === 0 || !focus.data) return null;
  return (
    <select className="field conversation-focus" aria-label="Focus" value={focus.data.focus ?? EVERYTHING} onChange={(e) => void change(e.target.value || null)}>
      <option value={EVERYTHING}>Everything</option>
      {businesses.map((b) => <option key={b.id} value={b.id}>{b.name}</option>)}
    </select>
  );
}

type StatusFacts = {
  indicator: Indicator | null; stream: string; elsewhere: Elsewhere; threadTitle: (id: string) => string | undefined;
  thread: Thread | null; business: string | null; demo: boolean; online?: boolean;
};

function statusLine(p: StatusFacts): string {
  if (p.indicator?.stopping) return 'Stopping…';
  if (p.indicator) {
    const last = p.indicator.steps.filter((s) => s !== 'Thinking').at(-1);
    return last ? `Working on it: ${last.charAt(0).toLowerCase()}${last.slice(1)}` : 'Working on it';
  }
  if (p.stream === 'connecting') return 'Connecting…';
  if (p.stream === 'closed') return 'Live updates paused';
  const [busyId, busy] = Object.entries(p.elsewhere.conversations)[0] ?? [];
  if (busy) {
    if (busy.locked) return 'Busy in a walled conversation';
    const title = busy.title ?? (busyId ? p.threadTitle(busyId) : undefined);
    return `Working in ${title ? `“${title}”` : busyId ? 'another conversation' : 'the main conversation'}`;
  }
  const [first, ...more] = p.elsewhere.work;
  if (first) {
    if (first.locked) return 'Working on something in a walled business';
    return `Working on: ${first.title ?? 'something'}${more.length ? ` and ${more.length} more` : ''}`;
  }
  if (p.thread) return p.business ? `Side conversation, ${p.business}` : 'Side conversation';
  if (p.demo) return 'Demo';
  return p.online ? 'Online' : 'Offline';
}

export function Conversation({ agent, thread }: { agent: AgentRecord; thread: string | null }) {
  const { demo, go, takeChatAsk, takeChatAnchor } = useSession();
  const toast = useToast();
  const threads = useThreads(agent.id);
  const contexts = useContexts(agent.id);
  const c = useConversation(agent.id, agent.name, thread);
  const focusOn = useFocusChange(agent.id, focusedText);
  const [anchor, setAnchor] = useState<ChatAnchor | null>(null);
  const [seed, setSeed] = useState('');
  const [editing, setEditing] = useState(false);
  const [viewing, setViewing] = useState<string | null>(null);
  const [freshAsk, setFreshAsk] = useState(false);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [above, setAbove] = useState<HTMLDivElement | null>(null);
  const [messagesBox, setMessagesBox] = useState<HTMLDivElement | null>(null);
  useKeepFocusInView(scroller, above);
  const keptView = useKeepEndInView(scroller, above, messagesBox, c.messages.length);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void c.refreshTranscript();
    if (thread === null) {
      const a = takeChatAnchor();
      if (a) {
        setAnchor(a);
        setSeed(a.starter ?? '');
      }
    }
    const ask = takeChatAsk(thread);
    if (ask?.ready) setSeed(ask.text);
    else if (ask) void c.send(ask.text, []);
  });

  const info = thread ? (threads.data ?? []).find((t) => t.id === thread) ?? null : null;
  const business = info?.context_id ? (contexts.data ?? []).find((b) => b.id === info.context_id)?.name ?? null : null;

  if (thread && threads.isSuccess && !info) {
    return (
      <div className="pane-body centred-pane">
        <EmptyState icon={MessageSquare} title="This conversation isn’t here" text="It may have been archived."
          actions={<Button onClick={() => go('chat')}>Back to the main conversation</Button>} />
      </div>
    );
  }
  if (info?.locked) {
    const walled = business ?? 'a business';
    return (
      <div className="pane-body centred-pane">
        <EmptyState icon={Lock} title="A walled conversation" text={`It’s held in ${walled}, which is walled. Focus on it to open this conversation.`}
          actions={<Button kind="primary" onClick={() => void focusOn(info.context_id ?? null)}>Focus on {walled}</Button>} />
      </div>
    );
  }

  const title = thread ? info?.title || 'Side conversation' : 'Main conversation';
  const empty = c.transcript.isSuccess && c.messages.length === 0 && !c.indicator;
  // What the person sends is shown where it lands, at the end.
  const sendWithAnchor = (text: string, files: File[], chosen: ChosenFile[]) => {
    keptView.toEnd();
    void c.send(text, files, anchor?.view, chosen);
    setAnchor(null);
  };
  const startFresh = async () => {
    try {
      await agentApi.px(agent.id, 'session/rotate', { method: 'POST', body: {} });
      await c.refreshTranscript();
      c.addNote('Started afresh');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };

  let lastDay = '';
  return (
    <section className="conversation" aria-label={title}>
      {/* What scrolls, in a short window, with the messages: it ends where the composer begins, so
          nothing scrolled into view, by focus or otherwise, can land under the composer. */}
      <div className="conversation-scroll" ref={setScroller}>
        <div className="conversation-above" ref={setAbove}>
          <HandoverBanner className="chat-handovers" />
          <header className="conversation-head">
            <div>
              <h2>{title}</h2>
              <span className="muted small">{statusLine({
                indicator: c.indicator, stream: c.streamState, elsewhere: c.elsewhere, thread: info, business, demo, online: agent.online,
                threadTitle: (id) => (threads.data ?? []).find((t) => t.id === id)?.title,
              })}</span>
            </div>
            <div className="row-actions">
              {thread === null && <ConversationFocus agentId={agent.id} />}
              {thread ? <Button size="small" kind="ghost" onClick={() => setEditing(true)}>Edit</Button>
                : <Button size="small" kind="ghost" onClick={() => setFreshAsk(true)}>Start fresh</Button>}
            </div>
          </header>
        </div>
        <div className="messages" aria-live="polite" ref={setMessagesBox} tabIndex={-1}>
          {c.transcript.isPending && <Skeleton lines={4} />}
          {c.transcript.error && <ErrorState error={c.transcript.error} assistantName={agent.name} onRetry={() => void c.transcript.refetch()} />}
          {empty && (thread ? (
            <EmptyState icon={MessageSquare} title={title}
              text={`Talk about this here without filling up your main conversation.${business ? ` ${agent.name} works on it with ${business}’s information.` : ''} What you decide is remembered as usual.`} />
          ) : (
            <EmptyState icon={MessageSquare} title={`What can ${agent.name} do for you?`} text="Ask about your day, have an email drafted, drop in a file, or record a voice note." />
          ))}
          {c.messages.map((m) => {
            const day = daySeparator(m.createdAt);
            const separator = day !== lastDay ? day : null;
            lastDay = day;
            return (
              <Fragment key={m.key}>
                {separator && <div className="day-separator"><span>{separator}</span></div>}
                <Message m={m} agent={agent} onChoice={c.answerChoice} onOpenFile={setViewing} />
              </Fragment>
            );
          })}
          {c.indicator && <WorkingBubble indicator={c.indicator} agent={agent} />}
        </div>
      </div>
      {keptView.newBelow && (
        <div className="new-below">
          {/* The button goes once the end is in view: the keyboard stays with the messages it led to, not the page's top. */}
          <Button size="small" icon={ArrowDown} onClick={() => { messagesBox?.focus({ preventScroll: true }); keptView.toEnd(); }}>New messages below</Button>
        </div>
      )}
      <Composer key={seed} seed={seed} draftKey={`chat:${agent.id}:${thread ?? ''}`} agentId={agent.id} agentName={agent.name} contextId={info?.context_id ?? null} replying={c.replying} stopping={Boolean(c.indicator?.stopping)} anchor={anchor}
        onDropAnchor={() => setAnchor(null)} onSend={sendWithAnchor} onVoice={(recording) => { keptView.toEnd(); void c.sendVoice(recording); }} onStop={() => void c.stop()} />
      {viewing && <FileViewer agentId={agent.id} path={viewing} onClose={() => setViewing(null)} />}
      {editing && info && <ThreadDialog agentId={agent.id} agentName={agent.name} thread={info} onClose={() => setEditing(false)} />}
      {freshAsk && (
        <ConfirmDialog title="Start the main conversation afresh?" confirmLabel="Start fresh" onClose={() => setFreshAsk(false)} onConfirm={startFresh}
          text={`${agent.name} starts fresh but keeps everything it has learned about you: memories, skills and your profile. Side conversations aren’t affected.`} />
      )}
    </section>
  );
}
