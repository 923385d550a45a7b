import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Copy, Trash2, Upload } from 'lucide-react';
import { useRef, useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { portalRequest, uploadToPath } from '../../bridge/portal';
import { Button, IconButton } from '../../controls/Button';
import { Modal } from '../../controls/Modal';
import { useDialogAction } from '../../controls/useDialogAction';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { shortDay } from '../../format/time';
import { InviteForm } from '../../share/InviteForm';
import {
  isZipName, labelFromName, VISIBILITIES, VISIBILITY, visibilityOf, withoutScheme,
  type Grant, type HostedApp, type Visibility,
} from './appRules';

export const APPS_KEY = ['apps'];
const appPath = (id: string) => `/apps/${encodeURIComponent(id)}`;
const CHOOSE_ZIP = 'Choose the .zip of your build';

function VisibilityChoice({ value, onChange, name }: { value: Visibility; onChange: (v: Visibility) => void; name: string }) {
  return (
    <fieldset className="apps-visibility">
      <legend className="field-label">Who can open it</legend>
      {VISIBILITIES.map((v) => (
        <label key={v} className={value === v ? 'on' : ''}>
          <input type="radio" name={name} checked={value === v} onChange={() => onChange(v)} />
          <span>
            <strong>{VISIBILITY[v].label}</strong>
            <span className="muted small">{VISIBILITY[v].text}</span>
          </span>
        </label>
      ))}
    </fieldset>
  );
}

/** Publishes a new app from a .zip of a built site, or a new build of an existing one. */
export function PublishAppDialog({ app, domain, onClose }: { app?: HostedApp; domain: string; onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const input = useRef<HTMLInputElement>(null);
  const [name, setName] = useState('');
  const [label, setLabel] = useState<string | null>(null);
  const [spa, setSpa] = useState(false);
  const [visibility, setVisibility] = useState<Visibility>('private');
  const [file, setFile] = useState<File | null>(null);
  const { busy, error, setError, run } = useDialogAction(onClose);
  const address = label ?? labelFromName(name);
  const choose = (chosen: File | undefined) => {
    if (!chosen) return;
    if (!isZipName(chosen.name)) {
      setFile(null);
      setError(CHOOSE_ZIP);
      return;
    }
    setFile(chosen);
    setError('');
  };
  const publish = async () => {
    setError('');
    if (!file) return setError(CHOOSE_ZIP);
    if (!app && !name.trim()) return setError('Give it a name');
    await run(async () => {
      if (app) {
        await uploadToPath(`${appPath(app.id)}/deploy`, { fields: {}, files: [file], field: 'bundle' });
        toast('Update published', 'ok');
      } else {
        const made = (await uploadToPath('/apps', {
          fields: { name: name.trim(), label: address.trim(), visibility, source: 'desktop', ...(spa ? { spa: '1' } : {}) },
          files: [file], field: 'bundle',
        })) as HostedApp;
        toast(`Published at ${withoutScheme(made.url)}`, 'ok');
      }
      void client.invalidateQueries({ queryKey: APPS_KEY });
    });
  };
  const title = app ? `Update ${app.name}` : 'Publish an app';
  return (
    <Modal title={title} wide onClose={() => !busy && onClose()}>
      <form className="apps-form" onSubmit={(e) => { e.preventDefault(); void publish(); }}>
        <h2 className="dialog-title">{title}</h2>
        {app ? (
          <p className="dialog-text">{`Upload the new build. It replaces what’s at ${withoutScheme(app.url)}; who can open it stays the same.`}</p>
        ) : (
          <>
            <label className="apps-field">
              <span className="field-label">Name</span>
              <input className="field" aria-label="Name" autoFocus maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="apps-field">
              <span className="field-label">Address</span>
              <span className="apps-address">
                <input className="field" aria-label="Address" maxLength={63} value={address} onChange={(e) => setLabel(e.target.value.toLowerCase())} />
                <span className="muted">{`.${domain}`}</span>
              </span>
              <span className="muted small">Letters, numbers and dashes. You can’t change it later.</span>
            </label>
            <label className="apps-check">
              <input type="checkbox" checked={spa} onChange={(e) => setSpa(e.target.checked)} />
              <span><strong>Single-page app</strong><span className="muted"> Addresses it doesn’t know show its index.html, for apps with their own routing.</span></span>
            </label>
            <VisibilityChoice value={visibility} onChange={setVisibility} name="publish-visibility" />
          </>
        )}
        <div
          className="apps-drop"
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => {
            e.preventDefault();
            choose(e.dataTransfer.files[0]);
          }}
        >
          <span className="field-label">The built site</span>
          <span>{file ? file.name : 'Drop the .zip here'}</span>
          <Button size="small" icon={Upload} onClick={() => input.current?.click()}>{file ? 'Choose another' : 'Choose .zip…'}</Button>
          <input ref={input} type="file" hidden accept=".zip" aria-label="The built site" onChange={(e) => (choose(e.target.files?.[0]), (e.target.value = ''))} />
          <span className="muted small">A .zip of the folder your build makes (for example dist or build), with index.html at its top. Hidden files like .env are never published.</span>
        </div>
        {error && <p className="form-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <Button kind="ghost" disabled={busy} onClick={onClose}>Cancel</Button>
          <Button kind="primary" type="submit" busy={busy}>{busy ? 'Publishing…' : app ? 'Publish the update' : 'Publish'}</Button>
        </div>
      </form>
    </Modal>
  );
}

/** Who can open an app: its visibility, invitations by e-mail and links that expire. */
export function AppShareDialog({ app, onClose }: { app: HostedApp; onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const path = appPath(app.id);
  const accessKey = ['apps', app.id, 'access'];
  const access = useQuery({ queryKey: accessKey, queryFn: () => portalRequest<Grant[]>(`${path}/access`) });
  const [visibility, setVisibility] = useState<Visibility>(visibilityOf(app.visibility));
  const [days, setDays] = useState(7);
  const [link, setLink] = useState<string | null>(null);
  const [linking, setLinking] = useState(false);
  const relist = () => {
    void client.invalidateQueries({ queryKey: accessKey });
    void client.invalidateQueries({ queryKey: APPS_KEY });
  };
  const shared = () => setVisibility((v) => (v === 'public' ? v : 'invite'));

  const changeVisibility = async (next: Visibility) => {
    const before = visibility;
    setVisibility(next);
    try {
      await portalRequest(path, { method: 'PATCH', body: { visibility: next } });
      toast(VISIBILITY[next].done, 'ok');
      relist();
    } catch (failure) {
      setVisibility(before);
      toast(userMessage(failure), 'err');
    }
  };
  const makeLink = async () => {
    setLinking(true);
    try {
      const grant = await portalRequest<Grant>(`${path}/links`, { method: 'POST', body: { days } });
      const url = grant.url ?? '';
      setLink(url);
      await navigator.clipboard.writeText(url).then(() => toast('Link created and copied', 'ok'), () => toast('Link created: press Copy to copy it', 'ok'));
      shared();
      relist();
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setLinking(false);
    }
  };
  const remove = async (grant: Grant) => {
    try {
      await portalRequest(`${path}/access/${encodeURIComponent(grant.id)}`, { method: 'DELETE' });
      toast('They can’t open it any more', 'ok');
      relist();
    } catch (failure) {
      toast(userMessage(failure), 'err');
    }
  };
  const copyLink = (url: string) =>
    navigator.clipboard.writeText(url).then(() => toast('Link copied', 'ok'), () => toast(`The address is ${url}`, 'info'));

  const title = `Share “${app.name}”`;
  return (
    <Modal title={title} wide onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      <div className="apps-form">
        <VisibilityChoice value={visibility} onChange={(v) => v !== visibility && void changeVisibility(v)} name="share-visibility" />
        <InviteForm path={`${path}/invites`} inputId="app-share-email" placeholder="name@example.com"
          classes={{ form: 'apps-field', row: 'apps-inline', note: 'muted small' }} describe={userMessage}
          askAgain={(address) => ({ title: `${address} is already invited. Send them a new sign-in link?`, text: '' })}
          onInvited={() => { shared(); relist(); }} />
        <div className="apps-field">
          <label className="field-label" htmlFor="app-share-days">Or make a link that works for</label>
          <span className="apps-inline">
            <select id="app-share-days" className="field" value={days} onChange={(e) => setDays(Number(e.target.value))}>
              {[1, 7, 30].map((d) => <option key={d} value={d}>{`${d} ${d === 1 ? 'day' : 'days'}`}</option>)}
            </select>
            <Button busy={linking} onClick={() => void makeLink()}>Make a link</Button>
          </span>
          {link && (
            <span className="apps-inline">
              <input className="field mono" readOnly aria-label="The new link" value={link} onFocus={(e) => e.target.select()} />
              <Button size="small" icon={Copy} onClick={() => void copyLink(link)}>Copy</Button>
            </span>
          )}
        </div>
        {access.isPending && <Skeleton lines={2} />}
        {access.error && <ErrorState error={access.error} onRetry={() => void access.refetch()} />}
        {access.data && access.data.length > 0 && (
          <ul className="apps-grants">
            {access.data.map((g) => (
              <li key={g.id}>
                <span>{g.kind === 'invite' ? g.email : 'Link'}</span>
                <span className="muted small">{g.expires_at ? `until ${shortDay(g.expires_at)}` : ''}</span>
                <IconButton label={`Remove ${g.kind === 'invite' ? g.email : 'this link'}`} icon={Trash2} onClick={() => void remove(g)} />
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="dialog-actions">
        <Button kind="primary" onClick={onClose}>Done</Button>
      </div>
    </Modal>
  );
}
