import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Copy, Link2, Pencil, RefreshCw, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { userMessage } from '../bridge/errors';
import { agentApi } from '../bridge/portal';
import { Button } from '../controls/Button';
import { Pill } from '../controls/choices';
import { Modal } from '../controls/Modal';
import { ErrorState, Skeleton } from '../controls/states';
import { useToast } from '../controls/toasts';
import { relativeTime, shortDay } from '../format/time';
import {
  assistantLine, capChoices, formFor, linkLine, linkName, ROLE_PILLS, shareBody, visitorName, type ShareForm, type ShareKind, type ShareLink,
} from './shareRules';
import './share.css';

type Props = {
  agentId: string;
  kind: ShareKind;
  /** The proxied route of what is shared: docs/<id> or pages/<id>. */
  base: string;
  title: string;
  intro?: ReactNode;
  warning?: ReactNode;
  /** Told after every change, so the caller can refresh its link count. */
  onChanged?: () => void;
  onClose: () => void;
};

const ROLES = [
  { id: 'view', label: 'View', text: 'Read it' },
  { id: 'comment', label: 'Comment', text: 'Read it, comment and suggest changes' },
  { id: 'edit', label: 'Edit', text: 'Change it directly' },
];
const DAYS = ['1', '7', '30', '90'];

type Copied = (address: string, done: string) => Promise<void>;

function LinkForm({ kind, link, onSave, onCancel }: { kind: ShareKind; link: ShareLink | null; onSave: (f: ShareForm) => Promise<string | null>; onCancel: () => void }) {
  const [form, setForm] = useState(() => formFor(link));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (patch: Partial<ShareForm>) => setForm((f) => ({ ...f, ...patch }));
  const save = async () => {
    if (busy) return;
    setBusy(true);
    setError(await onSave(form));
    setBusy(false);
  };
  const enterSaves = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void save();
    }
  };
  const keep = link ? (link.expires_at ? `Keep: until ${shortDay(link.expires_at)}` : 'Keep') : 'Choose';
  return (
    <div className="share-form" role="group" aria-label={link ? 'Edit link' : 'New link'}>
      <label className="field-label" htmlFor="share-name">Name <span className="muted">(optional, only you see it)</span></label>
      <input id="share-name" className="field" maxLength={60} value={form.name} onChange={(e) => set({ name: e.target.value })} onKeyDown={enterSaves} />
      {kind === 'doc' && (
        <>
          <fieldset className="share-set">
            <legend className="field-label">What they can do</legend>
            {ROLES.map((r) => (
              <label key={r.id} className="share-choice">
                <input type="radio" name="share-role" checked={form.role === r.id} onChange={() => set({ role: r.id })} />
                <span><strong>{r.label}</strong> <span className="muted">{r.text}</span></span>
              </label>
            ))}
          </fieldset>
          <fieldset className="share-set">
            <legend className="field-label">Their own assistant</legend>
            <label className="share-choice">
              <input type="checkbox" checked={form.ai} onChange={(e) => set({ ai: e.target.checked })} />
              <span>Give them an assistant beside the doc<span className="muted"> It sees only this doc and the files you add to it, never your email, calendar or memory.</span></span>
            </label>
            {form.ai && (
              <label className="share-inline">
                <span className="small">Its spending cap</span>
                <select className="field" value={form.cap} onChange={(e) => set({ cap: Number(e.target.value) })}>
                  {capChoices(form.cap).map((c) => <option key={c} value={c}>${c}</option>)}
                </select>
              </label>
            )}
          </fieldset>
        </>
      )}
      <fieldset className="share-set">
        <legend className="field-label">Who can open it</legend>
        <label className="share-choice">
          <input type="radio" name="share-access" checked={form.access === 'link'} onChange={() => set({ access: 'link' })} />
          <span>Anyone with the link</span>
        </label>
        <label className="share-choice">
          <input type="radio" name="share-access" checked={form.access === 'people'} onChange={() => set({ access: 'people' })} />
          <span>Only people I name<span className="muted"> Each gets a code by email to open it</span></span>
        </label>
        {form.access === 'people' && (
          <input className="field" aria-label="Their email addresses" placeholder="Their email addresses" value={form.people}
            onChange={(e) => set({ people: e.target.value })} onKeyDown={enterSaves} />
        )}
        {kind === 'page' && (
          <label className="share-choice">
            <input type="radio" name="share-access" checked={form.access === 'public'} onChange={() => set({ access: 'public' })} />
            <span>Anyone, with no end date<span className="muted"> Still only reachable by its address; never listed or indexed</span></span>
          </label>
        )}
      </fieldset>
      {form.access !== 'public' && (
        <label className="share-inline">
          <span className="field-label">Link works for</span>
          <select className="field" value={form.days} onChange={(e) => set({ days: e.target.value })}>
            {(link || form.days === '') && <option value="">{keep}</option>}
            {DAYS.map((d) => <option key={d} value={d}>{d} day{d === '1' ? '' : 's'} from now</option>)}
          </select>
        </label>
      )}
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onCancel}>Cancel</Button>
        <Button kind="primary" busy={busy} onClick={() => void save()}>{link ? 'Save' : 'Create link'}</Button>
      </div>
    </div>
  );
}

function LinkCard({ link, kind, onEdit, onChanged, copy, base, agentId }: {
  link: ShareLink; kind: ShareKind; onEdit: () => void; onChanged: () => void; copy: Copied; base: string; agentId: string;
}) {
  const toast = useToast();
  const [busy, setBusy] = useState<'replace' | 'stop' | null>(null);
  const [asking, setAsking] = useState<'replace' | null>(null);
  const at = `${base}/shares/${encodeURIComponent(link.id)}`;
  const replace = async () => {
    setBusy('replace');
    try {
      const fresh = await agentApi.px<ShareLink>(agentId, `${at}/replace`, { method: 'POST' });
      if (fresh?.url) await copy(fresh.url, 'New link made and copied: the old one no longer works');
      setAsking(null);
      onChanged();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(null);
    }
  };
  const stop = async () => {
    setBusy('stop');
    try {
      await agentApi.px(agentId, at, { method: 'DELETE' });
      toast('That link no longer works', 'ok');
      onChanged();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(null);
    }
  };
  const visitors = link.visitors ?? [];
  return (
    <li className="share-card">
      <div className="share-card-head">
        <Link2 size={15} aria-hidden />
        <strong>{linkName(link)}</strong>
        {kind === 'doc' && <Pill tone="info">{ROLE_PILLS[link.role ?? ''] ?? 'Can view'}</Pill>}
        {kind === 'doc' && <span className="muted small">{assistantLine(link)}</span>}
      </div>
      <p className="muted small">
        {linkLine(link)}
        {link.finished_at ? ` Finished by ${link.finished_by || 'them'} ${relativeTime(link.finished_at)}` : ''}
      </p>
      {visitors.length > 0 && (
        <details className="share-visitors">
          <summary className="small">Who opened it</summary>
          <ul>
            {visitors.map((v, i) => <li key={i} className="small">{visitorName(v)} <span className="muted">{relativeTime(v.at)}</span></li>)}
          </ul>
        </details>
      )}
      {!link.url && (
        <p className="small">
          {link.copyable ? 'This link can’t be shown here.' : 'Made before links could be copied again.'}
          {' '}Replace it to get one you can copy: it keeps these settings, and the old address stops working.
        </p>
      )}
      {asking === 'replace' ? (
        <div className="share-ask">
          <p className="small">Anyone using the old address loses access. The new one keeps these settings.</p>
          <Button size="small" kind="ghost" onClick={() => setAsking(null)}>Cancel</Button>
          <Button size="small" kind="primary" busy={busy === 'replace'} onClick={() => void replace()}>Replace it</Button>
        </div>
      ) : (
        <div className="share-actions">
          {link.url
            ? <Button size="small" icon={Copy} onClick={() => void copy(link.url!, 'Link copied')}>Copy link</Button>
            : <Button size="small" icon={RefreshCw} onClick={() => setAsking('replace')}>Replace link</Button>}
          <Button size="small" icon={Pencil} onClick={onEdit}>Edit</Button>
          <Button size="small" kind="ghost" icon={X} busy={busy === 'stop'} onClick={() => void stop()}>Stop sharing</Button>
        </div>
      )}
    </li>
  );
}

/** Lists, makes, changes, replaces and stops the share links of one document or live page. */
export function ShareDialog({ agentId, kind, base, title, intro, warning, onChanged, onClose }: Props) {
  const client = useQueryClient();
  const toast = useToast();
  const key = [agentId, 'shares', base];
  const links = useQuery({
    queryKey: key,
    queryFn: async () => {
      const answer = await agentApi.px(agentId, `${base}/shares`);
      return Array.isArray(answer) ? (answer as ShareLink[]) : [];
    },
    staleTime: Infinity,
  });
  const [editing, setEditing] = useState<ShareLink | 'new' | null>(null);
  const [shown, setShown] = useState<string | null>(null);
  const list = links.data ?? [];
  // With no link yet, the form to make one is what the person came for.
  const formOpen = editing !== null || (links.isSuccess && list.length === 0);
  const heading = `Share “${title}”`;

  const changed = () => {
    void client.invalidateQueries({ queryKey: key });
    onChanged?.();
  };
  const copy: Copied = async (address, done) => {
    try {
      await navigator.clipboard.writeText(address);
      setShown(null);
      toast(done, 'ok');
    } catch {
      setShown(address);
      toast('Select the link below and press Ctrl+C to copy it', 'info');
    }
  };
  const save = async (form: ShareForm): Promise<string | null> => {
    const link = editing === 'new' || editing === null ? null : editing;
    const made = shareBody(form, kind, link === null);
    if ('refusal' in made) return made.refusal;
    try {
      if (link) {
        await agentApi.px(agentId, `${base}/shares/${encodeURIComponent(link.id)}`, { method: 'PATCH', body: made.body });
        toast('Saved: the link works this way now', 'ok');
      } else {
        const fresh = await agentApi.px<ShareLink>(agentId, `${base}/shares`, { method: 'POST', body: made.body });
        if (fresh?.url) await copy(fresh.url, 'Link created and copied');
        else toast('Link created', 'ok');
      }
      setEditing(null);
      changed();
      return null;
    } catch (e) {
      return userMessage(e);
    }
  };

  return (
    <Modal title={heading} onClose={onClose} wide className="share-dialog">
      <h2 className="dialog-title">{heading}</h2>
      {intro && <p className="dialog-text">{intro}</p>}
      {warning && <p className="share-warning" role="note">{warning}</p>}
      {links.error ? (
        <ErrorState error={links.error} onRetry={() => void links.refetch()} />
      ) : links.isPending ? (
        <Skeleton lines={3} />
      ) : (
        <>
          <div className="share-bar">
            <span className="small">{list.length ? `${list.length} link${list.length > 1 ? 's' : ''} working now` : 'Not shared yet'}</span>
            {!formOpen && <Button size="small" kind="primary" onClick={() => setEditing('new')}>New link</Button>}
          </div>
          {shown && <input className="field share-shown" readOnly value={shown} aria-label="Link" autoFocus onFocus={(e) => e.target.select()} />}
          {formOpen && (
            <LinkForm
              key={editing === null || editing === 'new' ? 'new' : editing.id}
              kind={kind}
              link={editing === null || editing === 'new' ? null : editing}
              onSave={save}
              onCancel={() => (list.length ? setEditing(null) : onClose())}
            />
          )}
          {list.length > 0 && (
            <ul className="share-cards">
              {list.map((l) => (
                <LinkCard key={l.id} link={l} kind={kind} base={base} agentId={agentId} copy={copy} onChanged={changed} onEdit={() => setEditing(l)} />
              ))}
            </ul>
          )}
        </>
      )}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Done</Button>
      </div>
    </Modal>
  );
}
