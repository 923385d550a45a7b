// Phone calls: the caller's number, answering and calling, and the call PIN.
import { useQueryClient, type UseQueryResult } from '@tanstack/react-query';
import { Phone } from 'lucide-react';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { portalRequest } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill, Switch } from '../../controls/choices';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import type { AgentRecord } from '../../session/session';
import { useCopy } from './phoneParts';
import { pinLine, pinReady, pinToSave, type CallsRecord } from '../../shared/phoneRules';

export const callsPath = (agentId: string) => `/agents/${encodeURIComponent(agentId)}/calls`;

function PinForm({ agent, calls, save }: { agent: AgentRecord; calls: CallsRecord; save: (body: object, done: string, prefix: string) => Promise<boolean> }) {
  const [pin, setPin] = useState('');
  const [error, setError] = useState('');
  const tag = calls.pin_locked ? 'locked after wrong tries: set a new one' : calls.pin_set ? 'set' : 'needed outside the US';
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const digits = pinToSave(pin);
    if (!digits) {
      setError('The call PIN is 6 to 10 digits.');
      return;
    }
    setError('');
    if (await save({ pin: digits }, 'Call PIN saved', 'PIN not saved.')) setPin('');
  };
  return (
    <form className="calls-pin" onSubmit={submit}>
      <div className="label-row"><label className="field-label" htmlFor="call-pin">Call PIN</label><span className="muted small">{tag}</span></div>
      <div className="inline-form">
        <input id="call-pin" className="field mono" type="password" inputMode="numeric" maxLength={10} autoComplete="off" value={pin}
          placeholder={calls.pin_set ? 'New PIN, 6 to 10 digits' : '6 to 10 digits'} onChange={(e) => setPin(e.target.value)} />
        <Button type="submit" disabled={!pinReady(pin)}>{calls.pin_set ? 'Change PIN' : 'Set PIN'}</Button>
      </div>
      <p className="muted small" aria-live="polite">{pinLine(pin)}</p>
      {error && <p className="form-error" role="alert">{error}</p>}
      <p className="muted small">Caller ids can be faked. Unless your phone network can prove it’s your number (most US carriers can), {agent.name} asks for this PIN on the keypad before talking.</p>
    </form>
  );
}

export function CallsPane({ agent, calls: query }: { agent: AgentRecord; calls: UseQueryResult<CallsRecord> }) {
  const toast = useToast();
  const client = useQueryClient();
  const copy = useCopy();
  const [changing, setChanging] = useState(false);
  const [typedNumber, setNumber] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [testing, setTesting] = useState(false);
  const calls = query.data;
  const number = typedNumber ?? (changing ? '' : calls?.your_number ?? '');
  const name = agent.name;
  const save = async (body: object, done: string, prefix = 'Not saved.') => {
    setError('');
    try {
      const answer = await portalRequest<CallsRecord>(callsPath(agent.id), { method: 'PUT', body, timeoutMs: 60_000 });
      if (answer && typeof answer === 'object') client.setQueryData([agent.id, 'calls'], answer);
      toast(done, 'ok');
      setChanging(false);
      setNumber(null);
      return true;
    } catch (failure) {
      setError(`${prefix} ${userMessage(failure)}`);
      return false;
    }
  };
  const testCall = async () => {
    setTesting(true);
    try {
      await portalRequest(`${callsPath(agent.id)}/test`, { method: 'POST', body: {} });
      toast(`${name} is calling you now`, 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setTesting(false);
    }
  };
  const pill = calls?.ready ? (!calls.verified ? <Pill>Not set up</Pill> : calls.enabled ? <Pill tone="ok">On</Pill> : <Pill>Off</Pill>) : null;
  const yours = calls?.your_number_display || (calls?.your_number ? `•••• ${calls.your_number.replace(/\D/g, '').slice(-4)}` : '');
  return (
    <section className="phone-pane" aria-label="Phone calls">
      <header className="phone-pane-head">
        <span className="channel-mark" aria-hidden><Phone size={16} /></span>
        <div className="phone-pane-title">
          <h2>Phone calls</h2>
          <p className="muted small">Talk to {name} by phone, in {name}’s voice.</p>
        </div>
        {pill}
      </header>
      {query.isPending ? <Skeleton /> : query.isError || !calls ? <ErrorState error={query.error} assistantName={name} onRetry={() => void query.refetch()} />
        : !calls.ready ? <p>Phone calls aren’t available yet. Ask your administrator to turn them on.</p>
        : !calls.verified || changing ? (
          <form className="phone-block" onSubmit={(e) => { e.preventDefault(); void save({ number: number.trim() }, 'Number saved'); }}>
            <label className="field-label" htmlFor="calls-number">Your mobile number</label>
            <input id="calls-number" className="field" type="tel" value={number} onChange={(e) => setNumber(e.target.value)}
              placeholder="+47 912 34 567" />
            <p className="muted small">Only this number will be able to call {name}, and {name} will only ever call it. Use the international format and check it carefully.</p>
            {error && <p className="form-error" role="alert">{error}</p>}
            <div className="row-actions">
              {changing && <Button kind="ghost" onClick={() => { setChanging(false); setNumber(null); setError(''); }}>Cancel</Button>}
              <Button kind="primary" type="submit" disabled={!number.trim()}>Save number</Button>
            </div>
          </form>
        ) : (
          <div className="phone-block">
            {calls.enabled ? (
              <>
                <p>Call this number to talk to {name}:</p>
                <p className="calls-number"><strong>{calls.assistant_number_display || calls.assistant_number}</strong>
                  <Button size="small" onClick={() => void copy(calls.assistant_number ?? '', 'Number copied')}>Copy</Button></p>
              </>
            ) : <p>Calls are off.</p>}
            <p className="muted small">Only your number {yours} can call it, and {name} only ever calls that number.</p>
            <div className="phone-switch">
              <strong>Answer my calls</strong>
              <Switch label="Answer my calls" checked={Boolean(calls.enabled)} onChange={(on) => void save({ enabled: on }, on ? 'Calls are on' : 'Calls are off')} />
            </div>
            <div className="phone-switch">
              <div><strong>{name} may call me for something urgent</strong><p className="muted small">Never in quiet hours unless it’s critical. A text if you don’t pick up.</p></div>
              <Switch label={`${name} may call me for something urgent`} checked={Boolean(calls.outbound)} onChange={(on) => void save({ outbound: on }, 'Saved')} />
            </div>
            <PinForm agent={agent} calls={calls} save={save} />
            {error && <p className="form-error" role="alert">{error}</p>}
            {calls.last_error && <p className="form-error" role="alert">Phone calls reported a problem. {calls.last_error || 'Ask your administrator to check them.'}</p>}
            <div className="row-actions">
              {calls.enabled && <Button busy={testing} onClick={() => void testCall()}>Test call</Button>}
              <Button kind="ghost" onClick={() => { setNumber(''); setChanging(true); }}>Change number</Button>
            </div>
          </div>
        )}
    </section>
  );
}
