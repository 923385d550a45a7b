import { Newspaper } from 'lucide-react';
import { useWork, type WorkRun } from '../../bridge/hooks';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { fullTime, relativeTime, toDate } from '../../format/time';
import { Markdown } from '../../markdown/Markdown';
import { useSession } from '../../session/session';
import { capitalise } from '../../shared/todayRules';

const when = (b: WorkRun) => b.finished_at ?? b.created_at;
const briefName = (b: WorkRun) => capitalise((b.name || b.kind).replace(/[_-]/g, ' '));

/** The briefs the assistant wrote, newest first, beside the chosen one. */
export function Briefs({ chosenId }: { chosenId: string | null }) {
  const { agent, go } = useSession();
  const name = agent?.name ?? 'Vorn';
  const work = useWork(agent?.id ?? null);
  const briefs = (work.data ?? []).filter((w) => w.kind === 'brief')
    .sort((a, b) => (toDate(when(b))?.getTime() ?? 0) - (toDate(when(a))?.getTime() ?? 0));
  if (work.error) return <div className="run-pane"><ErrorState error={work.error} assistantName={name} onRetry={() => void work.refetch()} /></div>;
  if (work.isPending) return <div className="run-pane"><Skeleton rows lines={4} /></div>;
  if (briefs.length === 0) {
    return (
      <div className="run-pane centred-pane">
        <EmptyState icon={Newspaper} title="No briefs yet" text={`${name} writes your morning brief each day: your meetings, what needs a reply and what’s coming up.`} />
      </div>
    );
  }
  const chosen = briefs.find((b) => b.id === chosenId) ?? briefs[0];
  return (
    <div className="running-split">
      <nav className="run-list" aria-label="Briefs">
        <div className="run-list-head">
          <h2>Briefs</h2>
          <span className="muted small">{briefName(chosen)} · {relativeTime(when(chosen))}</span>
        </div>
        <ul className="run-rows">
          {briefs.map((b) => (
            <li key={b.id}>
              <button type="button" className={`run-row ${b.id === chosen.id ? 'on' : ''}`} aria-current={b.id === chosen.id || undefined}
                onClick={() => go('briefs', b.id)}>
                <span className="run-row-top"><span className="run-row-name">{briefName(b)}</span></span>
                <span className="run-row-line muted small">{fullTime(when(b))}</span>
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <article className="run-pane brief-pane" aria-label={briefName(chosen)}>
        <h2>{briefName(chosen)}</h2>
        <p className="muted small">{fullTime(when(chosen))}</p>
        {typeof chosen.result === 'string' && chosen.result.trim() ? <Markdown text={chosen.result} />
          : chosen.error ? <p className="form-error">{String(chosen.error)}</p> : <Skeleton lines={4} />}
      </article>
    </div>
  );
}
