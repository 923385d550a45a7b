// "It reaches you on": the pairing code, the messaging channels and phone calls.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Copy, Phone, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { agentApi, portalRequest } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useAgent, useSession, type AgentRecord } from '../../session/session';
import { CallsPane, callsPath } from './CallsPane';
import { CodeChannelPane, EmailPane, TelegramPane, TextsPane } from './ChannelPanes';
import { PairedBlock, SuccessPanel, useCopy, type PaneProps } from './phoneParts';
import {
  callsState, channelLabel, channelState, isPaired, newlyPaired, pairingGroups, pairingSpoken, primaryLine,
  shownChannels, waitsForCode, type CallsRecord, type Channel, type ChannelsRecord,
} from '../../shared/phoneRules';
import { WhatsAppPane } from './WhatsAppPane';
import './phone.css';

const CHANNEL_POLL_MS = 4000;

function PairingCode({ agent, code }: { agent: AgentRecord; code: string }) {
  const toast = useToast();
  const client = useQueryClient();
  const copy = useCopy();
  const [asking, setAsking] = useState(false);
  const rotate = async () => {
    try {
      const answer = await agentApi.px<{ pairing_code?: string }>(agent.id, 'channels/pairing-code/rotate', { method: 'POST', body: {} });
      if (answer?.pairing_code) client.setQueryData<ChannelsRecord>([agent.id, 'channels'], (r) => r && { ...r, pairing_code: answer.pairing_code });
      toast('New pairing code ready', 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    }
  };
  return (
    <section className="pairing" aria-label="Your pairing code">
      <div className="pairing-text">
        <h2>Your pairing code</h2>
        <p className="muted small">Only you can talk to your assistant: send this code once from your phone. Messages from anyone else are ignored.</p>
        <p className="muted small">The code works once. After a phone is paired, a new code is made for the next one.</p>
      </div>
      <div className="pairing-code" role="img" aria-label={pairingSpoken(code)}>
        {pairingGroups(code).map((g, i) => <span key={i}>{g}</span>)}
      </div>
      <div className="row-actions">
        <Button size="small" icon={Copy} onClick={() => void copy(code, 'Pairing code copied')}>Copy code</Button>
        <Button size="small" icon={RefreshCw} onClick={() => setAsking(true)}>Rotate code</Button>
      </div>
      {asking && (
        <ConfirmDialog title="Make a new pairing code?" text="The current code stops working straight away. Phones that are already paired stay paired."
          confirmLabel="Rotate code" onConfirm={rotate} onClose={() => setAsking(false)} />
      )}
    </section>
  );
}

function headerLine(ch: Channel, name: string): string {
  if (ch.name === 'email') return ch.configured ? `Briefs go to ${ch.setup?.to?.value || 'your inbox'}` : 'Get the morning brief and urgent alerts by email.';
  if (!isPaired(ch) && ch.last_error) return ch.last_error || 'It needs another look.';
  const state = channelState(ch).text;
  if (state === 'Ready' || state === 'Linking') {
    if (ch.configured) return 'Waiting for your code';
    return ch.link_mode === 'dedicated' ? `Scan the QR code from ${name}’s phone` : 'Scan the QR code with your WhatsApp';
  }
  const intro: Record<string, string> = {
    whatsapp: `Chat with ${name} in the WhatsApp you already use.`,
    telegram: `A private Telegram bot for ${name}. Free, about two minutes.`,
    sms: 'Plain text messages to and from a Twilio number.',
    slack: `Direct messages with ${name} in your Slack workspace.`,
    imessage: `Text ${name} from your iPhone or Mac, through BlueBubbles.`,
  };
  return intro[ch.name] ?? '';
}

const Mark = ({ name }: { name: string }) => <span className={`channel-mark mark-${name}`} aria-hidden>{channelLabel(name).charAt(0)}</span>;

function ChannelPane(props: PaneProps & { success: boolean; onDone: () => void }) {
  const { agent, record, channel, success, onDone } = props;
  const paired = isPaired(channel);
  const primary = paired && record.primary === channel.name;
  const recommended = channel.name === 'whatsapp' && !paired;
  const state = channelState(channel);
  let body: React.ReactNode;
  if (success && paired) body = <SuccessPanel {...props} onDone={onDone} />;
  else if (channel.name === 'whatsapp') body = <WhatsAppPane {...props} />;
  else if (paired) body = <PairedBlock {...props} />;
  else if (channel.name === 'telegram') body = <TelegramPane {...props} />;
  else if (channel.name === 'sms') body = <TextsPane {...props} />;
  else if (channel.name === 'email') body = <EmailPane {...props} />;
  else body = <CodeChannelPane {...props} />;
  return (
    <section className="phone-pane" aria-label={channelLabel(channel.name)}>
      <header className="phone-pane-head">
        <Mark name={channel.name} />
        <div className="phone-pane-title">
          <h2>{channelLabel(channel.name)} {primary && <Pill tone="accent">Primary</Pill>} {recommended && <Pill tone="info">Recommended</Pill>}</h2>
          <p className="muted small">{headerLine(channel, agent.name)}</p>
        </div>
        <Pill tone={state.tone}>{state.text}</Pill>
      </header>
      {body}
    </section>
  );
}

export function PhonePage() {
  const agent = useAgent();
  const toast = useToast();
  const { route, go } = useSession();
  const chosenRef = useRef<string>('');
  const channels = useQuery({
    queryKey: [agent.id, 'channels'],
    queryFn: () => agentApi.px<ChannelsRecord>(agent.id, 'channels'),
    staleTime: 0, refetchOnMount: 'always',
    refetchInterval: (q) => (waitsForCode(q.state.data, chosenRef.current) ? CHANNEL_POLL_MS : false),
  });
  const calls = useQuery({ queryKey: [agent.id, 'calls'], queryFn: () => portalRequest<CallsRecord>(callsPath(agent.id)) });
  const [successes, setSuccesses] = useState<string[]>([]);
  const previous = useRef<ChannelsRecord | undefined>(undefined);
  useEffect(() => {
    if (!channels.data) return;
    const fresh = newlyPaired(previous.current, channels.data);
    previous.current = channels.data;
    if (fresh.length === 0) return;
    fresh.forEach((n) => toast(`${channelLabel(n)} is paired`, 'ok'));
    setSuccesses((s) => [...new Set([...s, ...fresh])]);
  }, [channels.data, toast]);

  const record = channels.data ?? {};
  const shown = shownChannels(record);
  const item = route.item ?? '';
  const chosen = item === 'calls' || shown.some((c) => c.name === item) ? item
    : shown.find((c) => c.name === 'whatsapp')?.name ?? shown[0]?.name ?? 'calls';
  chosenRef.current = chosen;
  const channel = shown.find((c) => c.name === chosen);
  const code = record.pairing_code ?? '';
  const refetch = () => void channels.refetch();
  const open = (name: string) => go('phone', null, name);

  return (
    <div className="pane-body phone-page">
      <div className="conn-top">
        <div>
          <h1 className="conn-title">It reaches you on</h1>
          <p className="muted conn-lead">Talk to {agent.name} from the messaging app you already use. Pair it once; after that {agent.name} only answers you.</p>
        </div>
        <Button kind="ghost" onClick={() => go('connections')}>Connected accounts</Button>
      </div>
      {channels.isPending ? <Skeleton lines={5} /> : channels.isError ? (
        <ErrorState error={channels.error} assistantName={agent.name} onRetry={refetch} />
      ) : (
        <>
          <PairingCode agent={agent} code={code} />
          <p className="phone-primary">{primaryLine(record, agent.name)}</p>
          <div className="conn-split">
            <nav className="conn-side" aria-label="Channels">
              <h2 className="conn-side-head">Messaging</h2>
              <ul>
                {shown.map((c) => {
                  const state = channelState(c);
                  const prefix = isPaired(c) && record.primary === c.name ? 'Primary · ' : c.name === 'whatsapp' && !isPaired(c) ? 'Recommended · ' : '';
                  return (
                    <li key={c.name}>
                      <button type="button" className={`conn-side-item ${chosen === c.name ? 'on' : ''}`} aria-current={chosen === c.name || undefined} onClick={() => open(c.name)}>
                        <Mark name={c.name} />
                        <span className="conn-side-text">
                          <span className="conn-side-title">{channelLabel(c.name)}</span>
                          <span className="muted small">{prefix}{state.text}</span>
                        </span>
                        <span className={`state-dot tone-${state.tone}`} aria-hidden />
                      </button>
                    </li>
                  );
                })}
              </ul>
              <h2 className="conn-side-head">Calls</h2>
              <ul>
                <li>
                  <button type="button" className={`conn-side-item ${chosen === 'calls' ? 'on' : ''}`} aria-current={chosen === 'calls' || undefined} onClick={() => open('calls')}>
                    <span className="channel-mark" aria-hidden><Phone size={14} /></span>
                    <span className="conn-side-text">
                      <span className="conn-side-title">Phone calls</span>
                      <span className="muted small">{callsState(calls.data, calls.isPending, calls.isError)}</span>
                    </span>
                  </button>
                </li>
              </ul>
            </nav>
            {channel ? (
              <ChannelPane key={channel.name} agent={agent} record={record} channel={channel} code={code} onChanged={refetch}
                success={successes.includes(channel.name)} onDone={() => setSuccesses((s) => s.filter((n) => n !== channel.name))} />
            ) : <CallsPane agent={agent} calls={calls} />}
          </div>
        </>
      )}
    </div>
  );
}

