// WhatsApp: linking a device by its QR code, business providers, and what shows once paired.
import { useQueryClient } from '@tanstack/react-query';
import { Check } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Switch } from '../../controls/choices';
import { Spinner } from '../../controls/Spinner';
import { useToast } from '../../controls/toasts';
import { relativeTime } from '../../format/time';
import { useTicking } from '../../controls/useTicking';
import { CopyField, useTwilioWebhook } from './ChannelPanes';
import {
  ChannelForm, CodeLine, PairedBlock, QrPlate, RiskyConfirm, Waiting, failureSentence, useCopy, usePutChannel, type PaneProps,
} from './phoneParts';
import {
  isImageData, isOn, isPaired, linkRecord, registrationTexts, startingLine, type Channel, type ChannelsRecord, type LinkRecord,
} from '../../shared/phoneRules';

type Mode = 'own' | 'dedicated';
type Linking = { started: boolean; mode: Mode | null; link: LinkRecord | null; startedAt: number; imageAt: number };
const POLL_MS = 2000;
const CODE_LIFE_S = 20;

const digits = (id: string | undefined) => (id ?? '').split(/[:@]/)[0].replace(/\D/g, '');
const chatAddress = (number: string, code: string) => `https://wa.me/${number.replace(/\D/g, '')}?text=${encodeURIComponent(code)}`;

function Steps({ step }: { step: number }) {
  const names = ['A number for your assistant', 'Link it with a QR code', 'Send your code'];
  return (
    <ol className="wa-steps" aria-label="Steps">
      {names.map((n, i) => (
        <li key={n} className={i + 1 === step ? 'on' : i + 1 < step ? 'done' : ''} aria-current={i + 1 === step ? 'step' : undefined}>
          <span className="wa-step-mark">{i + 1 < step ? <Check size={12} aria-hidden /> : i + 1}</span> {n}
        </li>
      ))}
    </ol>
  );
}

function ChooseNumber({ agent, record, onStart }: { agent: PaneProps['agent']; record: ChannelsRecord; onStart: (mode: Mode) => void }) {
  const name = agent.name;
  const texts = record.channels?.find((c) => c.name === 'sms');
  const number = texts?.number ?? texts?.setup?.number?.value ?? '';
  const codes = registrationTexts(texts);
  return (
    <div className="phone-block">
      <h3>Easiest: use your own WhatsApp</h3>
      <p>Link your normal WhatsApp the way WhatsApp Web works, then chat with {name} in your “Message yourself” chat. Nothing to install, no extra number. {name} only reads and writes that one chat and ignores all your other conversations. Replies start with “{name}:”.</p>
      <div><Button kind="primary" onClick={() => onStart('own')}>Use my WhatsApp</Button></div>
      <p className="muted small">Note: WhatsApp may not ring for messages in your own chat. For alerts that buzz, also connect Telegram or SMS.</p>
      <details className="phone-more">
        <summary>Or give {name} a separate number, so it appears as its own contact</summary>
        <h4>{name} needs its own WhatsApp number</h4>
        <p>WhatsApp links {name} to a phone number the way WhatsApp Web does. Use a number that belongs to {name}, not your own.</p>
        {number && (
          <>
            <p>{name} already has a number: {number}</p>
            <CopyField value={number} label={`${name}’s number`} />
            <p>On any phone, open WhatsApp Business, choose to use a different number, and enter {number}.</p>
            <p>Choose to get the code by text message. It arrives here within a few seconds:</p>
            {codes.length ? (
              <ul className="wa-codes">
                {codes.map((m, i) => <li key={i}><span>{m.body}</span> <span className="muted small">from {m.from} · {relativeTime(m.ts)}</span></li>)}
              </ul>
            ) : <p className="muted small">No code yet. This updates automatically. (Messaging this number from WhatsApp before it is registered only sends it WhatsApp’s invite text, not a code.)</p>}
            <p>3. When WhatsApp Business is set up on that number, continue below.</p>
          </>
        )}
        <ul className="wa-options">
          <li><strong>A spare SIM or eSIM</strong><span className="muted small">In an old phone, with WhatsApp or WhatsApp Business installed and signed in.</span></li>
          <li><strong>A Twilio number</strong><span className="muted small">Registered in the WhatsApp Business app on any phone. Your administrator can provide one.</span></li>
          <li><strong>Never your personal number</strong><span className="muted small">{name} would see every chat on it, and you could not message {name} from it.</span></li>
        </ul>
        <Button onClick={() => onStart('dedicated')}>I have a number. Show the QR code</Button>
      </details>
    </div>
  );
}

function PhoneCode({ agent, mode, link, onCode }: { agent: PaneProps['agent']; mode: Mode; link: LinkRecord | null; onCode: (code: string) => void }) {
  const copy = useCopy();
  const [phone, setPhone] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const code = link?.pairingCode ?? '';
  const get = async () => {
    setBusy(true);
    setError('');
    try {
      const answer = await agentApi.px<LinkRecord>(agent.id, 'channels/whatsapp/pair-code', { method: 'POST', body: { phone: phone.trim() }, timeoutMs: 45_000 });
      if (answer?.pairingCode) onCode(answer.pairingCode);
    } catch (failure) {
      setError(userMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <details className="phone-more" open={Boolean(code) || undefined}>
      <summary>Can’t scan? Link with a phone number instead</summary>
      {code ? (
        <>
          <p>In WhatsApp: Settings → Linked devices → Link a device → “Link with phone number instead”, then enter:</p>
          <p className="phone-code-inline big">{code}</p>
          <Button size="small" onClick={() => void copy(code.replace(/-/g, ''), 'Code copied')}>Copy</Button>
        </>
      ) : (
        <form className="inline-form" onSubmit={(e) => { e.preventDefault(); void get(); }}>
          <label className="inline-field grow"><span className="field-label">{mode === 'own' ? 'Your' : `${agent.name}’s`} WhatsApp number, with country code</span>
            <input className="field" type="tel" value={phone} onChange={(e) => setPhone(e.target.value)} />
          </label>
          <Button type="submit" busy={busy}>{busy ? 'Getting a code…' : 'Get a code'}</Button>
          {error && <p className="form-error" role="alert">That didn’t work. {error}</p>}
        </form>
      )}
    </details>
  );
}

function CodeStage({ agent, linking, onRetry, onBack, onCode }: { agent: PaneProps['agent']; linking: Linking; onRetry: () => void; onBack: () => void; onCode: (c: string) => void }) {
  useTicking(linking.startedAt, 1000, { whileUnfocused: true });
  const own = linking.mode !== 'dedicated';
  const link = linking.link;
  const since = Math.max(0, Math.floor((Date.now() - linking.startedAt) / 1000));
  const left = CODE_LIFE_S - Math.floor((Date.now() - linking.imageAt) / 1000);
  let picture: React.ReactNode;
  if (link?.state === 'qr' && isImageData(link.qr)) {
    picture = (
      <>
        <img className="wa-qr" src={link.qr} width={320} height={320} alt="WhatsApp link code. Scan it with WhatsApp." />
        <p className="muted small" role="status">{left > 0 ? `Ready to scan. A fresh code in about ${left} s` : 'Getting a fresh code…'}</p>
      </>
    );
  } else if (link?.state === 'error') {
    picture = (
      <div className="wa-stop" role="alert">
        <strong>Linking stopped</strong>
        <p>{link.error || 'WhatsApp did not respond.'}</p>
        <Button onClick={onRetry}>Try again</Button>
      </div>
    );
  } else if (link?.state === 'logged_out') {
    picture = (
      <div className="wa-stop" role="alert">
        <strong>WhatsApp signed this device out</strong>
        <p>That happens if the link was removed on the phone. Start again for a fresh code.</p>
        <Button onClick={onRetry}>Start again</Button>
      </div>
    );
  } else {
    picture = (
      <div className="wa-starting" role="status">
        <Spinner size={24} />
        <strong>Starting WhatsApp</strong>
        <span className="muted small">{startingLine(since)}</span>
      </div>
    );
  }
  return (
    <div className="phone-split">
      <div className="wa-picture">{picture}</div>
      <div className="phone-block">
        <h3>{own ? 'Scan it with your WhatsApp' : 'Scan it from the assistant’s phone'}</h3>
        <ol className="phone-steps">
          <li>{own ? 'On your phone, open WhatsApp.' : `On the phone with ${agent.name}’s number, open WhatsApp.`}</li>
          <li>Go to Settings, then Linked devices.</li>
          <li>Tap Link a device and point the camera at this code.</li>
        </ol>
        <p className="muted small">The code changes every 20 seconds or so. This page keeps up by itself, so just scan the one you see.</p>
        <PhoneCode agent={agent} mode={own ? 'own' : 'dedicated'} link={link} onCode={onCode} />
        <div><Button kind="ghost" onClick={onBack}>Back</Button></div>
      </div>
    </div>
  );
}

function Linked({ agent, linking, code, onUnlink }: { agent: PaneProps['agent']; linking: Linking; code: string; onUnlink: () => void }) {
  const copy = useCopy();
  const me = linking.link?.me;
  if (linking.mode !== 'dedicated') {
    return (
      <div className="phone-block">
        <h3>Linked to your WhatsApp</h3>
        <p>Now say hi to {agent.name}</p>
        <ol className="phone-steps">
          <li>Open WhatsApp and find the chat with your own name (“Message yourself”). If it’s not there, tap the new-chat button and pick yourself at the top.</li>
          <li>Write anything, for example “hi {agent.name}”. {agent.name} answers in the same chat.</li>
        </ol>
        <Waiting text="Waiting for your first message" />
        <div><Button kind="ghost" onClick={onUnlink}>Unlink</Button></div>
      </div>
    );
  }
  const number = digits(me?.id);
  return (
    <div className="phone-split">
      <div className="phone-block">
        <h3>Linked as +{number}{me?.name ? ` (${me.name})` : ''}</h3>
        <p>Now, from your own WhatsApp, send {agent.name} the code</p>
        <CodeLine code={code} to={`+${number}`} />
        <div className="row-actions wrap">
          <a className="btn btn-primary btn-normal" href={chatAddress(number, code)} target="_blank" rel="noreferrer">Open WhatsApp with the code</a>
          <Button onClick={() => void copy(code, 'Pairing code copied')}>Copy code</Button>
        </div>
        <Waiting text="Waiting for your message" />
        <div><Button kind="ghost" onClick={onUnlink}>Unlink device</Button></div>
      </div>
      <figure className="phone-qr">
        <QrPlate text={chatAddress(number, code)} label="QR code that opens WhatsApp with the code" small />
        <figcaption className="muted small">On your phone: scan this with the camera. It opens a chat with the code already typed. Just tap send.</figcaption>
      </figure>
    </div>
  );
}

function ReadSwitches({ agent, channel }: { agent: PaneProps['agent']; channel: Channel }) {
  const toast = useToast();
  const putChannel = usePutChannel(agent.id);
  const chats = isOn(channel.setup?.read_chats?.value);
  const groups = isOn(channel.setup?.read_groups?.value);
  const save = async (body: Record<string, string>) => {
    try {
      const answer = await agentApi.px<Channel>(agent.id, 'channels/whatsapp/config', { method: 'PUT', body, timeoutMs: 45_000 });
      if (answer && typeof answer === 'object') putChannel({ ...answer, name: 'whatsapp' });
      toast('WhatsApp saved', 'ok');
    } catch (failure) {
      toast(`Not saved. ${failureSentence(failure, agent.name)}`, 'err');
    }
  };
  return (
    <div className="phone-switches">
      <div className="phone-switch">
        <div><strong>Read my other chats</strong><p className="muted small">{agent.name} sees your direct messages as they arrive, for your briefs and alerts. Read-only: it never writes in them, and nothing is marked read, so your phone still shows them as new.</p></div>
        <Switch label="Read my other chats" checked={chats} onChange={(on) => void save({ read_chats: on ? 'on' : '', read_groups: on && groups ? 'on' : '' })} />
      </div>
      <div className="phone-switch">
        <div><strong>Include groups</strong><p className="muted small">Group chats too. Off by default.</p></div>
        <Switch label="Include groups" checked={groups} disabled={!chats} onChange={(on) => void save({ read_chats: 'on', read_groups: on ? 'on' : '' })} />
      </div>
    </div>
  );
}

function Advanced({ agent, channel, open }: { agent: PaneProps['agent']; channel: Channel; open: boolean }) {
  const webhook = useTwilioWebhook(agent.id);
  const [mode, setMode] = useState(channel.mode === 'cloud' ? 'cloud' : 'linked');
  const metaFields = ['token', 'phone_number_id', ...['verify_token', 'app_secret'].filter((f) => f in (channel.setup ?? {}))];
  return (
    <details className="phone-more" open={open || undefined}>
      <summary>Advanced: connect WhatsApp another way</summary>
      {channel.mode === 'twilio' ? (
        <>
          <h4>Webhook for the Twilio sender</h4>
          <CopyField value={webhook} label="Webhook for the Twilio sender" />
          <p className="muted small">Your administrator sets this on the Twilio number.</p>
        </>
      ) : (
        <>
          <div className="wa-modes" role="radiogroup" aria-label="How WhatsApp connects">
            {([['linked', 'Linked device', 'Scan a QR code. No Meta account needed.'], ['cloud', 'Meta Cloud API', 'A business number in Meta Business Manager.']] as const).map(([id, title, text]) => (
              <button key={id} type="button" role="radio" aria-checked={mode === id} className={`wa-mode ${mode === id ? 'on' : ''}`} onClick={() => setMode(id)}>
                <strong>{title}</strong><span className="muted small">{text}</span>
              </button>
            ))}
          </div>
          <ChannelForm agent={agent} channel={channel} fields={mode === 'cloud' ? metaFields : []} submitLabel="Save connection" extra={{ mode }}
            check={(sent) => (mode === 'cloud' && !sent.token && !channel.setup?.token?.set ? 'Paste the access token from Meta' : null)} />
        </>
      )}
    </details>
  );
}

export function WhatsAppPane(props: PaneProps) {
  const { agent, record, channel, code, onChanged } = props;
  const toast = useToast();
  const client = useQueryClient();
  const putChannel = usePutChannel(agent.id);
  const stored = linkRecord(channel);
  const [linking, setLinking] = useState<Linking>(() => ({
    started: stored?.state === 'qr' || stored?.state === 'connecting', mode: (channel.link_mode as Mode | null) ?? null,
    link: stored?.state === 'qr' || stored?.state === 'connecting' || stored?.state === 'open' ? stored : null, startedAt: Date.now(), imageAt: Date.now(),
  }));
  const [unlinking, setUnlinking] = useState(false);
  const paired = isPaired(channel);
  const mode = channel.mode ?? 'linked';
  const open = linking.link?.state === 'open';
  const polling = !paired && mode === 'linked' && (linking.started || open);

  const arrive = useRef<(rec: LinkRecord) => void>(() => undefined);
  arrive.current = (rec) => {
    if (rec.pairing_code) client.setQueryData<ChannelsRecord>([agent.id, 'channels'], (r) => r && { ...r, pairing_code: rec.pairing_code });
    if (rec.paired) {
      setLinking((l) => ({ ...l, started: false, link: rec }));
      putChannel({ name: 'whatsapp', owner: { id: rec.me?.id, name: rec.me?.name ?? null, paired_at: Date.now() / 1000 }, configured: true, link: rec });
      onChanged();
      return;
    }
    // The record carries the link too, so the header and list say "Linking" while it runs.
    putChannel({ name: 'whatsapp', link: rec, ...(rec.state === 'open' ? { configured: true } : {}) });
    setLinking((l) => ({ ...l, link: { ...rec, pairingCode: rec.pairingCode ?? l.link?.pairingCode }, imageAt: rec.qr && rec.qr !== l.link?.qr ? Date.now() : l.imageAt }));
  };

  useEffect(() => {
    if (!polling) return;
    let stopped = false;
    let timer = 0;
    const poll = async () => {
      try {
        const rec = await agentApi.px<LinkRecord>(agent.id, 'channels/whatsapp/link', { timeoutMs: 15_000 });
        if (!stopped && rec) arrive.current(rec);
      } catch {
        // The next look tries again; a lasting failure shows through the link's own state.
      }
      if (!stopped) timer = window.setTimeout(() => void poll(), POLL_MS);
    };
    timer = window.setTimeout(() => void poll(), POLL_MS);
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [polling, agent.id]);

  const start = async (chosen?: Mode) => {
    const linkMode: Mode = chosen ?? linking.mode ?? (channel.link_mode as Mode | null) ?? 'own';
    setLinking({ started: true, mode: linkMode, link: { state: 'connecting' }, startedAt: Date.now(), imageAt: Date.now() });
    putChannel({ name: 'whatsapp', link: { state: 'connecting' }, link_mode: linkMode });
    try {
      const rec = await agentApi.px<LinkRecord>(agent.id, 'channels/whatsapp/link', { method: 'POST', body: { link_mode: linkMode }, timeoutMs: 45_000 });
      if (rec) arrive.current(rec);
    } catch (failure) {
      setLinking((l) => ({ ...l, link: { state: 'error', error: failureSentence(failure, agent.name) } }));
    }
  };
  const stop = async () => {
    setLinking((l) => ({ ...l, started: false, link: null }));
    putChannel({ name: 'whatsapp', link: null });
    await agentApi.px(agent.id, 'channels/whatsapp/link', { method: 'DELETE' }).catch(() => undefined);
  };
  const unlink = async () => {
    await agentApi.px(agent.id, 'channels/whatsapp/link', { method: 'DELETE' });
    if (paired) await agentApi.px(agent.id, 'channels/whatsapp/unpair', { method: 'POST', body: {} });
    setLinking({ started: false, mode: null, link: null, startedAt: Date.now(), imageAt: Date.now() });
    putChannel({ name: 'whatsapp', owner: null, link: null });
    toast('WhatsApp unlinked', 'ok');
    onChanged();
  };

  if (paired) {
    return (
      <>
        <PairedBlock {...props} onUnlink={mode === 'linked' ? unlink : undefined} />
        {mode === 'linked' && (linking.mode ?? channel.link_mode ?? 'own') === 'own' && <ReadSwitches agent={agent} channel={channel} />}
        <Advanced agent={agent} channel={channel} open={false} />
      </>
    );
  }
  const provider = mode === 'twilio' ? 'Twilio' : 'the Meta Cloud API';
  let body: React.ReactNode;
  if (mode === 'linked' && !record.providers?.whatsapp_bridge) {
    body = (
      <div className="phone-block">
        <h3>WhatsApp linking isn’t installed on this assistant.</h3>
        <p>Ask your administrator to turn it on, or to connect WhatsApp another way.</p>
      </div>
    );
  } else if (mode !== 'linked') {
    const number = channel.number ?? channel.setup?.phone_number?.value ?? '';
    body = channel.last_error ? <p className="form-error" role="alert">WhatsApp reported a problem. {channel.last_error}</p>
      : channel.configured ? (
        <div className="phone-block">
          <p>WhatsApp runs through {provider}{number ? ` on ${number}` : ''}. From your own WhatsApp, send:</p>
          <CodeLine code={code} to={number} />
          <div><a className="btn btn-primary btn-normal" href={chatAddress(number, code)} target="_blank" rel="noreferrer">Open WhatsApp with the code</a></div>
          <Waiting text="Waiting for your message" />
        </div>
      ) : <p>WhatsApp is set to use {provider}, but it is not configured yet. Fill in the details under Advanced.</p>;
  } else {
    const step = open ? 3 : linking.started ? 2 : 1;
    body = (
      <>
        <Steps step={step} />
        {step === 1 && <ChooseNumber agent={agent} record={record} onStart={(m) => void start(m)} />}
        {step === 2 && <CodeStage agent={agent} linking={linking} onRetry={() => void start()} onBack={() => void stop()}
          onCode={(c) => setLinking((l) => ({ ...l, link: { ...(l.link ?? {}), pairingCode: c } }))} />}
        {step === 3 && <Linked agent={agent} linking={linking} code={code} onUnlink={() => setUnlinking(true)} />}
      </>
    );
  }
  const advancedOpen = (mode === 'linked' && !record.providers?.whatsapp_bridge) || (mode !== 'linked' && !channel.configured);
  return (
    <>
      {body}
      <Advanced agent={agent} channel={channel} open={advancedOpen} />
      {unlinking && (
        <RiskyConfirm title="Unlink WhatsApp?" confirmLabel="Unlink device" run={unlink} onClose={() => setUnlinking(false)}
          text={`${agent.name} is signed out of WhatsApp on its number and unpaired from your phone. To use WhatsApp again, scan a new QR code.`} />
      )}
    </>
  );
}
