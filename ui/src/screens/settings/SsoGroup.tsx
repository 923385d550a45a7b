import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { portalRequest } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill, Switch } from '../../controls/choices';
import { Modal } from '../../controls/Modal';
import { useDialogAction } from '../../controls/useDialogAction';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { toDate } from '../../format/time';
import { Group, Row } from './parts';
import { CopyField } from '../../controls/CopyField';
import { confirmingSecret, samlBody, type SamlDraft } from './orgRules';

type Saml = {
  configured?: boolean; enabled?: boolean; entity_id?: string | null; sso_url?: string | null; domains?: string[]; verified_domains?: string[];
  verification_record?: string; email_attribute?: string | null; jit?: boolean; sso_only?: boolean;
  certificates?: Array<{ subject: string; expires: number }>; service_provider?: { entity_id?: string; acs_url?: string };
};
const SAML_KEY = ['organisation', 'saml'];
const PEM_FIRST_LINE = '-----BEGIN CERTIFICATE-----';

function status(saml: Saml): string {
  if (!saml.configured) return 'Not set up';
  return saml.enabled ? 'On' : 'Off';
}

function freshDraft(saml: Saml): SamlDraft {
  return {
    metadata_url: '', metadata_xml: '', entity_id: saml.entity_id ?? '', sso_url: saml.sso_url ?? '', cert: '',
    domains: (saml.domains ?? []).join(', '), email_attribute: saml.email_attribute ?? '', secret: '',
    enabled: saml.configured ? Boolean(saml.enabled) : true, jit: Boolean(saml.jit), sso_only: Boolean(saml.sso_only),
  };
}

function Domains({ saml }: { saml: Saml }) {
  const client = useQueryClient();
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const verified = saml.verified_domains ?? [];
  const domains = saml.domains ?? [];
  const waiting = domains.some((d) => !verified.includes(d));
  const check = async () => {
    setBusy(true);
    try {
      const answer = await portalRequest<Saml>('/organisation/saml/verify', { method: 'POST', timeoutMs: 20_000 });
      client.setQueryData(SAML_KEY, answer);
      const now = answer.verified_domains ?? [];
      if (now.length) toast(`Verified: ${now.join(', ')}`, 'ok');
      else toast('No matching TXT record yet', 'info');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  if (!domains.length) return null;
  return (
    <>
      {domains.map((d) => (
        <Row key={d} title={d} text={verified.includes(d) ? 'Verified: people here sign in this way' : 'Not verified yet: nobody signs in this way until it is'}>
          {verified.includes(d) ? <Pill tone="ok">Verified</Pill> : <Pill tone="warn">Waiting for DNS</Pill>}
        </Row>
      ))}
      {waiting && (
        <Row
          text="To show a domain is yours, add this TXT record to its DNS, on the domain itself or on _vorn.<domain>, then check again. It can take a while to appear."
          below={
            <div className="org-sso-block">
              <CopyField label="TXT record" value={saml.verification_record ?? ''} />
              <Button size="small" busy={busy} onClick={() => void check()}>Check DNS now</Button>
            </div>
          }
        />
      )}
    </>
  );
}

function ProviderForm({ saml, organisation }: { saml: Saml; organisation: string }) {
  const client = useQueryClient();
  const toast = useToast();
  const [draft, setDraft] = useState(() => freshDraft(saml));
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const edit = (change: Partial<SamlDraft>) => {
    setDraft((d) => ({ ...d, ...change }));
    setError('');
  };
  const text = (field: keyof SamlDraft, label: string, extra: { placeholder?: string; multiline?: boolean; type?: string } = {}) => (
    <label className="org-field">
      <span className="field-label">{label}</span>
      {extra.multiline
        ? <textarea className="field mono" rows={3} placeholder={extra.placeholder} value={draft[field] as string} onChange={(e) => edit({ [field]: e.target.value })} />
        : <input className="field" type={extra.type ?? 'text'} placeholder={extra.placeholder} value={draft[field] as string} onChange={(e) => edit({ [field]: e.target.value })} />}
    </label>
  );
  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    try {
      const answer = await portalRequest<Saml>('/organisation/saml', { method: 'PUT', body: samlBody(draft), timeoutMs: 20_000 });
      client.setQueryData(SAML_KEY, answer);
      setDraft((d) => ({ ...d, secret: '', metadata_url: '', metadata_xml: '', cert: '' }));
      toast('Single sign-on saved', 'ok');
    } catch (failure) {
      setError(userMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="org-sso-form" onSubmit={save} aria-label="Your identity provider">
      {text('metadata_url', 'Metadata URL', { placeholder: 'https://' })}
      {text('metadata_xml', 'Metadata XML', { multiline: true })}
      {text('entity_id', 'Entity ID')}
      {text('sso_url', 'Sign-in URL', { placeholder: 'https://' })}
      <label className="org-field">
        <span className="field-label">Signing certificate <span className="muted">(PEM)</span></span>
        <textarea className="field mono" rows={3} placeholder={saml.configured ? 'Leave empty to keep the current one' : PEM_FIRST_LINE}
          value={draft.cert} onChange={(e) => edit({ cert: e.target.value })} />
      </label>
      <label className="org-field">
        <span className="field-label">Email domains</span>
        <input className="field" placeholder="example.com" value={draft.domains} onChange={(e) => edit({ domains: e.target.value })} />
        <span className="muted small">{`Only addresses at these domains sign in this way, and only people already in ${organisation}.`}</span>
      </label>
      <label className="org-field">
        <span className="field-label">Email attribute <span className="muted">(optional)</span></span>
        <input className="field" value={draft.email_attribute} onChange={(e) => edit({ email_attribute: e.target.value })} />
        <span className="muted small">Leave empty to use the NameID in email address format (or else the email attribute). If you name one, only that attribute is used. Choose one your people can’t change themselves, like the address your directory manages.</span>
      </label>
      <Row title="On"><Switch label="On" checked={draft.enabled} onChange={(enabled) => edit({ enabled })} /></Row>
      <Row title="Let people in these domains without a Vorn account in" text="They get one as an executive with no assistant.">
        <Switch label="Let people in these domains without a Vorn account in" checked={draft.jit} onChange={(jit) => edit({ jit })} />
      </Row>
      <Row title="Single sign-on only" text="People in the verified domains can’t use a password, Google or Microsoft.">
        <Switch label="Single sign-on only" checked={draft.sso_only} onChange={(sso_only) => edit({ sso_only })} />
      </Row>
      <label className="org-field">
        <span className="field-label">Your password <span className="muted">(or a current authenticator code)</span></span>
        <input className="field" type="password" required autoComplete="current-password" value={draft.secret} onChange={(e) => edit({ secret: e.target.value })} />
      </label>
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="row-actions">
        <Button kind="primary" type="submit" busy={busy} disabled={!draft.secret}>Save</Button>
      </div>
    </form>
  );
}

function RemoveDialog({ onClose }: { onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const [secret, setSecret] = useState('');
  const { busy, error, run } = useDialogAction(onClose);
  const remove = (e: React.FormEvent) => {
    e.preventDefault();
    void run(async () => {
      const answer = await portalRequest<Saml>('/organisation/saml', { method: 'DELETE', body: confirmingSecret(secret.trim()), timeoutMs: 20_000 });
      client.setQueryData(SAML_KEY, answer);
      toast('Single sign-on removed', 'ok');
    });
  };
  return (
    <Modal title="Remove single sign-on?" onClose={onClose}>
      <form onSubmit={remove} className="settings-dialog-form">
        <h2 className="dialog-title">Remove single sign-on?</h2>
        <p className="dialog-text">People sign in with their password (or Google or Microsoft, if they linked one) again.</p>
        <label className="field-label" htmlFor="sso-remove-secret">Your password (or a current authenticator code)</label>
        <input id="sso-remove-secret" className="field" type="password" autoFocus value={secret} onChange={(e) => setSecret(e.target.value)} />
        {error && <p className="form-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <Button kind="ghost" onClick={onClose}>Cancel</Button>
          <Button kind="danger" type="submit" busy={busy} disabled={!secret.trim()}>Remove</Button>
        </div>
      </form>
    </Modal>
  );
}

export function SsoGroup({ organisation }: { organisation: string }) {
  const saml = useQuery({ queryKey: SAML_KEY, queryFn: () => portalRequest<Saml>('/organisation/saml') });
  const [removing, setRemoving] = useState(false);
  const s = saml.data;
  const cert = s?.certificates?.[0];
  const certDate = cert ? toDate(cert.expires)?.toLocaleDateString() : '';
  return (
    <Group
      id="sso"
      title="Single sign-on"
      lead="Your people sign in with your company’s identity provider (Okta, Microsoft Entra ID, Google Workspace and others that speak SAML). Your two-factor rule still applies."
    >
      {saml.isPending && <Skeleton lines={3} />}
      {saml.error && <ErrorState error={saml.error} onRetry={() => void saml.refetch()} />}
      {s && (
        <>
          <Row
            title={status(s)}
            text={[s.configured && s.enabled && s.sso_only ? 'Single sign-on only' : '', cert ? `Certificate ${cert.subject}, expires ${certDate}` : '']
              .filter(Boolean).join(' · ') || undefined}
          >
            {s.configured && <Button size="small" kind="danger" onClick={() => setRemoving(true)}>Remove</Button>}
          </Row>
          <Domains saml={s} />
          <Row
            title="Give your identity provider these"
            text="It should send the person’s email address as the NameID in email address format (or in the email attribute below), and sign the assertion or the response with SHA-256."
            below={
              <div className="org-sso-block">
                <CopyField label="Entity ID (also the metadata URL)" value={s.service_provider?.entity_id ?? ''} />
                <CopyField label="Reply URL (Assertion Consumer Service)" value={s.service_provider?.acs_url ?? ''} />
              </div>
            }
          />
          <Row title="Your identity provider" text="The metadata URL, or the metadata itself, or else the three fields below." below={<ProviderForm key={String(s.configured)} saml={s} organisation={organisation} />} />
        </>
      )}
      {removing && <RemoveDialog onClose={() => setRemoving(false)} />}
    </Group>
  );
}
