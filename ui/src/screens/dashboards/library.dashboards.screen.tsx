import { LayoutDashboard } from 'lucide-react';
import { useContexts, usePages } from '../../bridge/hooks';
import { Pill } from '../../controls/choices';
import { EmptyState, ErrorState, PageHead, Skeleton } from '../../controls/states';
import { relativeTime } from '../../format/time';
import { useSession } from '../../session/session';
import { DashboardPage } from './DashboardPage';
import { scheduleOf } from './dashboardRules';
import './dashboards.css';

function DashboardList({ agentId, agentName }: { agentId: string; agentName: string }) {
  const { go } = useSession();
  const pages = usePages(agentId, true);
  const contexts = useContexts(agentId);
  const businessOf = (id?: string | null) => (contexts.data ?? []).find((c) => c.id === id)?.name;
  return (
    <div className="pane-body">
      <div className="dashboards">
        <PageHead title="Dashboards" lead={`Dashboards and trackers ${agentName} keeps up to date for you.`} />
        {pages.isPending && <Skeleton rows />}
        {pages.error && <ErrorState error={pages.error} assistantName={agentName} onRetry={() => void pages.refetch()} />}
        {pages.data?.length === 0 && (
          <EmptyState icon={LayoutDashboard} title="No dashboards yet"
            text={`Ask ${agentName} for one in chat, for example: “Keep a dashboard of my open quotes, updated every weekday morning.”`} />
        )}
        <ul className="dashboard-cards">
          {pages.data?.map((p) => {
            const schedule = scheduleOf(p);
            const business = businessOf(p.context_id);
            return (
              <li key={p.id}>
                <button type="button" className="dashboard-card" onClick={() => go('pages', p.id)}>
                  <LayoutDashboard size={18} aria-hidden />
                  <span className="dashboard-card-text">
                    <span className="dashboard-card-title">{p.title || 'Dashboard'}</span>
                    <span className="muted small">{`Updated ${relativeTime(p.updated_at)}${schedule ? `, refreshed ${schedule}` : ''}`}</span>
                  </span>
                  {business && <Pill>{business}</Pill>}
                  {p.untrusted && <Pill tone="warn">Made from emails or web pages</Pill>}
                </button>
              </li>
            );
          })}
        </ul>
      </div>
    </div>
  );
}

export default function DashboardsScreen() {
  const { agent, route } = useSession();
  if (!agent) return null;
  return route.id
    ? <DashboardPage key={route.id} agentId={agent.id} agentName={agent.name} id={route.id} />
    : <DashboardList agentId={agent.id} agentName={agent.name} />;
}
