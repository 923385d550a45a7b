import { useQueryClient } from '@tanstack/react-query';
import { CheckCircle2, Circle, Flag, Lightbulb, Pencil, Plus, Trash2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useContexts, useProxy, type Idea } from '../../bridge/hooks';
import { userMessage } from '../../bridge/errors';
import { segment } from '../../bridge/pathEncoding';
import { agentApi } from '../../bridge/portal';
import { Button, IconButton } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ConfirmDialog, Modal } from '../../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { relativeTime, shortDay } from '../../format/time';
import { useSession } from '../../session/session';
import { BusinessField, dueFromDate } from '../../shared/HandOffDialog';
import {
  goalMeta, goalPill, isFinished, LINK_LABELS, risksLine, STEP_LABELS, stepIsLate, suggestionWords, type GoalRecord, type Step,
} from './goalRules';
import '../../shared/commitments.css';

type IdeaRecord = Idea & { goal_id?: string | null; created_at?: unknown; untrusted?: boolean; context_id?: string | null };

const dayField = (v: unknown) => {
  const d = typeof v === 'number' ? new Date(v * 1000) : null;
  return d ? `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}` : '';
};

/** One goal call: toasts its outcome, refreshes goals (and what else it names). */
function useGoalCall() {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const a = agent?.id ?? '';
  return async (path: string, method: 'POST' | 'PATCH' | 'DELETE', body: unknown, said: string | null, also: string[] = []) => {
    try {
      await agentApi.px(a, path, { method, body });
      if (said) toast(said, 'ok');
      return true;
    } catch (e) {
      toast(userMessage(e), 'err');
      return false;
    } finally {
      for (const key of ['goals', 'plate', 'status', ...also]) void client.invalidateQueries({ queryKey: [a, key] });
    }
  };
}

function GoalDialog({ goal, onClose }: { goal: GoalRecord | null; onClose: () => void }) {
  const { agent } = useSession();
  const call = useGoalCall();
  const name = agent?.name ?? 'Vorn';
  const [title, setTitle] = useState(goal?.title ?? '');
  const [target, setTarget] = useState(dayField(goal?.target));
  const [contextId, setContextId] = useState('');
  const [measure, setMeasure] = useState(goal?.measure ?? '');
  const [why, setWhy] = useState(goal?.why ?? '');
  const [plan, setPlan] = useState(true);
  const [busy, setBusy] = useState(false);
  if (!agent) return null;
  const save = async () => {
    setBusy(true);
    const fields = { title: title.trim(), target: dueFromDate(target), measure: measure.trim(), why: why.trim() };
    const ok = goal
      ? await call(`goals/${segment(goal.id)}`, 'PATCH', fields, 'Saved')
      : await call('goals', 'POST', { ...fields, context_id: contextId || null, plan }, plan ? `Added. ${name} is drafting the plan.` : 'Added');
    setBusy(false);
    if (ok) onClose();
  };
  const heading = goal ? 'Edit goal' : 'New goal';
  return (
    <Modal title={heading} onClose={onClose}>
      <h2 className="dialog-title">{heading}</h2>
      <form className="hand-off-form" onSubmit={(e) => { e.preventDefault(); if (title.trim()) void save(); }}>
        <label className="field-label" htmlFor="goal-title">{goal ? 'Goal' : 'What do you want to achieve?'}</label>
        <input id="goal-title" className="field" maxLength={200} value={title} onChange={(e) => setTitle(e.target.value)} autoFocus />
        <label className="field-label" htmlFor="goal-target">By when</label>
        <input id="goal-target" className="field" type="date" value={target} onChange={(e) => setTarget(e.target.value)} />
        {!goal && <BusinessField agentId={agent.id} value={contextId} onChange={setContextId} />}
        <label className="field-label" htmlFor="goal-measure">Done means (optional)</label>
        <input id="goal-measure" className="field" maxLength={500} value={measure} onChange={(e) => setMeasure(e.target.value)} />
        <label className="field-label" htmlFor="goal-why">Why it matters (optional)</label>
        <textarea id="goal-why" className="field" rows={3} maxLength={1000} value={why} onChange={(e) => setWhy(e.target.value)} />
        {!goal && (
          <label className="check-line">
            <input type="checkbox" checked={plan} onChange={(e) => setPlan(e.target.checked)} /> Ask {name} to draft the plan
          </label>
        )}
      </form>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} disabled={!title.trim()} onClick={() => void save()}>{goal ? 'Save' : 'Add'}</Button>
      </div>
    </Modal>
  );
}

function StepDialog({ goal, step, onClose }: { goal: GoalRecord; step: Step | null; onClose: () => void }) {
  const call = useGoalCall();
  const [title, setTitle] = useState(step?.title ?? '');
  const [due, setDue] = useState(dayField(step?.due));
  const [busy, setBusy] = useState(false);
  const heading = step ? 'Edit step' : `Add a step to “${goal.title}”`;
  const save = async () => {
    setBusy(true);
    const body = { title: title.trim(), due: dueFromDate(due) };
    const ok = step
      ? await call(`goals/${segment(goal.id)}/steps/${segment(step.id)}`, 'PATCH', body, 'Saved')
      : await call(`goals/${segment(goal.id)}/steps`, 'POST', body, 'Added');
    setBusy(false);
    if (ok) onClose();
  };
  return (
    <Modal title={heading} onClose={onClose}>
      <h2 className="dialog-title">{heading}</h2>
      <form className="hand-off-form" onSubmit={(e) => { e.preventDefault(); if (title.trim()) void save(); }}>
        <label className="field-label" htmlFor="step-title">Step</label>
        <input id="step-title" className="field" maxLength={200} value={title} onChange={(e) => setTitle(e.target.value)} autoFocus />
        <label className="field-label" htmlFor="step-due">By when (optional)</label>
        <input id="step-due" className="field" type="date" value={due} onChange={(e) => setDue(e.target.value)} />
      </form>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} disabled={!title.trim()} onClick={() => void save()}>{step ? 'Save' : 'Add'}</Button>
      </div>
    </Modal>
  );
}

function GoalCard({ g, business, onEdit, onStep, onDrop }: {
  g: GoalRecord; business: string | null; onEdit: () => void; onStep: (s: Step | null) => void; onDrop: () => void;
}) {
  const { agent } = useSession();
  const call = useGoalCall();
  const name = agent?.name ?? 'Vorn';
  const pill = goalPill(g);
  const proposed = g.status === 'proposed';
  const finished = isFinished(g);
  const steps = g.steps ?? [];
  const links = g.links ?? [];
  const done = g.progress?.done ?? 0;
  const total = g.progress?.total ?? 0;
  const path = `goals/${segment(g.id)}`;
  const risks = risksLine(g.risks);
  const s = g.suggested;
  let actions: ReactNode;
  if (proposed) {
    actions = <>
      <Button kind="ghost" onClick={() => void call(path, 'PATCH', { accept: false }, 'Declined')}>Not now</Button>
      <Button kind="primary" onClick={() => void call(path, 'PATCH', { accept: true }, `Accepted. ${name} will keep it moving.`)}>Accept</Button>
    </>;
  } else if (finished) {
    actions = <Button onClick={() => void call(path, 'PATCH', { status: 'active' }, 'Updated')}>Reopen</Button>;
  } else {
    actions = <>
      {steps.length === 0 && <Button kind="primary" onClick={() => void call(`${path}/plan`, 'POST', {}, `${name} is drafting the plan. It shows here when it’s ready.`)}>Ask {name} to plan it</Button>}
      {steps.length === 0 && <Button icon={Plus} onClick={() => onStep(null)}>Add a step</Button>}
      <Button kind="ghost" icon={Pencil} onClick={onEdit}>Edit</Button>
      <Button kind="ghost" onClick={() => void call(path, 'PATCH', { status: g.status === 'paused' ? 'active' : 'paused' }, 'Updated')}>{g.status === 'paused' ? 'Resume' : 'Pause'}</Button>
      <Button kind="ghost" onClick={() => void call(path, 'PATCH', { status: 'done' }, 'Marked done')}>Done</Button>
      <Button kind="ghost" onClick={onDrop}>Drop</Button>
    </>;
  }
  return (
    <article className="goal-card" aria-label={g.title}>
      <div className="goal-head">
        <h3>{g.title}</h3>
        <Pill tone={pill.tone}>{pill.text}</Pill>
      </div>
      <div className="cm-meta">
        <span>{goalMeta(g)}</span>
        {business && <Pill tone="idle">{business}</Pill>}
      </div>
      <div className="goal-bar" role="progressbar" aria-label="Steps done" aria-valuemin={0} aria-valuemax={Math.max(total, 1)} aria-valuenow={done}>
        <span style={{ width: `${total > 0 ? Math.round((done / total) * 100) : 0}%` }} />
      </div>
      {g.measure?.trim() && <p className="small">Done means: {g.measure}</p>}
      {proposed && (
        <p className="small muted">
          {g.proposed_by === 'assistant' || g.origin_untrusted ? `${name} proposed this${g.origin_untrusted ? ', from something it read' : ''}.` : 'Waiting for you.'} It starts when you accept it.
        </p>
      )}
      {g.status === 'active' && g.next_step && (
        <p className="small">Next: {g.next_step.title}{g.next_step.due ? ` (by ${shortDay(g.next_step.due)})` : ''}</p>
      )}
      {risks && <p className="small goal-risk">{risks}.</p>}
      {g.note?.trim() && (
        <p className={`small goal-note ${g.note_untrusted ? 'untrusted' : ''}`}>
          {g.note_untrusted && <span className="muted">From something it read, {relativeTime(g.reviewed_at)}: </span>}{g.note}
        </p>
      )}
      {s && (
        <div className="cm-note info goal-suggestion">
          <span>{name} suggests {suggestionWords(s)}, from something it read.</span>
          {s.note && <span className="small">{s.note}</span>}
          {s.plan && s.plan.length > 0 && <ol className="small">{s.plan.map((p, i) => <li key={i}>{p.title}</li>)}</ol>}
          <span className="row-actions">
            <Button size="small" kind="ghost" onClick={() => void call(path, 'PATCH', { accept_suggestion: false, suggestion_id: s.id }, 'Dismissed')}>Dismiss</Button>
            <Button size="small" kind="primary" onClick={() => void call(path, 'PATCH', { accept_suggestion: true, suggestion_id: s.id }, 'Updated')}>Accept</Button>
          </span>
        </div>
      )}
      {steps.length > 0 && (
        <details className="goal-plan" open={proposed || steps.length <= 6}>
          <summary>The plan</summary>
          <ul>
            {steps.map((st) => {
              const stepDone = st.status === 'done';
              const late = stepIsLate(st);
              const stepLinks = links.filter((l) => l.step_id === st.id);
              return (
                <li key={st.id} className={`goal-step ${stepDone ? 'done' : ''}`}>
                  <IconButton label={stepDone ? `Mark “${st.title}” not done` : `Tick off “${st.title}”`} icon={stepDone ? CheckCircle2 : Circle} disabled={proposed || finished}
                    className={stepDone ? 'ticked' : ''}
                    onClick={() => void call(`${path}/steps/${segment(st.id)}`, 'PATCH', { status: stepDone ? 'todo' : 'done' }, null)} />
                  <span className="goal-step-text">
                    <span>{st.title}</span>
                    <span className="cm-meta">
                      {(st.status === 'doing' || st.status === 'skipped') && <span>{STEP_LABELS[st.status]}</span>}
                      {Boolean(st.due) && <span>by {shortDay(st.due)}</span>}
                      {late && <span className="cm-late">Late</span>}
                      {stepLinks.map((l) => <span key={l.id}>{LINK_LABELS[l.kind] ?? 'Linked'}: {l.title}</span>)}
                    </span>
                  </span>
                  {!proposed && !finished && (
                    <span className="cm-actions">
                      <IconButton label={`Edit step “${st.title}”`} icon={Pencil} onClick={() => onStep(st)} />
                      <IconButton label={`Remove step “${st.title}”`} icon={Trash2} onClick={() => void call(`${path}/steps/${segment(st.id)}`, 'DELETE', undefined, 'Removed')} />
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
          {!proposed && !finished && <Button size="small" kind="ghost" icon={Plus} onClick={() => onStep(null)}>Add a step</Button>}
        </details>
      )}
      {links.length > 0 && (
        <details className="goal-plan">
          <summary>Also moving it ({links.length})</summary>
          <ul>{links.map((l) => <li key={l.id} className="small">{LINK_LABELS[l.kind] ?? 'Linked'}: {l.title}{l.overdue ? ' · Late' : ''}</li>)}</ul>
        </details>
      )}
      {g.why?.trim() && (
        <details className="goal-plan">
          <summary>Why it matters</summary>
          <p className="small">{g.why}</p>
        </details>
      )}
      <div className="goal-actions">{actions}</div>
    </article>
  );
}

function RemindDialog({ idea, onClose }: { idea: IdeaRecord; onClose: () => void }) {
  const call = useGoalCall();
  const [when, setWhen] = useState('');
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    const ok = await call(`ideas/${segment(idea.id)}/accept`, 'POST', { as: 'reminder', when }, 'Reminder set', ['ideas', 'tasks']);
    setBusy(false);
    if (ok) onClose();
  };
  return (
    <Modal title="Remind me about this" onClose={onClose}>
      <h2 className="dialog-title">Remind me about this</h2>
      <p className="dialog-text">{idea.text ?? idea.title}</p>
      <form className="hand-off-form" onSubmit={(e) => { e.preventDefault(); if (when) void save(); }}>
        <label className="field-label" htmlFor="idea-when">When</label>
        <input id="idea-when" className="field" type="datetime-local" value={when} onChange={(e) => setWhen(e.target.value)} autoFocus />
      </form>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} disabled={!when} onClick={() => void save()}>Set reminder</Button>
      </div>
    </Modal>
  );
}

function Ideas({ name, goals, business }: { name: string; goals: GoalRecord[]; business: (id?: string | null) => string | null }) {
  const { agent } = useSession();
  const call = useGoalCall();
  const ideas = useProxy<IdeaRecord[]>(agent?.id ?? null, { key: ['ideas'], path: 'ideas', list: true });
  const [reminding, setReminding] = useState<IdeaRecord | null>(null);
  const list = ideas.data ?? [];
  const act = (i: IdeaRecord, body: unknown, said: string, what: 'accept' | 'dismiss' = 'accept') =>
    void call(`ideas/${segment(i.id)}/${what}`, 'POST', body, said, ['ideas', 'work']);
  return (
    <section className="cm-group" aria-label={`Ideas from ${name}`}>
      <h2>Ideas from {name}</h2>
      <p className="muted small">
        Suggestions drawn from your goals and what you’ve been working on. Take one up, or dismiss it and {name} won’t suggest it again. How many you get depends on Proactivity in Settings.
      </p>
      {ideas.isPending ? <Skeleton lines={2} /> : list.length === 0 ? (
        <p className="muted small idea-none">No ideas waiting. {name} suggests a few as it learns what you’re working on.</p>
      ) : (
        <ul className="cm-list">
          {list.map((i) => {
            const goal = i.goal_id ? goals.find((g) => g.id === i.goal_id) : null;
            return (
              <li key={i.id} className="cm-line idea-line">
                <span className="cm-tick"><Lightbulb size={16} aria-hidden /></span>
                <div className="cm-text">
                  <span className="cm-title">{i.text ?? i.title}</span>
                  <span className="cm-meta">
                    <span>{goal ? `For “${goal.title}”, ` : ''}{relativeTime(i.created_at)}{i.untrusted ? ', from something it read' : ''}</span>
                    {business(i.context_id) && <Pill tone="idle">{business(i.context_id)}</Pill>}
                  </span>
                  {i.why && <span className="cm-notes">{i.why}</span>}
                  <span className="row-actions idea-actions">
                    <Button size="small" kind="ghost" onClick={() => act(i, {}, `Dismissed. ${name} won’t suggest it again.`, 'dismiss')}>Dismiss</Button>
                    <Button size="small" kind="ghost" onClick={() => setReminding(i)}>Remind me</Button>
                    <Button size="small" kind="ghost" onClick={() => act(i, { as: 'work' }, `${name} is on it`)}>Hand it off</Button>
                    <Button size="small" kind="primary" onClick={() => act(i, { as: 'goal' }, `Proposed as a goal. ${name} is drafting its plan.`)}>Make it a goal</Button>
                  </span>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {reminding && <RemindDialog idea={reminding} onClose={() => setReminding(null)} />}
    </section>
  );
}

export default function GoalsScreen() {
  const { agent } = useSession();
  const a = agent?.id ?? null;
  const name = agent?.name ?? 'Vorn';
  const call = useGoalCall();
  const goals = useProxy<GoalRecord[]>(a, { key: ['goals', 'any'], path: 'goals?status=any', refetchMs: 20_000, list: true });
  const contexts = useContexts(a).data ?? [];
  const business = (id?: string | null) => (id ? contexts.find((c) => c.id === id)?.name ?? null : null);
  const [editing, setEditing] = useState<GoalRecord | 'new' | null>(null);
  const [stepping, setStepping] = useState<{ goal: GoalRecord; step: Step | null } | null>(null);
  const [dropping, setDropping] = useState<GoalRecord | null>(null);
  const notYet = (goals.error as { notYet?: boolean } | null)?.notYet;
  const list = goals.data ?? [];
  const proposed = list.filter((g) => g.status === 'proposed');
  const yours = list.filter((g) => g.status === 'active' || g.status === 'paused');
  const finished = list.filter(isFinished);
  const card = (g: GoalRecord) => (
    <GoalCard key={g.id} g={g} business={business(g.context_id)} onEdit={() => setEditing(g)} onStep={(step) => setStepping({ goal: g, step })} onDrop={() => setDropping(g)} />
  );
  return (
    <div className="pane-body">
      <div className="goals">
        <div className="goals-head">
          <p className="muted">What you’re working towards. {name} keeps each plan moving, checks in every Monday and tells you what’s slipping.</p>
          {notYet ? <span className="muted small">Goals aren’t here yet</span> : <Button kind="primary" icon={Plus} onClick={() => setEditing('new')}>New goal</Button>}
        </div>
        {goals.error && <ErrorState error={goals.error} assistantName={name} onRetry={() => void goals.refetch()} />}
        {goals.isPending && <Skeleton rows lines={3} />}
        {proposed.length > 0 && (
          <section className="cm-group" aria-label="Waiting for you">
            <h2>Waiting for you</h2>
            <p className="muted small">{name} proposed {proposed.length === 1 ? 'this goal' : 'these goals'}. Nothing happens until you accept.</p>
            <div className="goal-list">{proposed.map(card)}</div>
          </section>
        )}
        {goals.isSuccess && (
          <section className="cm-group" aria-label="Your goals">
            <h2>Your goals</h2>
            {yours.length > 0 ? <div className="goal-list">{yours.map(card)}</div> : (
              <EmptyState icon={Flag} title="No goals yet"
                text={`Tell ${name} what you want to achieve and by when, in chat or here. It drafts a plan, and links the promises, reminders and work that get you there.`} />
            )}
          </section>
        )}
        <Ideas name={name} goals={list} business={business} />
        {finished.length > 0 && (
          <details className="goal-finished">
            <summary>Finished and dropped ({finished.length})</summary>
            <div className="goal-list">{finished.map(card)}</div>
          </details>
        )}
      </div>
      {editing && <GoalDialog goal={editing === 'new' ? null : editing} onClose={() => setEditing(null)} />}
      {stepping && <StepDialog goal={stepping.goal} step={stepping.step} onClose={() => setStepping(null)} />}
      {dropping && (
        <ConfirmDialog title={`Drop “${dropping.title}”?`} danger confirmLabel="Drop it" onClose={() => setDropping(null)}
          text={`${name} stops working on it and it moves to Finished and dropped, where you can reopen it.`}
          onConfirm={() => call(`goals/${segment(dropping.id)}`, 'PATCH', { status: 'dropped' }, 'Dropped')} />
      )}
    </div>
  );
}
