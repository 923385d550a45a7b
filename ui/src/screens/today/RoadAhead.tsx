import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Map as MapIcon } from 'lucide-react';
import { lazy, Suspense, useMemo, useRef, useState } from 'react';
import { useCommitments, useGoals, usePending, useStatus, useTodos, useWatches, useWork } from '../../bridge/hooks';
import { userMessage } from '../../bridge/errors';
import { segment } from '../../bridge/pathEncoding';
import { agentApi } from '../../bridge/portal';
import { actionLabel } from '../../approvals/approvalRules';
import { Button } from '../../controls/Button';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useSession } from '../../session/session';
import { ItemActions, usePlate } from '../../shared/ItemActions';
import { dateInWords, plateEntry, type Followup, type Watch } from '../../shared/commitmentRules';
import { useTaskList } from '../../shared/taskParts';
import {
  cellsOf, headerLine, itemTimeWords, laneLabel, moveDate, roadItems, ROWS, rowTotals, TIME_CHIPS, totalWords,
  type GoalRecord, type PromiseRecord, type RoadItem, type TodoRecord,
} from './roadRules';
import '../../shared/commitments.css';
import './road.css';

const RoadBoard = lazy(() => import('./RoadBoard'));

/** WebGL 2 is what the board draws with; without it only the list shows. */
function hasWebGL2(): boolean {
  try {
    const c = document.createElement('canvas');
    const gl = c.getContext('webgl2');
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    return Boolean(gl);
  } catch {
    return false;
  }
}

type Change = { due_at?: number; lift_minutes?: number; lift_by?: string; overdue?: boolean; days_late?: number };

function useRoadCalls() {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const a = agent?.id ?? '';
  const keyOf = (call: 'todo' | 'promise') => [a, call === 'todo' ? 'todos' : 'commitments'];
  /** The cached record changes at once; a refusal puts the old lists back. */
  const patch = async (call: 'todo' | 'promise', id: string, body: Record<string, unknown>, change: Change, said: string) => {
    const lists = client.getQueriesData({ queryKey: keyOf(call) });
    client.setQueriesData<Array<{ id: string }>>({ queryKey: keyOf(call) }, (old) => (Array.isArray(old) ? old.map((x) => (x.id === id ? { ...x, ...change } : x)) : old));
    try {
      await agentApi.px(a, `${call === 'todo' ? 'todos' : 'commitments'}/${segment(id)}`, { method: 'PATCH', body });
      toast(said, 'ok');
      return true;
    } catch (e) {
      for (const [key, data] of lists) client.setQueryData(key, data);
      toast(userMessage(e), 'err');
      return false;
    } finally {
      for (const key of ['todos', 'commitments', 'status', 'plate']) void client.invalidateQueries({ queryKey: [a, key] });
    }
  };
  return { patch };
}

function Panel({ item, name, onDone, onClear }: { item: RoadItem | null; name: string; onDone: (item: RoadItem) => void; onClear: () => void }) {
  const { agent, go } = useSession();
  const { patch } = useRoadCalls();
  const plate = usePlate(agent?.id ?? null);
  if (!item) return null;
  const own = item.setLift !== null;
  const question = item.decision === 'todo' ? 'Add to your list?' : item.decision === 'confirm'
    ? ((item.source as PromiseRecord)?.owner === 'principal' ? 'Did you promise this?' : 'Were you promised this?')
    : item.decision === 'change' ? `${name} suggests a change` : item.decision === 'goal' ? `A goal ${name} proposed` : null;
  const open = item.action?.type === 'open' ? item.action : null;
  // Without its own list the fallback buttons already open the item; a list without an open action gets "Open" beside it.
  const entry = item.plate && plate.isSuccess ? plateEntry(plate.data?.items, item.plate) : null;
  const listOffersNoOpen = entry !== null && !(entry.actions ?? []).some((a) => a.kind === 'open');
  const local: Record<string, () => void> = {};
  if (item.action?.type === 'done') local.done = () => onDone(item);
  if (open) local.open = () => go(...open.to);
  const move = (bucket: number) => {
    const day = moveDate(bucket);
    if (!day || !item.setLift) return;
    const at = new Date(`${day}T12:00:00`);
    void patch(item.setLift.call, item.setLift.id, { due: day }, { due_at: Math.round(at.getTime() / 1000), overdue: false, days_late: 0 }, `Moved to ${dateInWords(at.getTime())}`);
  };
  return (
    <>
      <span className={`road-lane lane-${item.kind}`}><span className="road-dot" aria-hidden />{laneLabel(item.kind)}</span>
      {question && <p className="muted small">{question}</p>}
      <h2>{item.title}</h2>
      {item.detail.map((d, i) => <p key={i} className="small road-detail">{d}</p>)}
      <dl className="sheet-facts">
        {item.decision === 'problem' ? <><dt>What</dt><dd>Needs fixing</dd></> : <><dt>When</dt><dd className={item.late ? 'cm-late' : ''}>{item.when}</dd><dt>Who</dt><dd>{item.who}</dd></>}
        <dt>Your time</dt><dd>{itemTimeWords(item)}</dd>
      </dl>
      {item.plate && (
        <ItemActions itemKey={item.plate} title={item.title} local={local} screen="road" onDone={onClear}
          fallback={<>
            {item.action?.type === 'done' && <Button kind="primary" onClick={() => onDone(item)}>Done</Button>}
            {open && <Button kind="primary" onClick={() => go(...open.to)}>{open.label}</Button>}
            {item.decision && <Button onClick={() => go('today', 'now')}>Decide on Today</Button>}
          </>} />
      )}
      {open && (!item.plate || listOffersNoOpen) && <Button onClick={() => go(...open.to)}>Open</Button>}
      {own && item.setLift && (
        <details className="sheet-adjust" open>
          <summary>Adjust</summary>
          <p className="small muted">Your time</p>
          <div className="road-chips">
            {TIME_CHIPS.map((c) => (
              <button key={c.minutes} type="button" className="chip" aria-label={c.aria} aria-pressed={item.estimated === 'you' && item.lift === c.minutes}
                onClick={() => void patch(item.setLift!.call, item.setLift!.id, { lift_minutes: c.minutes }, { lift_minutes: c.minutes, lift_by: 'you' }, 'Saved')}>
                {c.label}
              </button>
            ))}
          </div>
          <p className="small muted">Move to</p>
          <div className="road-chips">
            {[1, 2, 3, 4].map((b) => <button key={b} type="button" className="chip" aria-label={`Move to ${ROWS[b]}`} onClick={() => move(b)}>{ROWS[b]}</button>)}
          </div>
        </details>
      )}
    </>
  );
}

export function RoadAhead({ name }: { name: string }) {
  const { agent } = useSession();
  const a = agent?.id ?? null;
  const client = useQueryClient();
  const toast = useToast();
  const calls = useRoadCalls();
  const approvals = usePending(a);
  const todos = useTodos(a);
  const commitments = useCommitments(a);
  const goals = useGoals(a);
  const status = useStatus(a);
  const work = useWork(a);
  const tasks = useTaskList(a);
  const followups = useQuery({ queryKey: [a, 'followups'], queryFn: () => agentApi.px<{ waiting_on_their_reply?: Followup[] }>(a!, 'followups'), enabled: a !== null, retry: false });
  const watches = useWatches<Watch>(a);
  const [chosen, setChosen] = useState<string | null>(null);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [webgl] = useState(hasWebGL2);
  const [boardFailed, setBoardFailed] = useState(false);
  const panel = useRef<HTMLElement>(null);

  const items = useMemo(() => roadItems({
    name, approvals: approvals.data ?? [], todos: (todos.data ?? []) as TodoRecord[], commitments: (commitments.data ?? []) as PromiseRecord[],
    goals: (goals.data ?? []) as GoalRecord[], attention: status.data?.attention ?? [], followups: followups.data?.waiting_on_their_reply ?? [],
    watches: watches.data ?? [], tasks: tasks.data ?? [], work: work.data ?? [], actionLabel,
  }).filter((i) => !hidden.has(i.id)), [name, approvals.data, todos.data, commitments.data, goals.data, status.data, followups.data, watches.data, tasks.data, work.data, hidden]);
  const cells = cellsOf(items);
  const totals = rowTotals(items);
  const item = items.find((i) => i.id === chosen) ?? null;

  if (approvals.isPending || todos.isPending || commitments.isPending) return <Skeleton rows lines={5} />;
  if (todos.error && !todos.data) return <ErrorState error={todos.error} assistantName={name} onRetry={() => void todos.refetch()} />;
  if (items.length === 0) return <EmptyState icon={MapIcon} title="Nothing on the road. Nothing is waiting, due or running." />;

  const choose = (id: string) => {
    setChosen(id);
    panel.current?.scrollIntoView({ block: 'nearest' });
  };
  const done = async (it: RoadItem) => {
    if (!a || !it.setLift) return;
    setHidden((h) => new Set(h).add(it.id));
    setChosen(null);
    try {
      await agentApi.px(a, `${it.setLift.call === 'todo' ? 'todos' : 'commitments'}/${segment(it.setLift.id)}`, { method: 'PATCH', body: { status: 'done' } });
      toast('Done', 'ok');
    } catch (e) {
      setHidden((h) => {
        const next = new Set(h);
        next.delete(it.id);
        return next;
      });
      toast(userMessage(e), 'err');
    } finally {
      for (const key of ['todos', 'commitments', 'status', 'plate']) void client.invalidateQueries({ queryKey: [a, key] });
    }
  };
  const moveTo = (id: string, bucket: number) => {
    const it = items.find((i) => i.id === id);
    const day = moveDate(bucket);
    if (!it || !it.movable || !it.setLift || !day || it.bucket === bucket) return;
    const at = new Date(`${day}T12:00:00`);
    void calls.patch(it.setLift.call, it.setLift.id, { due: day }, { due_at: Math.round(at.getTime() / 1000), overdue: false, days_late: 0 }, `Moved to ${dateInWords(at.getTime())}`);
  };
  const yours = items.filter((i) => i.kind === 'you').length;
  const waiting = items.filter((i) => i.kind === 'others').length;
  return (
    <div className="road">
      <p className="road-head"><strong>{headerLine(totals)}</strong> <span className="muted small">Times are estimates. Faded ones are defaults: open one to set it.</span></p>
      <div className="road-top">
        {webgl && !boardFailed && (
          <Suspense fallback={<div className="road-stage"><Skeleton lines={3} /></div>}>
            <RoadBoard cells={cells} totals={totals} chosen={chosen} onSelect={choose} onMove={moveTo} onFail={() => setBoardFailed(true)} />
          </Suspense>
        )}
        <aside ref={panel} className="road-panel" aria-label="Chosen item">
          {item ? <Panel item={item} name={name} onDone={(it) => void done(it)} onClear={() => setChosen(null)} /> : (
            <>
              <h2>Pick something</h2>
              <p className="muted small">Choose a ball in the picture, or a line in the list below, to see what it is and deal with it here. Drag a to-do or a promise of yours to another row to move it to that day.</p>
              <p className="small"><strong>Your time, overdue and today</strong><br />{totals[0] + totals[1] ? totalWords(totals[0] + totals[1]).replace(/^a/, 'A') : 'None'}</p>
              <p className="muted small">{yours === 1 ? '1 thing of yours' : `${yours} things of yours`} · {waiting} waiting on others</p>
            </>
          )}
        </aside>
      </div>
      <section className="road-list" aria-label="Road ahead, as a list">
        {ROWS.map((row, b) => {
          const rowCells = cells.filter((c) => c.bucket === b);
          if (rowCells.length === 0) return null;
          return (
            <div key={row} className="road-row">
              <h3>{row} <span className="muted small">{totals[b] ? `${totalWords(totals[b])} of yours` : 'none of your time'}</span></h3>
              {rowCells.map((c) => {
                const key = `${c.bucket}:${c.kind}`;
                const all = items.filter((i) => i.bucket === c.bucket && i.kind === c.kind)
                  .sort((x, y) => Number(Boolean(y.approval)) - Number(Boolean(x.approval)) || y.lift - x.lift);
                const shown = expanded.has(key) ? all : c.items;
                return (
                  <ul key={key} className="road-cell">
                    {shown.map((i) => (
                      <li key={i.id}>
                        <button type="button" className={`road-line ${i.id === chosen ? 'on' : ''}`} onClick={() => choose(i.id)}>
                          <span className={`road-dot lane-${i.kind} ${i.estimated === 'default' ? 'faded' : ''}`} aria-hidden />
                          <span className="road-line-text">
                            <span className="road-line-title">{i.title}</span>
                            <span className="muted small">{laneLabel(i.kind)} · {i.decision === 'problem' ? 'Needs fixing' : i.who} · {itemTimeWords(i)}</span>
                          </span>
                          <span className={`small ${i.late ? 'cm-late' : 'muted'}`}>{i.when}</span>
                        </button>
                      </li>
                    ))}
                    {c.more > 0 && (
                      <li>
                        <button type="button" className="link-button small" onClick={() => setExpanded((s) => {
                          const next = new Set(s);
                          if (next.has(key)) next.delete(key);
                          else next.add(key);
                          return next;
                        })}>
                          {expanded.has(key) ? 'Show fewer' : `+${c.more} more in ${laneLabel(c.kind)}`}
                        </button>
                      </li>
                    )}
                  </ul>
                );
              })}
            </div>
          );
        })}
      </section>
    </div>
  );
}
