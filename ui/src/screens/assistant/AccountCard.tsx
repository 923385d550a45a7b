import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { type Business } from '../../bridge/hooks';
import { invokeCommand } from '../../bridge/channel';
import { agentApi, portalRequest } from '../../bridge/portal';
import { AccountFiles } from './AccountFiles';
import { BusinessField, noBusiness, resolveBusiness, type BusinessChoice } from './BusinessField';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { Modal } from '../../controls/Modal';
import { useDialogAction } from '../../controls/useDialogAction';
import { useToast } from '../../controls/toasts';
import { useAgent } from '../../session/session';
import {
  CAPABILITIES, accountDetail, accountName, actionFailure, providerKind, providerOf, statusLook, syncLine, syncResult, testResult,
  type Account, type SyncAnswer, type TestAnswer,
} from './connectionRules';

export type ResultLine = { tone: 'ok' | 'err' | 'idle'; text: string; busy?: boolean };
type RemoveAnswer = { removed?: boolean; revoked?: boolean; retrying?: boolean; can_revoke?: boolean; why?: string | null; advice?: string | null };
export type RemovalBanner = { label: string; provider: string; text: string[] };

type Props = {
  account: Account; businesses: Business[]; result: ResultLine | undefined; setResult: (r: ResultLine | undefined) => void;
  onRemoved: (banner: RemovalBanner | null) => void;
};

const failureText = (f: unknown) => actionFailure(userMessage(f));

function EditDialog({ account, businesses, onClose }: { account: Account; businesses: Business[]; onClose: () => void }) {
  const agent = useAgent();
  const client = useQueryClient();
  const toast = useToast();
  const [label, setLabel] = useState(account.label ?? '');
  const [business, setBusiness] = useState<BusinessChoice>({ ...noBusiness, id: account.context_id ?? null });
  const { busy, error, setError, run } = useDialogAction(onClose, (f) => `Changes not saved. ${failureText(f)}`);
  const save = () => {
    if (!label.trim()) return setError('Give it a nickname.');
    return run(async () => {
      const context_id = await resolveBusiness(agent.id, business, businesses);
      await agentApi.px(agent.id, `accounts/${account.id}`, { method: 'PATCH', body: { label: label.trim() || account.label, context_id } });
      await Promise.all([client.invalidateQueries({ queryKey: [agent.id, 'accounts'] }), client.invalidateQueries({ queryKey: [agent.id, 'contexts'] })]);
      toast('Account updated', 'ok');
    });
  };
  return (
    <Modal title="Edit account" onClose={onClose}>
      <h2 className="dialog-title">Edit account</h2>
      <form className="conn-form" onSubmit={(e) => { e.preventDefault(); void save(); }} noValidate>
        {account.email && <label className="conn-field"><span>Email</span><input value={account.email} readOnly /></label>}
        <label className="conn-field"><span>Nickname</span>
          <input value={label} maxLength={60} onChange={(e) => setLabel(e.target.value)} />
          <span className="muted small">What you call it, e.g. work mail or the board’s Outlook. {agent.name} understands this name.</span>
        </label>
        <BusinessField businesses={businesses} value={business} onChange={setBusiness} />
        {error && <div className="computer-notice tone-err" role="alert"><p>{error}</p></div>}
        <div className="dialog-actions">
          <Button kind="ghost" onClick={onClose}>Cancel</Button>
          <Button kind="primary" type="submit" busy={busy}>Save</Button>
        </div>
      </form>
    </Modal>
  );
}

function PasswordDialog({ account, onClose, onSaved }: { account: Account; onClose: () => void; onSaved: () => void }) {
  const agent = useAgent();
  const client = useQueryClient();
  const toast = useToast();
  const [password, setPassword] = useState('');
  const { busy, error, setError, run } = useDialogAction(onClose, (f) => `Password not saved. ${failureText(f)}`);
  const name = accountName(account);
  const save = () => {
    if (!password) return setError('Enter the new password.');
    return run(async () => {
      await agentApi.px(agent.id, `accounts/${account.id}`, { method: 'PATCH', body: { credentials: { password } }, timeoutMs: 60_000 });
      await client.invalidateQueries({ queryKey: [agent.id, 'accounts'] });
      toast('Password updated', 'ok');
      onSaved();
    });
  };
  const host = account.details?.host;
  return (
    <Modal title={`New password for ${name}`} onClose={onClose}>
      <h2 className="dialog-title">New password for {name}</h2>
      <form className="conn-form" onSubmit={(e) => { e.preventDefault(); void save(); }} noValidate>
        <p className="muted">{host ? `Used to sign in to ${host}. ` : ''}If the provider asks for an app password, create a fresh one and paste it here.</p>
        <label className="conn-field"><span>New password</span>
          <input type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} /></label>
        {error && <div className="computer-notice tone-err" role="alert"><p>{error}</p></div>}
        <div className="dialog-actions">
          <Button kind="ghost" onClick={onClose}>Cancel</Button>
          <Button kind="primary" type="submit" busy={busy}>Save password</Button>
        </div>
      </form>
    </Modal>
  );
}

export function AccountCard({ account, businesses, result, setResult, onRemoved }: Props) {
  const agent = useAgent();
  const client = useQueryClient();
  const toast = useToast();
  const [dialog, setDialog] = useState<'remove' | 'edit' | 'password' | null>(null);
  const [removeError, setRemoveError] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const provider = providerOf(account);
  const name = accountName(account);
  const look = statusLook(account.status);
  const business = businesses.find((b) => b.id === account.context_id)?.name;
  const detail = accountDetail(account);
  const off = account.status === 'disabled';
  const busy = Boolean(result?.busy);
  const replace = (fresh: Account | undefined) =>
    fresh && client.setQueryData<Account[]>([agent.id, 'accounts'], (list) => list?.map((a) => (a.id === fresh.id ? fresh : a)));
  const refresh = () => client.invalidateQueries({ queryKey: [agent.id, 'accounts'] });

  const test = async () => {
    setResult({ tone: 'idle', text: 'Testing the connection…', busy: true });
    try {
      const answer = await agentApi.px<TestAnswer & { account?: Account }>(agent.id, `accounts/${account.id}/test`, { method: 'POST', timeoutMs: 60_000 });
      replace(answer.account);
      setResult(testResult(answer));
    } catch (f) {
      setResult({ tone: 'err', text: failureText(f) });
    }
  };
  const sync = async () => {
    setResult({ tone: 'idle', text: 'Syncing…', busy: true });
    try {
      const answer = await agentApi.px<SyncAnswer & { account?: Account }>(agent.id, `accounts/${account.id}/sync`, { method: 'POST', timeoutMs: 120_000 });
      replace(answer.account);
      setResult(syncResult(answer));
    } catch (f) {
      setResult({ tone: 'err', text: failureText(f) });
    }
  };
  const toggle = async () => {
    try {
      replace(await agentApi.px<Account>(agent.id, `accounts/${account.id}`, { method: 'PATCH', body: { status: off ? 'active' : 'disabled' } }));
      toast(off ? `${name} turned on` : `${name} turned off`, 'ok');
    } catch (f) {
      toast(failureText(f), 'err');
    }
  };
  const remove = async () => {
    try {
      const answer = await agentApi.px<RemoveAnswer>(agent.id, `accounts/${account.id}`, { method: 'DELETE', timeoutMs: 45_000 });
      if (answer.removed && answer.revoked === false && (answer.why || answer.advice)) {
        onRemoved({
          label: name, provider: provider.short,
          text: [
            'Its sign-in and everything collected from it were deleted here.',
            answer.can_revoke === false
              ? `${provider.short} gives apps no way to end their own access, so Vorn may still be listed in that account.`
              : `${provider.short} did not confirm that Vorn’s access has ended${answer.why ? ` (${answer.why})` : ''}.`,
            ...(answer.retrying ? ['Vorn keeps trying for about a day, holding the sign-in sealed only for that, then destroys it and tells you if it had to give up.'] : []),
            ...(answer.advice ? [answer.advice] : []),
          ],
        });
      } else {
        onRemoved(null);
        toast(answer.revoked ? `${name} removed, and its access ended at ${provider.short}` : `${name} removed`, 'ok');
      }
      await refresh();
      setDialog(null);
    } catch (f) {
      setRemoveError(failureText(f));
    }
  };

  const kind = providerKind(account.provider);
  const imap = kind === 'imap';
  const reconnect = async () => {
    if (kind !== 'google' && kind !== 'microsoft' && kind !== 'slack') return;
    try {
      const enabled = await client.fetchQuery({
        queryKey: [agent.id, 'oauth-providers'], staleTime: 60_000, queryFn: () => portalRequest<Record<string, boolean>>('/oauth/providers'),
      });
      if (!enabled?.[kind]) return toast(`${provider.name} sign-in is not enabled. Ask your administrator.`, 'err');
      await invokeCommand('connect_start', {
        agentId: agent.id, provider: kind, contextId: account.context_id ?? null, label: account.label ?? null, loginHint: account.email ?? null,
      });
      setResult({ tone: 'idle', text: `${provider.short}’s sign-in page was handed to your browser. Sign in there and allow access to ${provider.what}.` });
    } catch (f) {
      toast(`${provider.name} couldn’t be opened. ${failureText(f)}`, 'err');
    }
  };
  return (
    <article className="account-card" aria-label={name}>
      <header className="account-card-head">
        <span className={`account-mark mark-${kind}`} aria-hidden>{provider.short.charAt(0)}</span>
        <div className="account-card-title">
          <h2>{name}</h2>
          <p className="muted small">
            {[account.email && account.email !== name ? account.email : null, provider.name, business, detail].filter(Boolean).join(' · ')}
          </p>
        </div>
        <Pill tone={look.tone}>{look.label}</Pill>
      </header>
      <div className="account-chips">
        {(account.capabilities ?? []).map((c) => <span key={c} className="chip">{CAPABILITIES[c] ?? c}</span>)}
      </div>
      <p className="muted small">{syncLine(account)}</p>
      {account.status === 'needs_reconnect' && (
        <div className="computer-notice tone-err" role="alert">
          <strong>{agent.name} lost access to this account.</strong>
          <p>{account.last_error || 'Its sign-in stopped working.'}</p>
          {imap ? <Button size="small" onClick={() => setDialog('password')}>Update password</Button>
            : kind !== 'whatsapp' && kind !== 'imessage' && <Button size="small" onClick={() => void reconnect()}>Reconnect</Button>}
        </div>
      )}
      {account.status === 'error' && account.last_error && (
        <div className="computer-notice tone-warn" role="alert">
          <strong>Last sync ran into a problem.</strong>
          <p>{account.last_error || 'It will try again by itself.'}</p>
        </div>
      )}
      {result && <p className={`account-result tone-${result.tone}`} role="status">{result.text}</p>}
      <div className="computer-actions">
        <Button size="small" disabled={off || busy} onClick={() => void test()}>Test connection</Button>
        <Button size="small" disabled={off || busy} onClick={() => void sync()}>Sync now</Button>
        <Button size="small" kind="ghost" onClick={() => setDialog('edit')}>Edit</Button>
        {imap && <Button size="small" kind="ghost" onClick={() => setDialog('password')}>Change password</Button>}
        <Button size="small" kind="ghost" onClick={() => void toggle()}>{off ? 'Turn on' : 'Turn off'}</Button>
        <Button size="small" kind="danger" onClick={() => setDialog('remove')}>Remove</Button>
      </div>
      {/* Below the buttons: the files arrive after the card shows, and must not move a button under a press. */}
      {(account.capabilities ?? []).includes('files') && <AccountFiles account={account} onResult={setResult} />}
      {dialog === 'edit' && <EditDialog account={account} businesses={businesses} onClose={() => setDialog(null)} />}
      {dialog === 'password' && (
        <PasswordDialog account={account} onClose={() => setDialog(null)} onSaved={() => setResult({ tone: 'ok', text: 'Password saved.' })} />
      )}
      {dialog === 'remove' && (
        <Modal title={`Remove ${name}?`} onClose={() => !removing && setDialog(null)}>
          <h2 className="dialog-title">Remove {name}?</h2>
          <div className="dialog-text">
            {agent.name} stops reading and acting in this account. Its sign-in and everything collected from it (inbox items and indexed files) are deleted here. Vorn then asks the provider to end its access: Google and Slack can, and you are told if that didn’t go through; Microsoft and mailboxes with an app password can only be ended from your own account there. What you taught it stays. You can connect it again at any time.
          </div>
          {removeError && <div className="computer-notice tone-err" role="alert"><strong>That didn’t work.</strong><p>{removeError}</p></div>}
          <div className="dialog-actions">
            <Button kind="ghost" disabled={removing} onClick={() => setDialog(null)}>Cancel</Button>
            <Button kind="danger" busy={removing} onClick={() => {
              setRemoving(true);
              setRemoveError(null);
              void remove().finally(() => setRemoving(false));
            }}>Remove account</Button>
          </div>
        </Modal>
      )}
    </article>
  );
}
