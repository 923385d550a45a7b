import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { invokeCommand, listenEvent } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { type Business } from '../../bridge/hooks';
import { agentApi, portalRequest } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Modal } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useAgent } from '../../session/session';
import { BusinessField, noBusiness, resolveBusiness, type BusinessChoice } from './BusinessField';
import { PROVIDERS, actionFailure, providerKind, type Account } from './connectionRules';

type SignInKind = 'google' | 'microsoft' | 'slack';
type Form = { kind: 'signin'; provider: SignInKind } | { kind: 'imap'; preset: string | null } | { kind: 'slack-token' } | null;
type Preset = { imap_host: string; imap_port: number; imap_security: string; smtp_host: string; smtp_port: number; smtp_security: string; note?: string };
export type Connected = { label: string; provider: string; error?: string | null };

const PRESET_NAMES: Record<string, string> = {
  gmail: 'Gmail', outlook: 'Outlook.com', icloud: 'iCloud Mail', yahoo: 'Yahoo Mail', fastmail: 'Fastmail', zoho: 'Zoho Mail',
};
const SECURITY: Record<string, string> = { ssl: 'SSL/TLS', starttls: 'STARTTLS', none: 'None' };
const CARDS: Array<{ provider: SignInKind; title: string; line: string; imap?: string }> = [
  { provider: 'google', title: 'Google', line: 'Google Workspace or Gmail', imap: 'gmail' },
  { provider: 'microsoft', title: 'Microsoft', line: 'Microsoft 365 or Outlook', imap: 'outlook' },
  { provider: 'slack', title: 'Slack', line: 'Channels and direct messages' },
];

const failureOf = (f: unknown) => actionFailure(userMessage(f));

function Field({ label, note, children }: { label: string; note?: string; children: React.ReactNode }) {
  return (
    <label className="conn-field">
      <span>{label}</span>
      {children}
      {note && <span className="muted small">{note}</span>}
    </label>
  );
}

function FormBox({ title, lead, error, onCancel, children, onSubmit, busy, submit }: {
  title: string; lead: string; error: string | null; onCancel: () => void; children: React.ReactNode; onSubmit: () => void;
  busy: boolean; submit: string;
}) {
  const send = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  return (
    <form className="conn-form" aria-label={title} onSubmit={send} noValidate>
      <h2>{title}</h2>
      <p className="muted">{lead}</p>
      {children}
      {error && <div className="computer-notice tone-err" role="alert"><p>{error}</p></div>}
      <div className="computer-actions">
        <Button kind="primary" type="submit" busy={busy}>{submit}</Button>
        <Button kind="ghost" onClick={onCancel} disabled={busy}>Cancel</Button>
      </div>
    </form>
  );
}

function SignInForm({ provider, businesses, onCancel }: { provider: SignInKind; businesses: Business[]; onCancel: () => void }) {
  const agent = useAgent();
  const p = PROVIDERS[provider];
  const [label, setLabel] = useState('');
  const [business, setBusiness] = useState<BusinessChoice>(noBusiness);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<Record<string, unknown> | null>(null);
  const start = async (args: Record<string, unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await invokeCommand('connect_start', args);
      setWaiting(args);
    } catch (f) {
      setWaiting(null);
      setError(`${p.name} couldn’t be opened. ${failureOf(f)}`);
    } finally {
      setBusy(false);
    }
  };
  const submit = async () => {
    try {
      const contextId = await resolveBusiness(agent.id, business, businesses);
      await start({ agentId: agent.id, provider, contextId, label: label.trim() || null, loginHint: null });
    } catch (f) {
      setError(failureOf(f));
    }
  };
  // The account's arrival closes the waiting dialog; the screen shows how it went.
  useEffect(() => {
    if (!waiting) return;
    const stop = listenEvent('account-connected', () => setWaiting(null));
    return () => void stop.then((s) => s()).catch(() => undefined);
  }, [waiting]);
  return (
    <>
      <FormBox title={`Connect ${p.name}`} error={error} onCancel={onCancel} busy={busy} submit={`Continue to ${p.short}`} onSubmit={() => void submit()}
        lead={`You will be sent to ${p.short} in your browser to sign in and allow access to ${p.what}. ${provider === 'slack' ? '' : `${p.short} asks which account to use, so you can add as many as you need. `}You come straight back here afterwards.`}>
        <Field label="Nickname" note="Optional. Defaults to the workspace name or email address.">
          <input value={label} maxLength={60} onChange={(e) => setLabel(e.target.value)} />
        </Field>
        <BusinessField businesses={businesses} value={business} onChange={setBusiness} hint={`Tells ${agent.name} which business or role this account belongs to.`} />
      </FormBox>
      {waiting && (
        <Modal title="Finish in your browser" onClose={() => setWaiting(null)}>
          <h2 className="dialog-title">Finish in your browser</h2>
          <p className="dialog-text">
            {p.short}’s sign-in page was handed to your browser. Sign in there and allow access to {p.what}. You come straight back here afterwards, and the account appears in the list.
          </p>
          <div className="dialog-actions">
            <Button kind="ghost" onClick={() => setWaiting(null)}>Cancel</Button>
            <Button busy={busy} onClick={() => void start(waiting)}>Open it again</Button>
          </div>
        </Modal>
      )}
    </>
  );
}

type ImapValues = Record<'username' | 'password' | 'label' | 'imap_host' | 'imap_port' | 'imap_security' | 'smtp_host' | 'smtp_port' | 'smtp_security' | 'from_name' | 'from_address', string>;

/** Only what differs from the preset is sent with it; ports go as numbers. */
export function imapCredentials(v: ImapValues, preset: string | null, base: Preset | undefined): Record<string, unknown> | string {
  if (!v.username.trim()) return 'Enter the email address or username for this mailbox.';
  if (!v.password) return 'Enter the password (or app password) for this mailbox.';
  if (!preset && (!v.imap_host.trim() || !v.smtp_host.trim())) return 'Fill in the IMAP and SMTP server names under Server settings.';
  const out: Record<string, unknown> = { username: v.username.trim(), password: v.password };
  if (preset) out.preset = preset;
  for (const key of ['imap_host', 'imap_port', 'imap_security', 'smtp_host', 'smtp_port', 'smtp_security'] as const) {
    const raw = v[key].trim();
    if (!raw) continue;
    const value = key.endsWith('_port') ? Number(raw) : raw;
    if (key.endsWith('_port') && !(Number.isInteger(value) && (value as number) >= 1 && (value as number) <= 65535)) return 'A port is a number from 1 to 65535.';
    if (!preset || !base || base[key] !== value) out[key] = value;
  }
  if (v.from_name.trim()) out.from_name = v.from_name.trim();
  if (v.from_address.trim()) out.from_address = v.from_address.trim();
  return out;
}

function ImapForm({ preset: startPreset, businesses, onCancel, onDone }: {
  preset: string | null; businesses: Business[]; onCancel: () => void; onDone: (a: Account) => void;
}) {
  const agent = useAgent();
  const presets = useQuery({
    queryKey: [agent.id, 'accounts', 'presets'], staleTime: 300_000,
    queryFn: async () => ((await agentApi.px<{ imap?: Record<string, Preset> }>(agent.id, 'accounts/presets')).imap ?? {}),
  });
  const [preset, setPreset] = useState<string | null>(startPreset);
  const empty: ImapValues = { username: '', password: '', label: '', imap_host: '', imap_port: '', imap_security: 'ssl', smtp_host: '', smtp_port: '', smtp_security: 'ssl', from_name: '', from_address: '' };
  const [v, setV] = useState<ImapValues>(empty);
  const [business, setBusiness] = useState<BusinessChoice>(noBusiness);
  const [busy, setBusy] = useState(false);
  const [seconds, setSeconds] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearInterval(timer.current), []);
  const base = preset ? presets.data?.[preset] : undefined;
  const set = (key: keyof ImapValues) => (e: { target: { value: string } }) => setV((old) => ({ ...old, [key]: e.target.value }));
  const appPassword = Boolean(base?.note && /app(-specific)? password/i.test(base.note));
  const choosePreset = (name: string | null) => {
    setPreset(name);
    const p = name ? presets.data?.[name] : undefined;
    setV((old) => ({ ...old, imap_host: p?.imap_host ?? '', imap_port: p ? String(p.imap_port) : '', imap_security: p?.imap_security ?? 'ssl',
      smtp_host: p?.smtp_host ?? '', smtp_port: p ? String(p.smtp_port) : '', smtp_security: p?.smtp_security ?? 'ssl' }));
  };
  // The server fields are filled from the starting preset once the presets arrive.
  const filled = useRef(false);
  useEffect(() => {
    if (filled.current || !startPreset || !presets.data) return;
    filled.current = true;
    choosePreset(startPreset);
  });
  const submit = async () => {
    const credentials = imapCredentials(v, preset, base);
    if (typeof credentials === 'string') return setError(credentials);
    setBusy(true);
    setError(null);
    setSeconds(0);
    timer.current = window.setInterval(() => setSeconds((s) => s + 1), 1000);
    try {
      const context_id = await resolveBusiness(agent.id, business, businesses);
      const account = await agentApi.px<Account>(agent.id, 'accounts', {
        method: 'POST', timeoutMs: 90_000,
        body: { provider: 'imap', label: v.label.trim() || v.username.trim(), credentials, verify: true, context_id },
      });
      onDone(account);
    } catch (f) {
      const status = (f as { status?: number } | null)?.status;
      setError(status === 0 ? `${agent.name} is offline right now. Try again once it is back.` : `Could not connect. ${failureOf(f)}`);
    } finally {
      window.clearInterval(timer.current);
      setBusy(false);
    }
  };
  const serverFields = (
    <div className="conn-grid">
      <Field label="IMAP server"><input value={v.imap_host} onChange={set('imap_host')} /></Field>
      <Field label="IMAP port"><input value={v.imap_port} inputMode="numeric" placeholder="993" onChange={set('imap_port')} /></Field>
      <Field label="IMAP security"><select value={v.imap_security} onChange={set('imap_security')}>{Object.entries(SECURITY).map(([k, t]) => <option key={k} value={k}>{t}</option>)}</select></Field>
      <Field label="SMTP server"><input value={v.smtp_host} onChange={set('smtp_host')} /></Field>
      <Field label="SMTP port"><input value={v.smtp_port} inputMode="numeric" placeholder="465" onChange={set('smtp_port')} /></Field>
      <Field label="SMTP security"><select value={v.smtp_security} onChange={set('smtp_security')}>{Object.entries(SECURITY).map(([k, t]) => <option key={k} value={k}>{t}</option>)}</select></Field>
      <Field label="Sender name"><input value={v.from_name} onChange={set('from_name')} /></Field>
      <Field label="Sender address"><input value={v.from_address} onChange={set('from_address')} /></Field>
    </div>
  );
  return (
    <FormBox title="Connect any email account" error={error} onCancel={onCancel} busy={busy} submit="Connect" onSubmit={() => void submit()}
      lead={base?.note || (preset ? '' : 'Ask your email provider or IT team for the IMAP and SMTP server names. Most use port 993 for IMAP and 465 or 587 for SMTP.')}>
      <div className="computer-actions" role="group" aria-label="Provider">
        {Object.keys(presets.data ?? {}).map((name) => (
          <Button key={name} size="small" kind={preset === name ? 'primary' : 'ghost'} onClick={() => choosePreset(name)}>{PRESET_NAMES[name] ?? name}</Button>
        ))}
        <Button size="small" kind={preset === null ? 'primary' : 'ghost'} onClick={() => choosePreset(null)}>Other</Button>
      </div>
      <Field label="Email address or username"><input value={v.username} autoComplete="off" onChange={set('username')} /></Field>
      <Field label={appPassword ? 'App password' : 'Password'}><input type="password" value={v.password} autoComplete="new-password" onChange={set('password')} /></Field>
      <Field label="Name for this account" note="Defaults to the email address"><input value={v.label} maxLength={60} onChange={set('label')} /></Field>
      <BusinessField businesses={businesses} value={business} onChange={setBusiness} />
      <details open={preset === null} className="conn-details">
        <summary>{preset ? 'Advanced: server settings' : 'Server settings'}</summary>
        {serverFields}
      </details>
      {busy && <p className="muted small" role="status">Signing in and checking the mailbox…{seconds >= 4 ? ` ${seconds} s. This can take up to 30 seconds.` : ''}</p>}
    </FormBox>
  );
}

function SlackTokenForm({ businesses, onCancel, onDone }: { businesses: Business[]; onCancel: () => void; onDone: (a: Account) => void }) {
  const agent = useAgent();
  const [token, setToken] = useState('');
  const [label, setLabel] = useState('');
  const [business, setBusiness] = useState<BusinessChoice>(noBusiness);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    if (!token.trim()) return setError('Paste the Slack user token.');
    setBusy(true);
    setError(null);
    try {
      const context_id = await resolveBusiness(agent.id, business, businesses);
      onDone(await agentApi.px<Account>(agent.id, 'accounts', {
        method: 'POST', timeoutMs: 90_000, body: { provider: 'slack', label: label.trim(), credentials: { user_token: token.trim() }, verify: true, context_id },
      }));
    } catch (f) {
      setError(`Could not connect. ${failureOf(f)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <FormBox title="Connect Slack with a token" lead="A user token lets it read your channels and direct messages." error={error} onCancel={onCancel}
      busy={busy} submit="Connect" onSubmit={() => void submit()}>
      <Field label="User token"><input type="password" value={token} autoComplete="off" onChange={(e) => setToken(e.target.value)} /></Field>
      <Field label="Name for this workspace"><input value={label} maxLength={60} onChange={(e) => setLabel(e.target.value)} /></Field>
      <BusinessField businesses={businesses} value={business} onChange={setBusiness} />
      {busy && <p className="muted small" role="status">Checking the token…</p>}
    </FormBox>
  );
}

export function ConnectPane({ businesses, onConnected }: { businesses: Business[]; onConnected: (a: Account) => void }) {
  const agent = useAgent();
  const toast = useToast();
  const [form, setForm] = useState<Form>(null);
  const providers = useQuery({
    queryKey: [agent.id, 'oauth-providers'], staleTime: 60_000,
    queryFn: () => portalRequest<Record<string, boolean>>('/oauth/providers'),
  });
  const done = (account: Account) => {
    toast(`${account.label || PROVIDERS[providerKind(account.provider)].name} connected`, 'ok');
    setForm(null);
    onConnected(account);
  };
  if (form?.kind === 'signin') return <SignInForm provider={form.provider} businesses={businesses} onCancel={() => setForm(null)} />;
  if (form?.kind === 'imap') return <ImapForm preset={form.preset} businesses={businesses} onCancel={() => setForm(null)} onDone={done} />;
  if (form?.kind === 'slack-token') return <SlackTokenForm businesses={businesses} onCancel={() => setForm(null)} onDone={done} />;
  return (
    <div className="conn-connect">
      <h2>Connect an account</h2>
      <p className="muted">Connect as many accounts as you need. Each gets a nickname and belongs to its business, so {agent.name} keeps them apart.</p>
      {providers.isPending ? <Skeleton lines={3} /> : providers.isError ? (
        <ErrorState error={providers.error} assistantName={agent.name} onRetry={() => void providers.refetch()} />
      ) : (
        <div className="conn-cards">
          {CARDS.map((c) => {
            const enabled = Boolean(providers.data?.[c.provider]);
            return (
              <section key={c.provider} className="computer-card" aria-label={c.title}>
                <h3>{c.title}</h3>
                <p className="muted small">{c.line}</p>
                {enabled ? (
                  <div className="computer-actions">
                    <Button size="small" kind="primary" onClick={() => setForm({ kind: 'signin', provider: c.provider })}>Sign in with {PROVIDERS[c.provider].short}</Button>
                    {c.provider === 'slack' && <Button size="small" kind="ghost" onClick={() => setForm({ kind: 'slack-token' })}>Paste a Slack token instead</Button>}
                  </div>
                ) : (
                  <div className="computer-actions">
                    <span className="muted small">Ask your administrator to enable this</span>
                    {c.imap && <Button size="small" onClick={() => setForm({ kind: 'imap', preset: c.imap! })}>Connect {c.imap === 'gmail' ? 'Gmail' : 'Outlook'} with IMAP instead</Button>}
                    {c.provider === 'slack' && <Button size="small" onClick={() => setForm({ kind: 'slack-token' })}>Paste a Slack token instead</Button>}
                  </div>
                )}
              </section>
            );
          })}
          <section className="computer-card" aria-label="Any email (IMAP)">
            <h3>Any email (IMAP)</h3>
            <p className="muted small">iCloud, Yahoo, Fastmail, Zoho or your own server</p>
            <div className="computer-actions"><Button size="small" kind="primary" onClick={() => setForm({ kind: 'imap', preset: null })}>Enter details</Button></div>
          </section>
        </div>
      )}
    </div>
  );
}
