import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { type Business } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { useToast } from '../../controls/toasts';
import { useAgent } from '../../shell/session';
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

export function AccountCard({ account, businesses, result, setResult, onRemoved }: Props) {
  const agent = useAgent();
  const client = useQueryClient();
  const toast = useToast();
  const [confirming, setConfirming] = useState(false);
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
    } catch (f) {
      toast(`That didn’t work. ${failureText(f)}`, 'err');
      throw f;
    }
  };

  const kind = providerKind(account.provider);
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
        <div className="mac-notice tone-err" role="alert">
          <strong>{agent.name} lost access to this account.</strong>
          <p>{account.last_error || 'Its sign-in stopped working.'}</p>
        </div>
      )}
      {account.status === 'error' && account.last_error && (
        <div className="mac-notice tone-warn" role="alert">
          <strong>Last sync ran into a problem.</strong>
          <p>{account.last_error || 'It will try again by itself.'}</p>
        </div>
      )}
      {result && <p className={`account-result tone-${result.tone}`} role="status">{result.text}</p>}
      <div className="mac-actions">
        <Button size="small" disabled={off || busy} onClick={() => void test()}>Test connection</Button>
        <Button size="small" disabled={off || busy} onClick={() => void sync()}>Sync now</Button>
        <Button size="small" kind="ghost" onClick={() => void toggle()}>{off ? 'Turn on' : 'Turn off'}</Button>
        <Button size="small" kind="danger" onClick={() => setConfirming(true)}>Remove</Button>
      </div>
      {confirming && (
        <ConfirmDialog
          title={`Remove ${name}?`} confirmLabel="Remove account" danger onClose={() => setConfirming(false)}
          onConfirm={() => remove().catch(() => undefined)}
          text={`${agent.name} stops reading and acting in this account. Its sign-in and everything collected from it (inbox items and indexed files) are deleted here. Vorn then asks the provider to end its access: Google and Slack can, and you are told if that didn’t go through; Microsoft and mailboxes with an app password can only be ended from your own account there. What you taught it stays. You can connect it again at any time.`}
        />
      )}
    </article>
  );
}
