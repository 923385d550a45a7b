import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowLeft, RefreshCw, Share2, ShieldAlert, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { isPageId, useContexts, type LivePage } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { fullTime, relativeTime } from '../../format/time';
import { LivePageFrame } from '../../pageframe/LivePageFrame';
import { ShareDialog } from '../../share/ShareDialog';
import { useSession } from '../../session/session';
import {
  CHECK_ENABLED_AFTER_MS, CHECK_REFUSED_BEFORE_MS, FAST_POLL_FOR_MS, FAST_POLL_MS, POLL_MS, replacesAtOnce, scheduleOf,
} from './dashboardRules';

type Dialog = null | 'check' | 'check-share' | 'share' | 'delete';
const isGone = (e: unknown) => (e as { status?: number } | null)?.status === 404;

function Missing({ title, text }: { title: string; text: string }) {
  const { go } = useSession();
  return (
    <div className="pane-body centred-pane">
      <EmptyState icon={ShieldAlert} title={title} text={text} actions={<Button onClick={() => go('dashboards')}>All dashboards</Button>} />
    </div>
  );
}

export function DashboardPage({ agentId, agentName, id }: { agentId: string; agentName: string; id: string }) {
  if (!isPageId(id)) return <Missing title="That dashboard isn’t here" text="The address doesn’t name a dashboard." />;
  return <Dashboard agentId={agentId} agentName={agentName} id={id} />;
}

function Dashboard({ agentId, agentName, id }: { agentId: string; agentName: string; id: string }) {
  const { go } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const contexts = useContexts(agentId);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [fastUntil, setFastUntil] = useState(0);
  const [shown, setShown] = useState<LivePage | null>(null);
  const [waiting, setWaiting] = useState<LivePage | null>(null);
  const [shownAt, setShownAt] = useState(0);
  const [checkable, setCheckable] = useState(false);
  const [broken, setBroken] = useState(false);
  const [reloadKey, setReloadKey] = useState(0);
  const [refreshing, setRefreshing] = useState(false);
  const path = `pages/${encodeURIComponent(id)}`;
  // Polling stops while a check dialog is open, so the version being checked stays the one shown.
  const checking = dialog === 'check' || dialog === 'check-share';
  const page = useQuery({
    queryKey: [agentId, 'page-live', id],
    queryFn: () => agentApi.px<LivePage>(agentId, path),
    gcTime: 0,
    refetchInterval: checking ? false : () => (Date.now() < fastUntil ? FAST_POLL_MS : POLL_MS),
  });

  const show = (next: LivePage) => {
    setShown(next);
    setWaiting(null);
    setShownAt(Date.now());
  };

  useEffect(() => {
    const next = page.data;
    if (!next) return;
    if (!shown) show(next);
    else if (next.version !== shown.version || next.updated_at !== shown.updated_at || next.untrusted !== shown.untrusted) {
      if (replacesAtOnce(shown, next)) show(next);
      else setWaiting(next);
    }
    // `shown` is compared, not followed: only a new answer decides.
  }, [page.data]);

  useEffect(() => {
    setCheckable(false);
    if (!shownAt) return;
    const t = window.setTimeout(() => setCheckable(true), CHECK_ENABLED_AFTER_MS);
    return () => window.clearTimeout(t);
  }, [shownAt]);

  if (page.error && isGone(page.error)) return <Missing title="That dashboard is gone" text="It may have been deleted." />;
  if (page.error && !shown) return <div className="pane-body"><ErrorState error={page.error} assistantName={agentName} onRetry={() => void page.refetch()} /></div>;
  if (!shown) return <div className="pane-body"><Skeleton lines={6} /></div>;

  const title = shown.title || 'Dashboard';
  const schedule = scheduleOf(shown);
  const business = (contexts.data ?? []).find((c) => c.id === shown.context_id)?.name;
  const marked = Boolean(shown.untrusted) || waiting !== null;
  const refetchNow = () => void client.invalidateQueries({ queryKey: [agentId, 'page-live', id] });

  const refresh = async () => {
    setRefreshing(true);
    try {
      await agentApi.px(agentId, `${path}/refresh`, { method: 'POST', body: {} });
      setFastUntil(Date.now() + FAST_POLL_FOR_MS);
      toast(`${agentName} is gathering the figures. The dashboard updates here when it’s done.`, 'info');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setRefreshing(false);
    }
  };

  const askCheck = (then: Dialog) => {
    if (Date.now() - shownAt < CHECK_REFUSED_BEFORE_MS) {
      toast('Give it a moment to load, then try again.', 'info');
      return;
    }
    setDialog(then);
  };

  const approve = async (thenShare: boolean) => {
    try {
      await agentApi.px(agentId, path, { method: 'PATCH', body: { approve: true, version: shown.version } });
      toast('Dashboard checked', 'ok');
      const fresh = await agentApi.px<LivePage>(agentId, path);
      show(fresh);
      void client.invalidateQueries({ queryKey: [agentId, 'pages'] });
      if (thenShare) setDialog('share');
    } catch (failure) {
      if ((failure as { status?: number }).status === 409) {
        const fresh = await agentApi.px<LivePage>(agentId, path).catch(() => null);
        if (fresh) show(fresh);
        toast('The page changed while you were looking. This is the new version: check it before you approve it.', 'info');
      } else toast(userMessage(failure), 'err');
    }
  };

  const remove = async () => {
    try {
      await agentApi.px(agentId, path, { method: 'DELETE' });
      void client.invalidateQueries({ queryKey: [agentId, 'pages'] });
      toast('Dashboard deleted', 'ok');
      go('dashboards');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    }
  };

  return (
    <div className="pane-body">
      <div className="dashboard">
        <Button size="small" kind="ghost" icon={ArrowLeft} onClick={() => go('dashboards')}>All dashboards</Button>
        <header className="page-head">
          <div>
            <h1>{title}</h1>
            <p className="muted">
              {`Updated ${relativeTime(shown.updated_at)}${schedule ? `. Refreshed ${schedule}` : `. ${agentName} updates it when you ask`}.`}
            </p>
          </div>
          <div className="page-head-actions">
            {schedule && <Button size="small" icon={RefreshCw} busy={refreshing} onClick={() => void refresh()}>Refresh now</Button>}
            <Button size="small" icon={Share2} onClick={() => (shown.untrusted ? askCheck('check-share') : setDialog('share'))}>Share</Button>
            <Button size="small" kind="danger" icon={Trash2} onClick={() => setDialog('delete')}>Delete</Button>
          </div>
        </header>
        <div className="dashboard-meta muted small">
          {business && <Pill>{business}</Pill>}
          <span>{`Last updated ${fullTime(shown.updated_at)}`}</span>
          {shown.untrusted && <span>{`Version ${shown.version}`}</span>}
        </div>
        {marked && (
          <div className="dashboard-warning" role="note">
            <ShieldAlert size={16} aria-hidden />
            <span>Made from emails or web pages: check its figures; nothing in it can act for you. Vorn never asks you to sign in or enter a code inside a page.</span>
            {shown.untrusted && !waiting && (
              <Button size="small" disabled={!checkable} onClick={() => askCheck('check')}>I’ve checked it</Button>
            )}
          </div>
        )}
        {waiting && (
          <div className="dashboard-waiting" role="status">
            <span>This page changed: review the new version.</span>
            <Button size="small" kind="primary" onClick={() => show(waiting)}>Show the new version</Button>
          </div>
        )}
        {broken && (
          <div className="dashboard-waiting" role="alert">
            <span>This page couldn’t be shown just now.</span>
            <Button size="small" onClick={() => setReloadKey((k) => k + 1)}>Try again</Button>
          </div>
        )}
        <div className="dashboard-frame">
          <LivePageFrame
            page={{ html: shown.html ?? '', data: shown.data ?? null, untrusted: Boolean(shown.untrusted) }}
            label={shown.untrusted ? 'Page content, made from emails or web pages' : 'Page content'}
            onBroken={setBroken}
            reloadKey={reloadKey}
          />
        </div>
      </div>
      {dialog === 'check' && (
        <ConfirmDialog
          title="Keep this page as yours?"
          text={`You’ve checked its figures. ${agentName} uses its own layout again and stops marking it. If it’s updated from emails or web pages later, it’s marked again.`}
          confirmLabel="Yes, I’ve checked it"
          onConfirm={() => approve(false)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'check-share' && (
        <ConfirmDialog
          title="Check it, then share"
          text={`${agentName} built this page from web pages or emails. Have a look at its figures: if they look right, it becomes yours (its own layout comes back) and you can share it.`}
          confirmLabel="Looks right, share it"
          onConfirm={() => approve(true)}
          onClose={() => setDialog((d) => (d === 'check-share' ? null : d))}
        />
      )}
      {dialog === 'share' && (
        <ShareDialog
          agentId={agentId}
          kind="page"
          base={path}
          title={title}
          intro={`People with a link see this page as it is now, read only, as ${agentName} keeps it current. They can’t change it or reach anything else. Make one per person or group; change or stop any of them here, and it applies at once.`}
          onChanged={refetchNow}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'delete' && (
        <ConfirmDialog
          title={`Delete “${title}”?`}
          text={`${agentName} stops keeping it up to date and it’s removed for good.`}
          confirmLabel="Delete"
          danger
          onConfirm={remove}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
