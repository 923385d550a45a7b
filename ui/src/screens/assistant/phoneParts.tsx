// Pieces the phone page's channel panes share: copying, the code, a settings form and the channel actions.
import { useQueryClient } from '@tanstack/react-query';
import { Eye, EyeOff } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { userMessage } from '../../bridge/errors';
import { agentApi } from '../../bridge/portal';
import { Button, IconButton } from '../../controls/Button';
import { Modal } from '../../controls/Modal';
import { useDialogAction } from '../../controls/useDialogAction';
import { Spinner } from '../../controls/Spinner';
import { useToast } from '../../controls/toasts';
import { toDate, relativeTime } from '../../format/time';
import { encodeQr } from '../../qr/encode';
import { QrCode } from '../../qr/QrCode';
import type { AgentRecord } from '../../session/session';
import { changedFields, channelLabel, pairedLine, shortName, sinceDate, type Channel, type ChannelsRecord, type SetupField } from '../../shared/phoneRules';

export type PaneProps = { agent: AgentRecord; record: ChannelsRecord; channel: Channel; code: string; onChanged: () => void };

/** "Not saved." with why: the assistant is offline, or the service's sentence. */
export const failureSentence = (failure: unknown, name: string) =>
  (failure as { offline?: boolean })?.offline ? `${name} is offline right now.` : userMessage(failure);

export function useCopy() {
  const toast = useToast();
  return async (text: string, done: string) => {
    try {
      await navigator.clipboard.writeText(text);
      toast(done, 'ok');
    } catch {
      toast('That couldn’t be copied. Select it and press Ctrl+C.', 'err');
    }
  };
}

/** Puts a channel's changed members into the cached record at once. */
export function usePutChannel(agentId: string) {
  const client = useQueryClient();
  return (channel: Partial<Channel> & { name: string }) =>
    client.setQueryData<ChannelsRecord>([agentId, 'channels'], (r) => r && { ...r, channels: (r.channels ?? []).map((c) => (c.name === channel.name ? { ...c, ...channel } : c)) });
}

export const Waiting = ({ text }: { text: string }) => (
  <p className="phone-waiting small" role="status"><Spinner size={14} /> {text}</p>
);

/** A QR code on its white plate; a text the encoder refuses draws nothing. */
export function QrPlate({ text, label, small = false }: { text: string; label: string; small?: boolean }) {
  try {
    encodeQr(text);
  } catch {
    return null;
  }
  return <div className={`qr-plate ${small ? 'small' : ''}`}><QrCode text={text} label={label} size={small ? 120 : 168} quiet /></div>;
}

export function CodeLine({ code, to }: { code: string; to: string }) {
  return <p className="phone-send"><code className="phone-code-inline">{code}</code> to <strong>{to}</strong></p>;
}

function SecretInput({ id, label, stored, value, onChange }: { id: string; label: string; stored: boolean; value: string; onChange: (v: string) => void }) {
  const [shown, setShown] = useState(false);
  return (
    <span className="secret-input">
      <input id={id} className="field" type={shown ? 'text' : 'password'} autoComplete="off" value={value}
        placeholder={stored ? 'Saved. Type to replace it' : ''} onChange={(e) => onChange(e.target.value)} />
      <IconButton label={`${shown ? 'Hide' : 'Show'} ${label}`} icon={shown ? EyeOff : Eye} onClick={() => setShown(!shown)} />
    </span>
  );
}

type FormProps = {
  agent: AgentRecord; channel: Channel; fields?: string[]; submitLabel?: string; busyLabel?: string;
  /** Asked before saving; a sentence stops the save and is toasted as information. */
  check?: (sent: Record<string, string>) => string | null;
  extra?: Record<string, string>;
  onSaved?: (channel: Channel) => void; children?: ReactNode;
};

/** A channel's setup fields, saved with PUT: secrets when typed, other fields when changed. */
export function ChannelForm({ agent, channel, fields, submitLabel = 'Save', busyLabel = 'Saving…', check, extra, onSaved, children }: FormProps) {
  const toast = useToast();
  const putChannel = usePutChannel(agent.id);
  const setup = Object.fromEntries(Object.entries(channel.setup ?? {}).filter(([k]) => !fields || fields.includes(k))) as Record<string, SetupField>;
  const [typed, setTyped] = useState<Record<string, string>>(() =>
    Object.fromEntries(Object.entries(setup).map(([k, f]) => [k, f.secret ? '' : f.value ?? ''])));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const label = channelLabel(channel.name);
  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    const sent = { ...changedFields(setup, typed), ...extra };
    const refusal = check?.(sent) ?? (Object.keys(sent).length === 0 ? 'Nothing changed' : null);
    if (refusal) {
      toast(refusal, 'info');
      return;
    }
    setBusy(true);
    setError('');
    try {
      const answer = await agentApi.px<Channel>(agent.id, `channels/${channel.name}/config`, { method: 'PUT', body: sent, timeoutMs: 45_000 });
      if (answer && typeof answer === 'object') putChannel({ ...answer, name: channel.name });
      if (answer?.last_error) toast(`${label} did not accept that. See the message below.`, 'err');
      else {
        toast(channel.name === 'email' ? 'Email briefs saved' : `${label} saved`, 'ok');
        setTyped((t) => Object.fromEntries(Object.entries(t).map(([k, v]) => [k, setup[k]?.secret ? '' : v])));
        onSaved?.(answer);
      }
    } catch (failure) {
      setError(`Not saved. ${failureSentence(failure, agent.name)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="channel-form" aria-label={`${label} settings`} onSubmit={save}>
      {Object.entries(setup).map(([key, f]) => {
        const id = `setup-${channel.name}-${key}`;
        const name = f.label ?? key;
        return (
          <div key={key} className="channel-field">
            <label className="field-label" htmlFor={id}>{name}</label>
            {f.secret ? <SecretInput id={id} label={name} stored={Boolean(f.set)} value={typed[key] ?? ''} onChange={(v) => setTyped({ ...typed, [key]: v })} />
              : <input id={id} className="field" value={typed[key] ?? ''} autoFocus={channel.name === 'email' && !(typed[key] ?? '')}
                onChange={(e) => setTyped({ ...typed, [key]: e.target.value })} />}
            {f.help && <span className="muted small">{f.help}</span>}
          </div>
        );
      })}
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="row-actions">
        {children}
        <Button kind="primary" type="submit" busy={busy}>{busy ? busyLabel : submitLabel}</Button>
      </div>
    </form>
  );
}

/** Test message, primary, unlink and unpair for a channel. */
export function useChannelActions(agent: AgentRecord, channel: Channel, onChanged: () => void) {
  const toast = useToast();
  const client = useQueryClient();
  const putChannel = usePutChannel(agent.id);
  const [testing, setTesting] = useState(false);
  const label = channelLabel(channel.name);
  const test = async () => {
    setTesting(true);
    try {
      const answer = await agentApi.px<{ ok?: boolean; error?: string }>(agent.id, `channels/${channel.name}/test`, { method: 'POST', body: {}, timeoutMs: 45_000 });
      if (answer?.ok) toast(channel.name === 'email' ? 'Test email sent. It can take a minute to arrive.' : `Test message sent. Check ${shortName(channel.name)} on your phone.`, 'ok');
      else toast(answer?.error || 'The test message was not delivered.', 'err');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setTesting(false);
    }
  };
  const makePrimary = async () => {
    try {
      await agentApi.px(agent.id, 'config', { method: 'PATCH', body: { primary_channel: channel.name } });
      toast(`Proactive messages now go to ${shortName(channel.name)}`, 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      void client.invalidateQueries({ queryKey: [agent.id, 'config'] });
      void client.invalidateQueries({ queryKey: [agent.id, 'status'] });
      onChanged();
    }
  };
  const unpair = async () => {
    await agentApi.px(agent.id, `channels/${channel.name}/unpair`, { method: 'POST', body: {} });
    putChannel({ name: channel.name, owner: null });
    toast(`${label} unpaired`, 'ok');
    onChanged();
  };
  return { test, testing, makePrimary, unpair };
}

/** A confirmation whose failure stays in it as "That didn’t work." and the sentence. */
export function RiskyConfirm({ title, text, confirmLabel, run, onClose }: { title: string; text: string; confirmLabel: string; run: () => Promise<void>; onClose: () => void }) {
  const { busy, error, run: runAction } = useDialogAction(onClose);
  const confirm = () => runAction(run);
  return (
    <Modal title={title} onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      <div className="dialog-text">{text}</div>
      {error && <p className="form-error" role="alert">That didn’t work. {error}</p>}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="danger" busy={busy} onClick={() => void confirm()}>{confirmLabel}</Button>
      </div>
    </Modal>
  );
}

export function PairedBlock({ agent, record, channel, onChanged, onUnlink }: PaneProps & { onUnlink?: () => Promise<void> }) {
  const { test, testing, makePrimary, unpair } = useChannelActions(agent, channel, onChanged);
  const [asking, setAsking] = useState<'unpair' | 'unlink' | null>(null);
  const label = channelLabel(channel.name);
  const primary = record.primary === channel.name;
  return (
    <div className="phone-block">
      <p>{pairedLine(channel, sinceDate(toDate(channel.owner?.paired_at)), relativeTime(channel.last_activity))}</p>
      <div className="row-actions wrap">
        <Button size="small" busy={testing} onClick={() => void test()}>{testing ? 'Sending…' : 'Send test message'}</Button>
        {!primary && <Button size="small" onClick={() => void makePrimary()}>Make primary</Button>}
        {onUnlink && <Button size="small" kind="ghost" onClick={() => setAsking('unlink')}>Unlink device</Button>}
        <Button size="small" kind="ghost" onClick={() => setAsking('unpair')}>Unpair</Button>
      </div>
      {asking === 'unpair' && (
        <RiskyConfirm title={`Unpair ${label}?`} confirmLabel="Unpair" run={unpair} onClose={() => setAsking(null)}
          text={`${agent.name} stops answering on ${shortName(channel.name)} until you send a pairing code again. Nothing else is deleted.`} />
      )}
      {asking === 'unlink' && onUnlink && (
        <RiskyConfirm title="Unlink WhatsApp?" confirmLabel="Unlink device" run={onUnlink} onClose={() => setAsking(null)}
          text={`${agent.name} is signed out of WhatsApp on its number and unpaired from your phone. To use WhatsApp again, scan a new QR code.`} />
      )}
    </div>
  );
}

export function SuccessPanel({ agent, record, channel, onChanged, onDone }: PaneProps & { onDone: () => void }) {
  const { test, testing, makePrimary } = useChannelActions(agent, channel, onChanged);
  return (
    <div className="phone-success" role="status">
      <h3>{channelLabel(channel.name)} is paired</h3>
      <p>{agent.name} knows it is you now. You can message {agent.name} there any time, and briefs and alerts can arrive there too.</p>
      <div className="row-actions wrap">
        <Button size="small" busy={testing} onClick={() => void test()}>{testing ? 'Sending…' : 'Send test message'}</Button>
        {record.primary !== channel.name && <Button size="small" onClick={() => void makePrimary()}>Make it primary</Button>}
        <Button size="small" kind="primary" onClick={onDone}>Done</Button>
      </div>
    </div>
  );
}
