import { useQueryClient } from '@tanstack/react-query';
import { ArrowLeft, Compass, Monitor, RotateCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { ServiceError, userMessage } from '../../bridge/errors';
import { subscribeAgentStream } from '../../bridge/agentStream';
import { agentApi, invokeComputerCommand } from '../../bridge/portal';
import { Avatar } from '../../controls/Avatar';
import { Button, IconButton } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { EmptyState } from '../../controls/states';
import { Spinner } from '../../controls/Spinner';
import { useToast } from '../../controls/toasts';
import { isDemoMode } from '../../bridge/demoMode';
import { isBrowserId } from '../../session/sections';
import { useSession, type AgentRecord } from '../../session/session';
import { useTicking } from '../../controls/useTicking';
import { alignedInterval } from '../../bridge/pollClock';
import { useWindowAttention } from '../../bridge/attention';
import { AddressMark } from '../../shared/HandoverBanner';
import {
  clockOf, endFromState, endWords, isOnThisComputer, refusalOf, remainingTime, type Ending, type Handover,
} from '../../shared/handoverRules';
import { LivePicture } from './LivePicture';
import { useHandovers } from '../../shared/useHandovers';
import { useLiveView } from './useLiveView';
import '../../shared/browser.css';

type Ender = (e: Ending, conversation?: string | null) => void;

function Says({ agent, reason }: { agent: AgentRecord; reason?: string }) {
  return (
    <div className="handover-says">
      <Avatar agentId={agent.id} name={agent.name} look={agent.avatar} size={34} />
      {reason?.trim() ? (
        <p><span className="muted">{agent.name} says:</span> “{reason.trim()}”</p>
      ) : (
        <p>{agent.name} needs you to finish this step yourself.</p>
      )}
    </div>
  );
}

/** Done and Close for either kind of hand-over; the cloud view first sends what is still queued. */
function HandBack({ agent, handover, end, beforeDone }: { agent: AgentRecord; handover: Handover; end: Ender; beforeDone?: () => Promise<void> }) {
  const toast = useToast();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [closing, setClosing] = useState(false);
  const path = (what: string) => `browser/live/${encodeURIComponent(handover.id)}/${what}`;
  const failed = (e: unknown) => {
    const status = e instanceof ServiceError ? e.status : undefined;
    if (isOnThisComputer(handover) && status === 409) return end({ reason: 'mac_gone' });
    const kind = refusalOf(status);
    if (kind === 'refused') end({ reason: 'refused', detail: e instanceof ServiceError ? e.detail : undefined });
    else if (kind === 'gone') end({ reason: 'gone' });
    else toast(userMessage(e), 'err');
  };
  const done = async () => {
    setBusy(true);
    try {
      await beforeDone?.();
      const answer = await agentApi.px<{ conversation?: string | null }>(agent.id, path('done'), { method: 'POST', body: {} });
      end({ reason: 'returned' }, answer?.conversation ?? handover.conversation ?? null);
      toast(`Handed back to ${agent.name}`, 'ok');
    } catch (e) {
      failed(e);
    } finally {
      setBusy(false);
      void client.invalidateQueries({ queryKey: [agent.id, 'handovers'] });
    }
  };
  const close = async () => {
    try {
      await agentApi.px(agent.id, path('close'), { method: 'POST', body: {} });
      end({ reason: 'closed' });
    } catch (e) {
      failed(e);
    } finally {
      void client.invalidateQueries({ queryKey: [agent.id, 'handovers'] });
    }
  };
  return (
    <div className="handover-actions">
      <Button kind="ghost" onClick={() => setClosing(true)} disabled={busy}>Close it</Button>
      <Button kind="primary" busy={busy} onClick={() => void done()}>Done, hand back to {agent.name}</Button>
      {closing && (
        <ConfirmDialog title="Close the browser?" danger confirmLabel="Close it" onClose={() => setClosing(false)} onConfirm={close}
          text={`It closes without being handed back: ${agent.name} won’t carry on from this page. Anything you didn’t submit is lost.`} />
      )}
    </div>
  );
}

function ComputerView({ agent, handover, end, refreshList }: { agent: AgentRecord; handover: Handover; end: Ender; refreshList: () => void }) {
  const toast = useToast();
  const [supported, setSupported] = useState(false);
  useTicking(0, 30_000);
  useEffect(() => {
    let live = true;
    invokeComputerCommand<{ supported?: boolean }>('mac_browser_status', { assistant: agent.id })
      .then((s) => live && setSupported(Boolean(s?.supported)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [agent.id]);
  // Nothing tells this view when the window's time runs out, so it looks every 5 seconds while seen,
  // on the shared grid.
  const attention = useWindowAttention();
  useEffect(() => {
    if (attention !== 'attentive') return;
    return alignedInterval(() => {
      if (handover.until != null && handover.until <= Date.now() / 1000) {
        end({ reason: 'expired' });
        refreshList();
      }
    }, 5_000);
  }, [attention, handover.until, end, refreshList]);
  const show = async () => {
    try {
      if (!(await invokeComputerCommand<boolean>('mac_browser_front', { session: handover.id }))) toast('That Chromium window has already closed', 'info');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };
  const left = remainingTime(handover.until);
  return (
    <div className="pane-body">
      <div className="handover-page">
        <h2 className="handover-title">Open in Chromium on this computer</h2>
        <Says agent={agent} reason={handover.reason} />
        <div className="handover-computer-card">
          <AddressMark handover={handover} />
          <p>It’s in the Chromium window Vorn opened on this computer. Do what’s needed there, then come back and press Done.</p>
          {supported && <Button icon={Monitor} onClick={() => void show()}>Show the window</Button>}
        </div>
        {left && (
          <div className="handover-timer">
            <strong>Closes in {left}</strong>
            <p className="muted small">
              {handover.until != null ? `This closes by itself at ${clockOf(handover.until)}. ` : 'This closes by itself. '}
              {agent.name} can’t see what you do in that window, so the time isn’t extended.
            </p>
          </div>
        )}
        <HandBack agent={agent} handover={handover} end={end} />
      </div>
    </div>
  );
}

function CloudView({ agent, handover, end, merge, refreshList }: {
  agent: AgentRecord; handover: Handover; end: Ender; merge: (m: Partial<Handover>) => void; refreshList: () => void;
}) {
  const toast = useToast();
  const video = useRef<HTMLVideoElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [focused, setFocused] = useState(false);
  const live = useLiveView(agent.id, handover.id, video, canvas, { end, merge, refreshList, toast: (t) => toast(t, 'err') });
  useTicking(0, 30_000);
  const left = remainingTime(handover.until);
  const view = live.frame ?? { width: 1280, height: 900, url: '', title: '' };
  const nothingYet = live.frame === null;
  const basic = live.transport === 'stream' && !isDemoMode();
  return (
    <div className="pane-body">
      <div className="handover-page wide">
        <Says agent={agent} reason={handover.reason} />
        <p className="muted small handover-safety">Vorn will never ask for your Vorn password here. Sign in or pay on the site’s own page, then press Done. Downloads aren’t kept.</p>
        <div className="live-window">
          <div className="live-toolbar">
            <IconButton label="Back" icon={ArrowLeft} onClick={() => live.send({ type: 'back' })} />
            <IconButton label="Reload" icon={RotateCw} onClick={() => live.send({ type: 'reload' })} />
            <span className="live-address" title={view.title || undefined}>
              {nothingYet ? <span className="muted">Opening…</span> : <AddressMark handover={{ ...handover, url: view.url || handover.url }} />}
            </span>
            {basic && <span title="The video couldn’t connect, so the page is shown as pictures: it may feel a little slower"><Pill tone="idle">Basic view</Pill></span>}
            {left && <span className="muted small live-left" title="If it isn’t handed back by then, it closes">Closes in {left}</span>}
          </div>
          <div className="live-stage">
            <LivePicture view={view} showing={live.transport === 'rtc' ? 'video' : 'canvas'} visible={!nothingYet} video={video} canvas={canvas}
              send={live.send} onFocusChange={setFocused} />
            {nothingYet && (
              <div className="live-empty">
                {live.connection === 'closed' ? (
                  <EmptyState title="Vorn can’t be reached right now" text="The browser stays open for you: it reconnects when Vorn is back." />
                ) : (
                  <EmptyState icon={Compass} title="Waiting for the page…" text={`${agent.name}’s browser is on ${handover.host || 'the site'}.`} />
                )}
              </div>
            )}
            {live.notice && <div className="live-notice" role="status">{live.notice}</div>}
          </div>
        </div>
        <div className="live-foot">
          <span className="muted small">
            {focused ? `Your typing goes to the page, not to ${agent.name}.` : 'Click the page to use it. Typing and pasting work once you have.'}
          </span>
          {!nothingYet && live.connection === 'connecting' && <span className="muted small live-reconnecting"><Spinner size={12} /> Reconnecting…</span>}
        </div>
        <HandBack agent={agent} handover={handover} end={end} beforeDone={live.flush} />
      </div>
    </div>
  );
}

function EndView({ agent, ending, conversation }: { agent: AgentRecord; ending: Ending; conversation: string | null }) {
  const { go } = useSession();
  const words = endWords(ending, agent.name);
  return (
    <div className="pane-body centred-pane">
      <EmptyState icon={Compass} title={words.title} text={words.text}
        actions={words.toConversation ? <Button kind="primary" onClick={() => go('chat', conversation && conversation !== 'main' ? conversation : null)}>Go to the conversation</Button> : undefined} />
    </div>
  );
}

/** One hand-over: decides whether it is on this computer or in the cloud, then shows it until it ends. */
function HandoverPlace({ agent, sid }: { agent: AgentRecord; sid: string }) {
  const client = useQueryClient();
  const list = useHandovers(agent.id);
  const [ending, setEnding] = useState<Ending | null>(() => (isBrowserId(sid) ? null : { reason: 'gone' }));
  const [conversation, setConversation] = useState<string | null>(null);
  const [handover, setHandover] = useState<Handover | null>(null);
  const [askedAgain, setAskedAgain] = useState(false);
  const seen = useRef(false);

  const end = useRef<Ender>(() => undefined);
  end.current = (e, conv) => {
    setEnding((prev) => prev ?? e);
    if (conv !== undefined) setConversation(conv);
  };
  const endStable = useRef<Ender>((e, c) => end.current(e, c)).current;
  const refreshList = useRef(() => void client.invalidateQueries({ queryKey: [agent.id, 'handovers'] })).current;

  // The list decides where the browser is; an id it doesn't know is asked about once more, then taken as cloud.
  useEffect(() => {
    if (ending || !list.isSuccess) return;
    const found = list.data.find((h) => h.id === sid);
    if (found) {
      seen.current = true;
      setHandover((h) => (h ? { ...found, ...h, until: found.until, reason: found.reason ?? h.reason } : found));
      return;
    }
    if (seen.current) {
      const until = handover?.until;
      endStable({ reason: until != null && until <= Date.now() / 1000 ? 'expired' : 'gone' });
    } else if (!askedAgain) {
      setAskedAgain(true);
      void list.refetch();
    } else if (!handover) {
      setHandover({ id: sid, host: '', where: 'cloud' });
    }
  }, [list.dataUpdatedAt, list.isSuccess, sid, ending]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(
    () => subscribeAgentStream({
      onEvent: (event) => {
        if (event.kind === 'browser.handover_ended' && event.id === sid) endStable({ reason: endFromState(event.state) });
      },
    }),
    [sid, endStable],
  );

  if (ending) return <EndView agent={agent} ending={ending} conversation={conversation ?? handover?.conversation ?? null} />;
  if (!handover) {
    return <div className="pane-body centred-pane"><EmptyState icon={Compass} title="Opening…" /></div>;
  }
  const merge = (m: Partial<Handover>) => setHandover((h) => ({ ...(h as Handover), ...m, id: sid }));
  return isOnThisComputer(handover)
    ? <ComputerView agent={agent} handover={handover} end={endStable} refreshList={refreshList} />
    : <CloudView agent={agent} handover={handover} end={endStable} merge={merge} refreshList={refreshList} />;
}

export default function BrowserScreen() {
  const { agent, route } = useSession();
  return (
    <>
      <header className="bar drag">
        <h1>Browser</h1>
      </header>
      {!route.id || !agent ? (
        <div className="pane-body centred-pane">
          <EmptyState icon={Compass} title="Browser" text="Nothing is handed over to you right now." />
        </div>
      ) : (
        <HandoverPlace key={route.id} agent={agent} sid={route.id} />
      )}
    </>
  );
}
