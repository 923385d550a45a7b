import { useQueryClient } from '@tanstack/react-query';
import { Calendar, ChevronDown, ChevronRight, Globe, Mail, MessageSquare, Share2, ShieldCheck, type LucideIcon } from 'lucide-react';
import { forwardRef, useState, type ReactNode } from 'react';
import { isDemoMode } from '../bridge/demoMode';
import type { Approval } from '../bridge/hooks';
import { segment } from '../bridge/pathEncoding';
import { agentApi } from '../bridge/portal';
import { Button } from '../controls/Button';
import { Pill } from '../controls/choices';
import { useToast } from '../controls/toasts';
import { fullTime, relativeTime } from '../format/time';
import { downloadPath, useFilePicture } from '../files/useFilePicture';
import { Markdown } from '../markdown/Markdown';
import { useSession } from '../session/session';
import {
  actionIcon, actionLabel, decisionFailure, decisionToast, payloadDetails, pinnedScreenshot, resultText, rewordRefusal, splitSummary,
  statusPill, type ActionIcon,
} from './approvalRules';
import './approvals.css';

const ICONS: Record<ActionIcon, LucideIcon> = { mail: Mail, chat: MessageSquare, calendar: Calendar, share: Share2, globe: Globe, shield: ShieldCheck };

type Decision = 'approve' | 'reject';

/** Sends one decision; refusals and failed answers come back as worded failures. */
export async function decideApproval(agentId: string, approvalId: string, decision: Decision): Promise<void> {
  let answer: unknown;
  try {
    answer = await agentApi.px(agentId, `approvals/${segment(approvalId)}`, { method: 'POST', body: { decision }, timeoutMs: 60_000 });
  } catch (failure) {
    throw rewordRefusal(failure);
  }
  const failed = decisionFailure(answer as Parameters<typeof decisionFailure>[0]);
  if (failed) throw failed;
}

function Fold({ label, children }: { label: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const Icon = open ? ChevronDown : ChevronRight;
  return (
    <div className="fold">
      <button type="button" className="fold-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon size={14} aria-hidden />
        {label}
      </button>
      {open && <div className="fold-body">{children}</div>}
    </div>
  );
}

/** The page as it was when the person was asked, from the assistant's files. */
function PagePicture({ agentId, path }: { agentId: string; path: string }) {
  const { address, broken } = useFilePicture(agentId, downloadPath(path));
  if (broken) return null;
  return (
    <figure className="approval-page">
      {address && <img src={address} alt="The page when you were asked" />}
      <figcaption className="muted small">The page when you were asked. Nothing is done until you approve.</figcaption>
    </figure>
  );
}

function Details({ payload }: { payload: unknown }) {
  const rows = payloadDetails(payload);
  if (rows.length === 0) return null;
  return (
    <Fold label="Show details">
      <dl className="approval-details">
        {rows.map(([term, value]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </Fold>
  );
}

type Props = { approval: Approval; compact?: boolean; hidePayload?: boolean; className?: string };

/** One approval: what it would do, and Approve / "Don’t send" while it waits. */
export const ApprovalCard = forwardRef<HTMLElement, Props>(function ApprovalCard({ approval, compact = false, hidePayload = false, className = '' }, ref) {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const [deciding, setDeciding] = useState<Decision | null>(null);
  const [decided, setDecided] = useState(false);
  const { head, body, raw } = splitSummary(approval.summary, approval.action);
  const [pillText, tone] = statusPill(approval.status);
  const Icon = ICONS[actionIcon(approval.action)];
  const shot = agent && !isDemoMode() ? pinnedScreenshot(approval.action, approval.payload) : null;

  const decide = async (decision: Decision) => {
    if (!agent) return;
    setDeciding(decision);
    try {
      await decideApproval(agent.id, approval.id, decision);
      setDecided(true);
      toast(decision === 'approve' ? `Approved. ${agent.name} is on it.` : 'Rejected. Nothing was sent.', 'ok');
      void client.invalidateQueries({ queryKey: [agent.id] });
    } catch (failure) {
      toast(decisionToast(failure, decision), 'err');
      void client.invalidateQueries({ queryKey: [agent.id, 'approvals'] });
      if (approval.run_id) void client.invalidateQueries({ queryKey: [agent.id, 'work'] });
    } finally {
      setDeciding(null);
    }
  };

  return (
    <article ref={ref} className={`approval-card ${approval.status === 'pending' ? 'pending' : ''} ${compact ? 'compact' : ''} ${className}`} aria-label={head || actionLabel(approval.action)}>
      <div className="approval-head">
        <Icon size={16} aria-hidden />
        <span className="approval-action">{actionLabel(approval.action)}</span>
        <span className="muted small" title={fullTime(approval.created_at)}>{relativeTime(approval.created_at)}</span>
        <span className="approval-state">
          <Pill tone={tone}>{pillText}</Pill>
          {approval.status !== 'pending' && approval.decided_at != null && (
            <span className="muted small" title={fullTime(approval.decided_at)}>{relativeTime(approval.decided_at)}</span>
          )}
        </span>
      </div>
      {head && <p className="approval-summary">{head}</p>}
      {body && (compact ? <Fold label="Show message"><Markdown text={body} /></Fold> : <div className="approval-body"><Markdown text={body} /></div>)}
      {shot && agent && (compact ? <Fold label="Show the page"><PagePicture agentId={agent.id} path={shot} /></Fold> : <PagePicture agentId={agent.id} path={shot} />)}
      {raw && !hidePayload && approval.payload != null && <Details payload={approval.payload} />}
      {approval.status === 'pending' ? (
        <div className="row-actions approval-actions">
          <Button kind="ghost" busy={deciding === 'reject'} disabled={deciding !== null || decided} onClick={() => void decide('reject')}>
            Don’t send
          </Button>
          <Button kind="primary" busy={deciding === 'approve'} disabled={deciding !== null || decided} onClick={() => void decide('approve')}>
            Approve
          </Button>
        </div>
      ) : (
        approval.result != null && <p className="approval-result muted small">{resultText(approval.result)}</p>
      )}
    </article>
  );
});
