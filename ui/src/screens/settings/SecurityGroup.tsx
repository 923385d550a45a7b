import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { invokeCommand } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { portalRequest } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { Modal } from '../../controls/Modal';
import { useBusyAction } from '../../controls/useDialogAction';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { QrCode } from '../../qr/QrCode';
import { useSession } from '../../session/session';
import { useOpenVornPage } from './CodeAndAdvanced';
import { Group, PasswordDialog, Row } from './parts';
import { capitalised, isWrongCurrentPassword, offeredProviders, passwordProblem, twoFactorRow, type SecurityRecord } from './rules';

type Providers = { google?: boolean; microsoft?: boolean };
const SECURITY_KEY = ['security'];

const useSecurity = () => useQuery({ queryKey: SECURITY_KEY, queryFn: () => portalRequest<SecurityRecord>('/security') });

function TurnOnDialog({ onClose }: { onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const [step, setStep] = useState<'password' | 'scan' | 'codes'>('password');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [setup, setSetup] = useState<{ otpauth_uri: string; secret: string } | null>(null);
  const [codes, setCodes] = useState<string[]>([]);
  const { busy, error, run: attempt } = useBusyAction();
  const begin = (e: React.FormEvent) => {
    e.preventDefault();
    void attempt(async () => {
      setSetup(await portalRequest('/2fa/setup', { method: 'POST', body: { password } }));
      setStep('scan');
    });
  };
  const turnOn = (e: React.FormEvent) => {
    e.preventDefault();
    void attempt(async () => {
      const answer = await invokeCommand<{ recovery_codes?: string[] }>('account_2fa_enable', { code: code.trim() });
      setCodes(answer.recovery_codes ?? []);
      setStep('codes');
      void client.invalidateQueries({ queryKey: SECURITY_KEY });
    });
  };
  const closable = step !== 'codes';
  const title = { password: 'Turn on two-factor', scan: 'Scan with your authenticator app', codes: 'Save your recovery codes' }[step];
  return (
    <Modal title={title} onClose={() => closable && onClose()}>
      <h2 className="dialog-title">{title}</h2>
      {step === 'password' && (
        <form onSubmit={begin} className="settings-dialog-form">
          <p className="dialog-text">Every sign-in then asks for a code from your phone as well as your password. This computer stays signed in; everywhere else signs in again.</p>
          <label className="field-label" htmlFor="twofactor-password">Your password</label>
          <input id="twofactor-password" className="field" type="password" autoComplete="current-password" autoFocus value={password} onChange={(e) => setPassword(e.target.value)} />
          {error && <p className="form-error" role="alert">{error}</p>}
          <div className="dialog-actions">
            <Button kind="ghost" onClick={onClose}>Cancel</Button>
            <Button kind="primary" type="submit" busy={busy} disabled={!password}>Continue</Button>
          </div>
        </form>
      )}
      {step === 'scan' && setup && (
        <form onSubmit={turnOn} className="settings-dialog-form">
          <div className="settings-qr"><QrCode text={setup.otpauth_uri} label="Authenticator setup code" size={168} /></div>
          <p className="dialog-text">Or enter this key: <code className="secret selectable">{setup.secret}</code></p>
          <label className="field-label" htmlFor="twofactor-code">The code it shows</label>
          <input id="twofactor-code" className="field" inputMode="numeric" autoComplete="one-time-code" autoFocus value={code} onChange={(e) => setCode(e.target.value)} />
          {error && <p className="form-error" role="alert">{error}</p>}
          <div className="dialog-actions">
            <Button kind="ghost" onClick={onClose}>Cancel</Button>
            <Button kind="primary" type="submit" busy={busy} disabled={!code.trim()}>Turn on</Button>
          </div>
        </form>
      )}
      {step === 'codes' && (
        <>
          <p className="dialog-text">Each signs you in once if you lose your phone. Keep them somewhere safe, like your password manager. They won’t be shown again.</p>
          <ol className="recovery-codes settings-codes selectable" aria-label="Recovery codes">
            {codes.map((c) => <li key={c}><code>{c}</code></li>)}
          </ol>
          <div className="dialog-actions">
            <Button onClick={() => void navigator.clipboard.writeText(codes.join('\n')).then(() => toast('Copied', 'ok'))}>Copy</Button>
            <Button kind="primary" onClick={onClose}>I’ve saved them</Button>
          </div>
        </>
      )}
    </Modal>
  );
}

function PasswordForm({ email, linked }: { email: string; linked: boolean }) {
  const client = useQueryClient();
  const toast = useToast();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const { busy, error, setError, run } = useBusyAction((failure) =>
    isWrongCurrentPassword(failure) ? 'Your current password is not correct.' : userMessage(failure),
  );
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const problem = passwordProblem(next, again);
    if (problem) return setError(problem);
    await run(async () => {
      await invokeCommand('account_password', { current, new: next });
      setCurrent('');
      setNext('');
      setAgain('');
      void client.invalidateQueries({ queryKey: SECURITY_KEY });
      void client.invalidateQueries({ queryKey: ['devices'] });
      toast('Password changed', 'ok');
    });
  };
  return (
    <form className="settings-password" aria-label="Change password" onSubmit={submit}>
      <input type="text" name="username" autoComplete="username" value={email} readOnly hidden />
      <label className="field-label" htmlFor="pw-current">Current password</label>
      <input id="pw-current" className="field" type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
      <label className="field-label" htmlFor="pw-new">New password</label>
      <input id="pw-new" className="field" type="password" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
      <label className="field-label" htmlFor="pw-again">New password again</label>
      <input id="pw-again" className="field" type="password" autoComplete="new-password" value={again} onChange={(e) => setAgain(e.target.value)} />
      <p className="muted small">
        At least 10 characters. A short sentence works well. Everywhere else signs in again; this computer stays signed in.
        {linked && ' Google and Microsoft sign-ins need linking again afterwards.'}
      </p>
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="row-actions">
        <Button kind="primary" type="submit" busy={busy} disabled={!current || !next || !again}>Change password</Button>
      </div>
    </form>
  );
}

type Dialog = { kind: 'on' } | { kind: 'off' } | { kind: 'unlink'; provider: string } | null;

export function SecurityGroup() {
  const { me } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const openPage = useOpenVornPage();
  const security = useSecurity();
  const providers = useQuery({
    queryKey: ['sso-providers'],
    queryFn: () => portalRequest<Providers>('/sso/providers').catch((): Providers => ({})),
    staleTime: 300_000,
  });
  const [dialog, setDialog] = useState<Dialog>(null);
  const refreshSecurity = () => client.invalidateQueries({ queryKey: SECURITY_KEY });
  const s = security.data;
  const linked = s?.sso ?? [];
  const offered = offeredProviders(providers.data);
  const twoFactor = twoFactorRow(s);
  const email = me?.user.email ?? '';
  return (
    <Group id="security" title="Sign-in security" lead="Two-factor sign-in asks for a code from your phone as well as your password. You can also sign in with Google or Microsoft once you’ve linked them.">
      {security.isPending ? (
        <Skeleton />
      ) : security.isError ? (
        <ErrorState error={security.error} onRetry={() => void security.refetch()} />
      ) : (
        <>
          <Row title="Two-factor sign-in" text={twoFactor.text}>
            <Pill tone={twoFactor.on ? 'ok' : 'idle'}>{twoFactor.on ? 'On' : 'Off'}</Pill>
            {twoFactor.action === 'turn-off' && <Button size="small" onClick={() => setDialog({ kind: 'off' })}>Turn off</Button>}
            {twoFactor.action === 'turn-on' && <Button size="small" kind="primary" onClick={() => setDialog({ kind: 'on' })}>Turn on two-factor</Button>}
          </Row>
          {offered.map((p) => {
            const name = capitalised(p);
            const isLinked = linked.includes(p);
            return (
              <Row
                key={p}
                title={`Sign in with ${name}`}
                text={isLinked ? undefined : 'Linking happens in your browser: this opens Settings in your Vorn on the web. Everything else here stays in this window.'}
              >
                {isLinked ? (
                  <>
                    <Pill tone="ok">Linked</Pill>
                    <Button size="small" onClick={() => setDialog({ kind: 'unlink', provider: p })}>Unlink {name}</Button>
                  </>
                ) : (
                  <Button size="small" onClick={() => void openPage('/portal/#/settings', 'In the app this opens your Vorn in the browser, to link it there.')}>Link {name}</Button>
                )}
              </Row>
            );
          })}
        </>
      )}
      <Row title="Password" text={`Signed in as ${email}.`} below={<PasswordForm email={email} linked={linked.length > 0} />} />
      {dialog?.kind === 'on' && <TurnOnDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === 'off' && (
        <PasswordDialog
          title="Turn off two-factor"
          lead="Your password alone signs you in again. Your recovery codes stop working."
          submitLabel="Turn off"
          withCode
          onClose={() => setDialog(null)}
          onSubmit={async (password, code) => {
            await portalRequest('/2fa/disable', { method: 'POST', body: { password, code } });
            await refreshSecurity();
            toast('Two-factor is off', 'ok');
          }}
        />
      )}
      {dialog?.kind === 'unlink' && (
        <PasswordDialog
          title={`Unlink ${capitalised(dialog.provider)}`}
          lead={`You can no longer sign in with ${capitalised(dialog.provider)} until you link it again.`}
          submitLabel="Unlink"
          onClose={() => setDialog(null)}
          onSubmit={async (password) => {
            await portalRequest(`/sso/${dialog.provider}`, { method: 'DELETE', body: { password } });
            await refreshSecurity();
            toast(`${capitalised(dialog.provider)} unlinked`, 'ok');
          }}
        />
      )}
    </Group>
  );
}
