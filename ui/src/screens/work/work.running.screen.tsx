import { useQueryClient } from '@tanstack/react-query';
import { Briefcase, FileText, RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { isInProgress, useContexts, useRun, useWork, type WorkRun } from '../../bridge/hooks';
import { segment } from '../../bridge/pathEncoding';
import { agentApi } from '../../bridge/portal';
import { ApprovalCard } from '../../approvals/ApprovalCard';
import { statusPill } from '../../approvals/approvalRules';
import { Button, IconButton } from '../../controls/Button';
import { Pill, Segmented } from '../../controls/choices';
import { ConfirmDialog, Modal } from '../../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { Spinner } from '../../controls/Spinner';
import { useToast } from '../../controls/toasts';
import { Markdown } from '../../markdown/Markdown';
import { useSession } from '../../session/session';
import { canCarryOn, chosenRun, runDetailLine, runFileSource, runRowLine, runTitle, splitRuns, stepCount, stepLabels } from './workRules';
import '../../files/files.css';
import { Briefs } from './Briefs';
import '../../shared/work.css';

function RunRow({ run, chosen, business, onOpen }: { run: WorkRun; chosen: boolean; business: string | null; onOpen: () => void }) {
  const [pill, tone] = statusPill(run.status);
  return (
    <li>
      <button type="button" className={`run-row ${chosen ? 'on' : ''}`} aria-current={chosen || undefined} onClick={onOpen}>
        <span className="run-row-top">
          <span className="run-row-name">{runTitle(run)}</span>
          <Pill tone={tone}>{pill}</Pill>
        </span>
        <span className="run-row-line muted small">{runRowLine(run, business)}</span>
      </button>
    </li>
  );
}

function RunList({ runs, chosen, businessName, assistant, onRefresh }: {
  runs: WorkRun[]; chosen: string | null; businessName: (id: string | null | undefined) => string | null; assistant: string;
  onRefresh: () => Promise<unknown>;
}) {
  const [refreshing, setRefreshing] = useState(false);
  const refresh = async () => {
    setRefreshing(true);
    await onRefresh().catch(() => undefined);
    setRefreshing(false);
  };
  const { go } = useSession();
  const { inProgress, recent } = splitRuns(runs);
  const rows = (list: WorkRun[]) => (
    <ul className="run-rows">
      {list.map((r) => <RunRow key={r.id} run={r} chosen={r.id === chosen} business={businessName(r.context_id)} onOpen={() => go('running', r.id)} />)}
    </ul>
  );
  return (
    <nav className="run-list" aria-label="Work">
      <div className="run-list-head">
        <h2>In progress</h2>
        <span className="muted small">{inProgress.length} in progress</span>
        {refreshing ? <Spinner size={14} label="Refreshing" /> : <IconButton label="Refresh" icon={RefreshCw} onClick={() => void refresh()} />}
      </div>
      {inProgress.length ? rows(inProgress) : (
        <p className="muted small run-empty">
          Nothing running. Ask {assistant} for something that takes a few steps, in chat, on a call or with Hand something off, and you can follow it here.
        </p>
      )}
      <div className="run-list-head">
        <h2>Recent</h2>
      </div>
      {recent.length ? rows(recent) : <p className="muted small run-empty">Finished work shows up here.</p>}
    </nav>
  );
}

function CarryOnDialog({ run, assistant, onClose }: { run: WorkRun; assistant: string; onClose: () => void }) {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const followUp = run.status === 'done';
  const name = runTitle(run);
  const title = followUp ? `Follow up on “${name}”` : `Continue “${name}”`;
  const send = async () => {
    if (!agent) return;
    setBusy(true);
    try {
      await agentApi.px(agent.id, `work/${segment(run.id)}/continue`, { method: 'POST', body: { note: note.trim() } });
      toast(`${assistant} is carrying on`, 'ok');
      void client.invalidateQueries({ queryKey: [agent.id, 'work'] });
      onClose();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal title={title} onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      <label className="field-label" htmlFor="carry-on-note">{followUp ? 'What else should be done?' : 'Anything to add first? (optional)'}</label>
      <textarea id="carry-on-note" className="field" rows={4} value={note} onChange={(e) => setNote(e.target.value)} autoFocus />
      <p className="muted small">{assistant} picks up where it stopped and won’t repeat anything that already went out.</p>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} disabled={followUp && !note.trim()} onClick={() => void send()}>
          {followUp ? 'Follow up' : 'Continue'}
        </Button>
      </div>
    </Modal>
  );
}

function RunDetail({ runId, assistant, businessName }: { runId: string; assistant: string; businessName: (id: string | null | undefined) => string | null }) {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const query = useRun(agent?.id ?? null, runId);
  const [cancelling, setCancelling] = useState(false);
  const [carryingOn, setCarryingOn] = useState(false);
  if (query.error) return <ErrorState error={query.error} assistantName={assistant} onRetry={() => void query.refetch()} />;
  if (!query.data) return <Skeleton lines={6} />;
  const run = query.data;
  const active = isInProgress(run.status);
  const [pill, tone] = statusPill(run.status);
  const name = runTitle(run);
  const labels = stepLabels(run.steps);
  const approvals = run.approvals ?? [];
  const business = businessName(run.context_id);
  const cancel = async () => {
    if (!agent) return;
    try {
      await agentApi.px(agent.id, `work/${segment(run.id)}/cancel`, { method: 'POST' });
      toast('Cancelled', 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
    void client.invalidateQueries({ queryKey: [agent.id, 'work'] });
  };
  return (
    <article className="run-detail" aria-label={name}>
      <header className="run-detail-head">
        <h2>{name}</h2>
        <Pill tone={tone}>{pill}</Pill>
        <span className="run-detail-actions">
          {active && <Button kind="ghost" onClick={() => setCancelling(true)}>Cancel</Button>}
          {canCarryOn(run) && <Button onClick={() => setCarryingOn(true)}>{run.status === 'done' ? 'Follow up' : 'Continue'}</Button>}
        </span>
      </header>
      <p className="muted small">{runDetailLine(run)}{business ? ` · ${business}` : ''}</p>
      {run.request && !run.request.startsWith('(built-in') && <p className="run-request">{run.request}</p>}
      {(run.files ?? []).length > 0 && (
        <div className="file-chips" aria-label="Files">
          {run.files!.map((f, i) => (
            <span key={`${f.doc_id ?? f.file_id}${i}`} className="file-chip">
              <FileText size={12} aria-hidden />
              {f.name ?? f.doc_id ?? f.file_id}
              <span className="muted"> · {runFileSource(f)}</span>
            </span>
          ))}
        </div>
      )}
      <section className="run-steps" aria-label="Steps">
        <h3>{labels.length ? stepCount(labels.length, active) : 'Steps'}</h3>
        {labels.length === 0 ? (
          <p className="muted small">{active ? 'Getting started' : 'No steps were recorded.'}</p>
        ) : (
          <ol>
            {labels.map((label, i) => (
              <li key={label}>
                {active && i === labels.length - 1 ? <Spinner size={12} /> : <span className="step-dot" aria-hidden />}
                {label}
              </li>
            ))}
          </ol>
        )}
      </section>
      {approvals.some((a) => a.status === 'pending') && <p className="run-waiting">Waiting for your approval below.</p>}
      {!active && run.error && <p className="form-error">{run.error}</p>}
      {!active && run.result != null && run.result !== '' && (
        <section className="run-result" aria-label="Result">
          <h3>Result</h3>
          <Markdown text={typeof run.result === 'string' ? run.result : JSON.stringify(run.result, null, 2)} />
        </section>
      )}
      {approvals.length > 0 && (
        <section className="run-approvals" aria-label="Approvals">
          <h3>Approvals</h3>
          {approvals.map((a) => <ApprovalCard key={a.id} approval={{ ...a, run_id: a.run_id ?? run.id }} compact={a.status !== 'pending'} hidePayload />)}
        </section>
      )}
      {cancelling && (
        <ConfirmDialog title={`Cancel “${name}”?`} text={`${assistant} stops working on it now. What it already did stays done.`}
          confirmLabel="Cancel the work" danger onConfirm={cancel} onClose={() => setCancelling(false)} />
      )}
      {carryingOn && <CarryOnDialog run={run} assistant={assistant} onClose={() => setCarryingOn(false)} />}
    </article>
  );
}

const SHOW = [{ id: 'work', label: 'Work' }, { id: 'briefs', label: 'Briefs' }];

export default function RunningTab() {
  const { agent, route, go } = useSession();
  const agentId = agent?.id ?? null;
  const assistant = agent?.name ?? 'Vorn';
  const work = useWork(agentId, true);
  const businesses = useContexts(agentId).data ?? [];
  const businessName = (id: string | null | undefined) => businesses.find((b) => b.id === id)?.name ?? null;
  const runs = work.data ?? [];
  const chosen = chosenRun(runs, route.id);
  const briefs = route.id === 'briefs' || Boolean(route.id?.startsWith('briefs:'));
  return (
    <div className="pane-body running">
      <div className="running-show">
        <Segmented label="Show" options={SHOW} value={briefs ? 'briefs' : 'work'} onChange={(id) => (id === 'briefs' ? go('briefs') : go('running'))} />
      </div>
      {briefs ? <Briefs chosenId={route.id?.startsWith('briefs:') ? route.id.slice('briefs:'.length) : null} /> : work.error ? <ErrorState error={work.error} assistantName={assistant} onRetry={() => void work.refetch()} /> : work.isPending ? <Skeleton rows lines={4} /> : (
        <div className="running-split">
          <RunList runs={runs} chosen={chosen} businessName={businessName} assistant={assistant} onRefresh={() => work.refetch()} />
          <div className="run-pane">
            {chosen ? <RunDetail key={chosen} runId={chosen} assistant={assistant} businessName={businessName} /> : (
              <EmptyState icon={Briefcase} title="Choose some work" text="Its steps and result show here." />
            )}
          </div>
        </div>
      )}
    </div>
  );
}
