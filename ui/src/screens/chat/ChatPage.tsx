import { Lock, MessageSquare, Plus } from 'lucide-react';
import { useEffect, useState } from 'react';
import { subscribeAgentStream } from '../../bridge/agentStream';
import { useContexts, useThreads } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Skeleton } from '../../controls/states';
import { Spinner } from '../../controls/Spinner';
import { relativeTime } from '../../format/time';
import { useSession } from '../../session/session';
import { Conversation } from './Conversation';
import { ThreadDialog } from './ThreadDialog';
import './chat.css';

type WorkingAnswer = { conversations?: Array<{ conversation?: string | null; steps?: unknown[] }> };
const busySteps = (steps: unknown) => Array.isArray(steps) && steps.length > 0;

/** Whether the assistant is working in the main conversation: read once, then followed on the live stream. */
function useMainConversationBusy(agentId: string | null): boolean {
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!agentId) return;
    let heard = false;
    agentApi.px<WorkingAnswer>(agentId, 'working').then((answer) => {
      if (!heard) setBusy((answer?.conversations ?? []).some((c) => (c.conversation ?? null) === null && busySteps(c.steps)));
    }).catch(() => undefined);
    const stop = subscribeAgentStream({
      onEvent: (event) => {
        if (event.kind !== 'agent.working' || (event.conversation ?? null) !== null) return;
        heard = true;
        setBusy(busySteps(event.steps));
      },
    });
    return () => {
      heard = true;
      stop();
    };
  }, [agentId]);
  return busy;
}

function ConversationList({ current }: { current: string | null }) {
  const { agent, go } = useSession();
  const agentId = agent?.id ?? null;
  const mainBusy = useMainConversationBusy(agentId);
  const threads = useThreads(agentId);
  const businesses = useContexts(agentId).data ?? [];
  const [starting, setStarting] = useState(false);
  const list = (threads.data ?? []).filter((t) => !t.archived_at);
  const businessName = (id: string | null | undefined) => businesses.find((b) => b.id === id)?.name ?? null;
  return (
    <nav className="conversation-list" aria-label="Conversations">
      <button type="button" className={current === null ? 'conv on' : 'conv'} aria-current={current === null ? 'page' : undefined} onClick={() => go('chat')}>
        {mainBusy ? <span className="busy-mark" title={`${agent?.name ?? 'Vorn'} is working here`}><Spinner size={14} /></span> : <MessageSquare size={16} aria-hidden />}
        <span className="conv-text">
          <span className="conv-title">Main conversation</span>
          <span className="conv-line">Also on your phone and other apps</span>
        </span>
      </button>
      <h3 className="conv-heading">Side conversations</h3>
      {threads.isPending && <Skeleton lines={2} />}
      {list.map((t) => {
        const business = businessName(t.context_id);
        return (
          <button key={t.id} type="button" className={current === t.id ? 'conv on' : 'conv'} aria-current={current === t.id ? 'page' : undefined}
            title={t.locked ? `${business ?? 'A business'}: focus on it to open` : undefined} onClick={() => go('chat', t.id)}>
            {t.locked ? <Lock size={15} aria-hidden /> : t.running ? <Spinner size={14} /> : <MessageSquare size={15} aria-hidden />}
            <span className="conv-text">
              <span className="conv-title">{t.locked ? 'Walled conversation' : t.title || 'Side conversation'}</span>
              <span className="conv-line">
                {t.running ? 'Working…' : [business, relativeTime(t.last_activity)].filter(Boolean).join(' · ') || 'Side conversation'}
              </span>
            </span>
          </button>
        );
      })}
      {threads.isSuccess && list.length === 0 && (
        <p className="muted small conv-hint">Keep a topic in its own conversation, like a hire or a deal, without filling up the main one.</p>
      )}
      <Button size="small" kind="ghost" icon={Plus} className="conv-new" onClick={() => setStarting(true)}>New side conversation</Button>
      {starting && agent && <ThreadDialog agentId={agent.id} agentName={agent.name} onClose={() => setStarting(false)} />}
    </nav>
  );
}

export default function ChatPage() {
  const { agent, route, conversation } = useSession();
  const thread = route.id ?? null;
  return (
    <>
      <header className="bar drag">
        <h1>Chat</h1>
      </header>
      <div className="chat">
        <ConversationList current={thread} />
        {agent && <Conversation key={`${agent.id}:${thread}:${conversation}`} agent={agent} thread={thread} />}
      </div>
    </>
  );
}
