import { BarChart3, CalendarClock, List, Moon, Sun, Target, Zap, type LucideIcon } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../../controls/Button';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { relativeTime } from '../../format/time';
import { Markdown } from '../../markdown/Markdown';
import { useSession } from '../../session/session';
import { ROUTINES, routinesInOrder, scheduleInWords, taskLabel, type Task } from '../../shared/scheduleRules';
import { ChangeTimeDialog, RunNow, TaskSwitch, timeZoneNote, useRoutedRow, useTaskList } from '../../shared/taskParts';
import '../../shared/commitments.css';
import './routines.css';

const ICONS: Record<string, LucideIcon> = { sun: Sun, bolt: Zap, moon: Moon, target: Target, list: List, chart: BarChart3 };

export function statusLine(t: Task): string {
  const first = t.enabled !== false && t.next_run ? `Next ${relativeTime(t.next_run)}` : t.enabled === false ? 'Paused' : '';
  const last = t.last_run ? `Last ran ${relativeTime(t.last_run)}` : '';
  return [first, last].filter(Boolean).join('. ');
}

export default function RoutinesScreen() {
  const { agent, route } = useSession();
  const tasks = useTaskList(agent?.id ?? null);
  const [changing, setChanging] = useState<Task | null>(null);
  const marked = useRoutedRow(route.item ?? null);
  const name = agent?.name ?? 'Vorn';
  const list = routinesInOrder(tasks.data ?? []);
  return (
    <div className="pane-body">
      <div className="routines">
        <p className="muted">What {name} does by itself, and when: your morning brief, its check-ins, and what it learns overnight.{timeZoneNote(agent)}</p>
        {tasks.error && !tasks.data ? <ErrorState error={tasks.error} assistantName={name} onRetry={() => void tasks.refetch()} /> : tasks.isPending ? <Skeleton rows lines={4} /> : (
          <section className="cm-group" aria-label="Routines">
            <h2>Routines</h2>
            {list.length === 0 ? <EmptyState icon={CalendarClock} title="No routines are set up." /> : (
              <ul className="task-list">
                {list.map((t) => {
                  const known = ROUTINES.find((r) => r.name === t.name);
                  const Icon = ICONS[known?.icon ?? 'list'];
                  const label = taskLabel(t.name);
                  const description = known?.description ?? (t.prompt && !t.prompt.startsWith('(built-in') ? t.prompt : '');
                  return (
                    <li key={t.id} data-item-key={`routine:${t.id}`} className={`task-row ${marked === `routine:${t.id}` ? 'highlight' : ''}`}>
                      <span className="task-icon" aria-hidden><Icon size={18} /></span>
                      <div className="task-text">
                        <span className="task-title"><strong>{label}</strong> · {scheduleInWords(t)}</span>
                        {description && <span className="muted small">{description}</span>}
                        <span className="muted small">{statusLine(t)}</span>
                        {t.name === 'morning_brief' && t.last_result && (
                          <details className="task-last">
                            <summary>Last brief</summary>
                            <div className="markdown-box"><Markdown text={t.last_result} /></div>
                          </details>
                        )}
                      </div>
                      <div className="task-actions">
                        <TaskSwitch task={t} label={`${label} on`} />
                        <Button size="small" kind="ghost" onClick={() => setChanging(t)}>Change time</Button>
                        <RunNow task={t} />
                      </div>
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
        )}
      </div>
      {changing && <ChangeTimeDialog task={changing} onClose={() => setChanging(null)} />}
    </div>
  );
}
