import { useQuery, useQueryClient } from '@tanstack/react-query';
import { AppWindow, Copy, ExternalLink, Globe, Lock, RefreshCw, Share2, Trash2, Users } from 'lucide-react';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { portalRequest } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { EmptyState, ErrorState, PageHead, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useSession } from '../../session/session';
import { APPS_KEY, AppShareDialog, PublishAppDialog } from './AppDialogs';
import { publishedLine, VISIBILITY, visibilityOf, withoutScheme, type AppsAnswer, type HostedApp } from './appRules';
import './apps.css';

const MARKS = { private: Lock, invite: Users, public: Globe };
type Dialog = { kind: 'publish' } | { kind: 'update' | 'share' | 'delete'; app: HostedApp } | null;

function AppCard({ app, onDialog }: { app: HostedApp; onDialog: (d: Dialog) => void }) {
  const { demo } = useSession();
  const toast = useToast();
  const visibility = visibilityOf(app.visibility);
  const Mark = MARKS[visibility];
  const address = withoutScheme(app.url);
  const open = (e: React.MouseEvent) => {
    if (!demo) return;
    e.preventDefault();
    toast('Apps don’t open in the demo', 'info');
  };
  const copy = () => navigator.clipboard.writeText(app.url).then(() => toast('Address copied', 'ok'), () => toast(`The address is ${address}`, 'info'));
  return (
    <li className="apps-card">
      <span className={`apps-mark apps-mark-${visibility}`} aria-hidden><Mark size={16} /></span>
      <div className="apps-card-text">
        <div className="apps-card-title">
          <strong>{app.name}</strong>
          <Pill tone={VISIBILITY[visibility].tone}>{VISIBILITY[visibility].label}</Pill>
        </div>
        <a href={app.url} target="_blank" rel="noreferrer" onClick={open} className="apps-address-link">{address}</a>
        <span className="muted small">{publishedLine(app)}</span>
        {app.error && <span className="form-error small">{`The last publish didn’t work: ${app.error}`}</span>}
      </div>
      <div className="apps-card-actions">
        <a className="btn btn-ghost btn-small" href={app.url} target="_blank" rel="noreferrer" onClick={open}><ExternalLink size={14} aria-hidden /><span>Open</span></a>
        <Button size="small" kind="ghost" icon={Copy} onClick={() => void copy()}>Copy address</Button>
        <Button size="small" kind="ghost" icon={Share2} onClick={() => onDialog({ kind: 'share', app })}>Share</Button>
        <Button size="small" kind="ghost" icon={RefreshCw} onClick={() => onDialog({ kind: 'update', app })}>Update</Button>
        <Button size="small" kind="ghost" icon={Trash2} onClick={() => onDialog({ kind: 'delete', app })}>Delete</Button>
      </div>
    </li>
  );
}

export default function AppsScreen() {
  const client = useQueryClient();
  const toast = useToast();
  const apps = useQuery({ queryKey: APPS_KEY, queryFn: () => portalRequest<AppsAnswer>('/apps') });
  const [dialog, setDialog] = useState<Dialog>(null);
  const enabled = apps.data?.enabled !== false;
  const list = apps.data?.apps ?? [];
  const domain = apps.data?.domain ?? '';
  const publishButton = <Button kind="primary" size="small" disabled={!apps.data || !enabled} onClick={() => setDialog({ kind: 'publish' })}>Publish an app</Button>;
  const remove = async (app: HostedApp) => {
    try {
      await portalRequest(`/apps/${encodeURIComponent(app.id)}`, { method: 'DELETE' });
      toast('App deleted', 'ok');
      void client.invalidateQueries({ queryKey: APPS_KEY });
    } catch (failure) {
      toast(userMessage(failure), 'err');
    }
  };
  return (
    <div className="pane-body">
      <div className="apps">
        <PageHead title="Apps" lead="What you’ve published: each app at its own address, private to you until you share it. To build or change one, use Code; this is where you open, share and delete them.">
          {publishButton}
        </PageHead>
        {apps.isPending && <Skeleton rows />}
        {apps.error && <ErrorState error={apps.error} onRetry={() => void apps.refetch()} />}
        {apps.data && !enabled && (
          <EmptyState icon={AppWindow} title="Not set up yet" text="Publishing apps isn’t switched on for your organisation yet. Your administrator will let you know when it is." />
        )}
        {apps.data && enabled && list.length === 0 && (
          <EmptyState icon={AppWindow} title="No apps yet"
            text="Publish a website or a small tool: upload its built folder (as a .zip) and it gets its own address, private to you until you share it. A coding session’s Publish puts what it built here too." />
        )}
        {list.length > 0 && <ul className="apps-list">{list.map((a) => <AppCard key={a.id} app={a} onDialog={setDialog} />)}</ul>}
      </div>
      {dialog?.kind === 'publish' && <PublishAppDialog domain={domain} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'update' && <PublishAppDialog app={dialog.app} domain={domain} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'share' && <AppShareDialog app={dialog.app} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete' && (
        <ConfirmDialog
          title={`Delete “${dialog.app.name}”?`}
          text={`${withoutScheme(dialog.app.url)} stops working for everyone, and its invites and links with it.`}
          confirmLabel="Delete"
          danger
          onConfirm={() => remove(dialog.app)}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
