import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  AlertTriangle, Bell, Calendar, CheckCircle2, Circle, FileText, Flag, Info, Lightbulb, ListTodo, Mail, MessageSquare, Newspaper,
  PlayCircle, Plug, Settings2, ShieldCheck, Smartphone, Sparkles, type LucideIcon,
} from 'lucide-react';
import { createContext, useContext, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import {
  useApprovalHistory, useCommitments, useGoals, useIdeas, usePending, useStatus, useTodos, useWork, useProxy, type Approval, type Commitment,
} from '../../bridge/hooks';
import { userMessage } from '../../bridge/errors';
import { segment } from '../../bridge/pathEncoding';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill, Segmented } from '../../controls/choices';
import { useDraft } from '../../controls/drafts';
import { ConfirmDialog } from '../../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { Spinner } from '../../controls/Spinner';
import { useToast } from '../../controls/toasts';
import { relativeTime, shortDay } from '../../format/time';
import { useSession } from '../../session/session';
import { waitingCount } from '../../shared/waiting';
import {
  capitalise, changeInWords, counterpart, countLine, cutDetail, dueToday, importantMail, isWebAddress, lastStepWords, latestBrief, phonePaired,
  PROBLEM_ACTIONS, runName, runningNow, suggestionSource, type FeedItem,
} from '../../shared/todayRules';
import { ApprovalCard as SharedApprovalCard } from '../../approvals/ApprovalCard';
import { HandoverBanner } from '../../shared/HandoverBanner';
import { RoadAhead } from './RoadAhead';
import { useStartInterview } from '../../shared/interview';
import './today.css';

const VIEW_KEY = 'vorn.today.view';
const SHOW = [
  { id: 'now', label: 'Today' },
  { id: 'road', label: 'Road ahead' },
  { id: 'history', label: 'History' },
];

function rememberedView(): string {
  try {
    return localStorage.getItem(VIEW_KEY) === 'road' ? 'road' : 'now';
  } catch {
    return 'now';
  }
}

// The item an address named ("approval:" + id, "todo:" + id, …), shown highlighted.
const HighlightContext = createContext<string | null>(null);

/** Scrolls the named item into view once and marks it. */
function useHighlight<T extends HTMLElement>(itemKey: string | undefined) {
  const wanted = useContext(HighlightContext);
  const ref = useRef<T>(null);
  const on = itemKey !== undefined && itemKey === wanted;
  useEffect(() => {
    if (on) ref.current?.scrollIntoView({ block: 'center' });
  }, [on]);
  return { ref, className: on ? 'highlight' : '' };
}

const PROBLEM_ICONS: Record<string, LucideIcon> = {
  account: Plug, routine: Bell, run: PlayCircle, brief: Newspaper, approval: ShieldCheck, review: Calendar, setup: Settings2,
};

/** Runs one decision call: toasts its outcome and refreshes what it changed. */
function useDecision() {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const [busy, setBusy] = useState<string | null>(null);
  const run = async (id: string, call: () => Promise<unknown>, done: string | null, refresh: string[]) => {
    setBusy(id);
    try {
      await call();
      if (done) toast(done, 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(null);
      for (const key of [...refresh, 'status']) void client.invalidateQueries({ queryKey: [agent?.id, key] });
    }
  };
  return { busy, run };
}

function Block({ title, action, children, className = '' }: { title: string; action?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={`today-block ${className}`} aria-label={title}>
      <div className="today-block-head">
        <h2>{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

type LineProps = { itemKey?: string; icon: LucideIcon; label: string; title: string; detail?: ReactNode; tone?: 'warn' | 'info'; children?: ReactNode };

function DecisionLine({ itemKey, icon: Icon, label, title, detail, tone, children }: LineProps) {
  const mark = useHighlight<HTMLLIElement>(itemKey);
  return (
    <li ref={mark.ref} className={`decision ${tone ? `decision-${tone}` : ''} ${mark.className}`}>
      <span className="decision-icon" aria-hidden><Icon size={16} /></span>
      <div className="decision-text">
        <span className="decision-label">{label}</span>
        <span className="decision-title">{title}</span>
        {detail && <span className="decision-detail">{detail}</span>}
      </div>
      {children && <div className="decision-actions">{children}</div>}
    </li>
  );
}

/** The shared approval card, marked when an address named it. */
function ApprovalCard({ approval, compact = false }: { approval: Approval; compact?: boolean }) {
  const mark = useHighlight<HTMLElement>(`approval:${approval.id}`);
  return <SharedApprovalCard ref={mark.ref} className={mark.className} approval={approval} compact={compact} />;
}

type Onboarding = { done?: boolean; dismissed?: boolean; steps?: Array<{ id: string; title: string; how?: string; done?: boolean }> };
type AttentionItem = { kind: string; level: string; id: string; text: string; detail?: string };

function ProblemLine({ item }: { item: AttentionItem }) {
  const { go } = useSession();
  const { starting, start } = useStartInterview();
  const action = PROBLEM_ACTIONS[item.kind];
  const open = () => {
    if (action?.starts) return void start(action.starts);
    if (item.kind === 'account') go('accounts');
    else if (item.kind === 'routine') go('routines');
    else if (item.kind === 'run') go('running', item.id);
    else if (item.kind === 'brief') go('briefs');
    else if (item.kind === 'approval') go('today', 'history');
  };
  const busy = action?.starts !== undefined && starting === action.starts;
  return (
    <DecisionLine icon={PROBLEM_ICONS[item.kind] ?? (item.level === 'info' ? Info : AlertTriangle)} label={item.level === 'info' ? 'For your information' : 'Needs fixing'}
      title={item.text} detail={cutDetail(item.detail)} tone={item.level === 'info' ? 'info' : 'warn'}>
      {action && <Button size="small" busy={busy} onClick={open}>{busy ? 'Starting…' : action.label}</Button>}
    </DecisionLine>
  );
}

const dueText = (v: unknown) => shortDay(v);

function DecideBlock({ name }: { name: string }) {
  const { agent, go } = useSession();
  const a = agent?.id ?? null;
  const pending = usePending(a);
  const todos = useTodos(a);
  const commitments = useCommitments(a);
  const goals = useGoals(a);
  const ideas = useIdeas(a);
  const status = useStatus(a);
  const { busy, run } = useDecision();
  const [dropping, setDropping] = useState<Commitment | null>(null);
  if (!a) return null;
  const px = (path: string, method: 'PATCH' | 'POST', body: unknown) => () => agentApi.px(a, path, { method, body });

  const suggested = (todos.data ?? []).filter((t) => t.status === 'suggested');
  const open = (commitments.data ?? []).filter((c) => c.status === 'open');
  const changes = open.filter((c) => c.suggested && typeof c.suggested === 'object');
  const toConfirm = open.filter((c) => c.source_untrusted && !(c.suggested && typeof c.suggested === 'object'));
  const proposed = (goals.data ?? []).filter((g) => g.status === 'proposed');
  const ideaList = ideas.data ?? [];
  const attention = (status.data?.attention ?? []).filter((x) => x.kind !== 'commitment');
  const nothing = suggested.length + changes.length + toConfirm.length + proposed.length + ideaList.length + attention.length === 0;

  return (
    <Block title="Decide">
      {pending.error ? <ErrorState error={pending.error} assistantName={name} onRetry={() => void pending.refetch()} /> : null}
      {pending.isPending ? <Skeleton rows lines={2} /> : (
        <div className="approval-list">
          {(pending.data ?? []).map((ap) => <ApprovalCard key={ap.id} approval={ap} />)}
        </div>
      )}
      <ul className="decisions">
        {suggested.map((t) => (
          <DecisionLine key={`s${t.id}`} itemKey={`todo:${t.id}`} icon={ListTodo} label="Add to your list?" title={t.title}
            detail={<>
              {suggestionSource(t.source)}{t.due_at ? `, due ${dueText(t.due_at)}` : ''}
              {t.from_outside && <Pill tone="warn">From someone else’s email</Pill>}
            </>}>
            <Button size="small" kind="ghost" disabled={busy !== null} onClick={() => void run(`d${t.id}`, px(`todos/${segment(t.id)}`, 'PATCH', { status: 'dropped' }), 'Dismissed', ['todos'])}>Dismiss</Button>
            <Button size="small" kind="primary" busy={busy === `a${t.id}`} disabled={busy !== null} onClick={() => void run(`a${t.id}`, px(`todos/${segment(t.id)}`, 'PATCH', { status: 'open' }), 'Added to your list', ['todos'])}>Add</Button>
          </DecisionLine>
        ))}
        {changes.map((c) => {
          const s = c.suggested as { id?: string; status?: string; due?: unknown; title?: string };
          const who = counterpart(c);
          return (
            <DecisionLine key={`c${c.id}`} itemKey={`change:${c.id}`} icon={Sparkles} label={`${name} suggests ${changeInWords(s, dueText) || 'a change'}`} title={c.title}
              detail={`${c.owner === 'principal' ? `You owe ${who || 'someone'}` : `${who || 'Someone'} owes you`}${c.due_at ? `, due ${dueText(c.due_at)}` : ''}. From something it read.`}>
              <Button size="small" kind="ghost" disabled={busy !== null} onClick={() => void run(`x${c.id}`, px(`commitments/${segment(c.id)}`, 'PATCH', { accept_suggestion: false }), 'Dismissed', ['commitments'])}>Dismiss</Button>
              <Button size="small" kind="primary" busy={busy === `u${c.id}`} disabled={busy !== null}
                onClick={() => void run(`u${c.id}`, px(`commitments/${segment(c.id)}`, 'PATCH', { accept_suggestion: true, suggestion_id: s.id }), 'Updated', ['commitments'])}>Accept</Button>
            </DecisionLine>
          );
        })}
        {toConfirm.map((c) => {
          const who = counterpart(c);
          const mine = c.owner === 'principal';
          return (
            <DecisionLine key={`p${c.id}`} itemKey={`promise:${c.id}`} icon={Mail} label={mine ? 'Did you promise this?' : 'Were you promised this?'} title={c.title}
              detail={`${mine ? `Promised to ${who || 'someone'}` : `Owed to you by ${who || 'someone'}`}${c.due_at ? `, due ${dueText(c.due_at)}` : ''}. Taken from an email.`}>
              <Button size="small" kind="ghost" disabled={busy !== null} onClick={() => setDropping(c)}>No</Button>
              <Button size="small" kind="primary" busy={busy === `y${c.id}`} disabled={busy !== null}
                onClick={() => void run(`y${c.id}`, px(`commitments/${segment(c.id)}`, 'PATCH', { confirm: true }), `Confirmed. ${name} will follow it up.`, ['commitments'])}>Yes, track it</Button>
            </DecisionLine>
          );
        })}
        {proposed.map((g) => (
          <DecisionLine key={`g${g.id}`} itemKey={`goal:${g.id}`} icon={Flag} label={`A goal ${name} proposed`} title={g.title}
            detail={g.next_step?.title ? `First step: ${g.next_step.title}. It starts when you accept it.` : 'It starts when you accept it.'}>
            <Button size="small" kind="ghost" disabled={busy !== null} onClick={() => void run(`n${g.id}`, px(`goals/${segment(g.id)}`, 'PATCH', { accept: false }), 'Declined', ['goals'])}>Not now</Button>
            <Button size="small" kind="primary" busy={busy === `g${g.id}`} disabled={busy !== null}
              onClick={() => void run(`g${g.id}`, px(`goals/${segment(g.id)}`, 'PATCH', { accept: true }), `Accepted. ${name} will keep it moving.`, ['goals'])}>Accept</Button>
          </DecisionLine>
        ))}
        {ideaList.map((i) => (
          <DecisionLine key={`i${i.id}`} itemKey={`idea:${i.id}`} icon={Lightbulb} label={`An idea from ${name}`} title={i.text ?? i.title ?? ''} detail={i.why}>
            <Button size="small" kind="ghost" onClick={() => go('goals')}>More in Goals</Button>
            <Button size="small" kind="ghost" disabled={busy !== null} onClick={() => void run(`z${i.id}`, px(`ideas/${segment(i.id)}/dismiss`, 'POST', {}), 'Dismissed', ['ideas'])}>Dismiss</Button>
            <Button size="small" kind="primary" busy={busy === `m${i.id}`} disabled={busy !== null}
              onClick={() => void run(`m${i.id}`, px(`ideas/${segment(i.id)}/accept`, 'POST', { as: 'goal' }), 'It’s a goal now', ['ideas', 'goals'])}>Make it a goal</Button>
          </DecisionLine>
        ))}
        {attention.map((item) => <ProblemLine key={`${item.kind}:${item.id}`} item={item} />)}
      </ul>
      {pending.isSuccess && pending.data.length === 0 && nothing && <p className="muted today-none">Nothing waiting.</p>}
      {dropping && (
        <ConfirmDialog title={`Drop “${dropping.title}”?`} text={`${name} stops tracking it and won’t remind anyone about it.`} confirmLabel="Drop it" danger
          onClose={() => setDropping(null)}
          onConfirm={() => run(`o${dropping.id}`, px(`commitments/${segment(dropping.id)}`, 'PATCH', { status: 'dropped' }), 'Dropped', ['commitments'])} />
      )}
    </Block>
  );
}

function PhoneCard({ name }: { name: string }) {
  const { agent, go } = useSession();
  const a = agent?.id ?? null;
  const channels = useQuery({
    queryKey: [a, 'channels'],
    queryFn: () => agentApi.px<{ channels?: Array<{ name?: string; owner?: unknown }> }>(a as string, 'channels'),
    enabled: a !== null,
    retry: false,
  });
  if (!channels.isSuccess || phonePaired(Array.isArray(channels.data?.channels) ? channels.data.channels : [])) return null;
  return (
    <section className="today-card phone-card" aria-label="Connect your phone">
      <Smartphone size={22} aria-hidden />
      <div>
        <h2>Connect your phone</h2>
        <p className="muted">Message {name} on WhatsApp or Telegram, and get your briefs and urgent alerts there. It takes about two minutes.</p>
      </div>
      <Button kind="primary" onClick={() => go('phone')}>Connect your phone</Button>
    </section>
  );
}

function GettingStarted({ name }: { name: string }) {
  const { agent, go, askInChat } = useSession();
  const a = agent?.id ?? null;
  const record = useProxy<Onboarding>(a, { key: ['onboarding'], path: 'onboarding' });
  const { starting, start } = useStartInterview();
  const { busy, run } = useDecision();
  const steps = record.data?.steps ?? [];
  if (!a || steps.length === 0 || record.data?.done || record.data?.dismissed) return null;
  const post = (id: string, path: string, said: string | null = null) =>
    void run(id, () => agentApi.px(a, path, { method: 'POST', body: {} }), said, ['onboarding', 'work']);
  const left = steps.filter((s) => !s.done).length;
  const stepAction = (id: string): ReactNode => {
    switch (id) {
      case 'brief':
        return <Button size="small" busy={busy === id} onClick={() => post(id, 'onboarding/brief/now', `${name} is preparing your brief. It arrives in a minute or two.`)}>Send it now</Button>;
      case 'action':
        return <Button size="small" onClick={() => askInChat(null, 'Draft a reply to my most important unanswered email')}>Try it</Button>;
      case 'interview':
        return <Button size="small" busy={starting === 'setup'} onClick={() => void start('setup')}>Start</Button>;
      case 'account':
        return <Button size="small" onClick={() => go('accounts')}>Connect</Button>;
      case 'phone':
        return <Button size="small" onClick={() => go('phone')}>Set up</Button>;
      case 'boundaries':
        return (
          <>
            <Button size="small" kind="ghost" onClick={() => go('settings')}>Review</Button>
            <Button size="small" busy={busy === id} onClick={() => post(id, 'onboarding/boundaries')}>They’re set</Button>
          </>
        );
      default:
        return null;
    }
  };
  return (
    <Block title={`Getting started with ${name}`} action={<Button size="small" kind="ghost" busy={busy === 'hide'} onClick={() => post('hide', 'onboarding/dismissed')}>Hide</Button>}>
      <p className="muted small">
        {left} of {steps.length} left. Each step ticks itself off when it’s really done. New here?{' '}
        <button type="button" className="link-button" onClick={() => go('tutorials')}>Watch the short tutorials</button>.
      </p>
      <ul className="decisions">
        {steps.map((s) => (
          <li key={s.id} className={`decision ${s.done ? 'decision-done' : ''}`}>
            <span className="decision-icon" aria-hidden>{s.done ? <CheckCircle2 size={16} /> : <Circle size={16} />}</span>
            <div className="decision-text">
              <span className="decision-title">{s.title}</span>
              {s.how && <span className="decision-detail">{s.how}</span>}
            </div>
            <div className="decision-actions">{s.done ? <Pill tone="ok">Done</Pill> : stepAction(s.id)}</div>
          </li>
        ))}
      </ul>
    </Block>
  );
}

function DueRow({ itemKey, children }: { itemKey: string; children: ReactNode }) {
  const mark = useHighlight<HTMLLIElement>(itemKey);
  return <li ref={mark.ref} className={`due-row ${mark.className}`}>{children}</li>;
}

function DueTodayBlock() {
  const { agent, go } = useSession();
  const a = agent?.id ?? null;
  const todos = useTodos(a);
  const commitments = useCommitments(a);
  const { busy, run } = useDecision();
  if (!a) return null;
  const entries = dueToday(todos.data ?? [], commitments.data ?? []);
  return (
    <Block title="Due today" action={<Button size="small" kind="ghost" onClick={() => go('commitments')}>All commitments</Button>}>
      {todos.isPending || commitments.isPending ? <Skeleton rows lines={2} /> : entries.length === 0 ? <p className="muted today-none">Nothing due today.</p> : (
        <ul className="due-list">
          {entries.map((e) => (
            <DueRow key={e.key} itemKey={e.key}>
              <button type="button" className="tick" aria-label={`Mark “${e.title}” done`} disabled={busy !== null}
                onClick={() => void run(e.key, () => agentApi.px(a, `${e.kind === 'todo' ? 'todos' : 'commitments'}/${segment(e.id)}`, { method: 'PATCH', body: { status: 'done' } }), 'Done', [e.kind === 'todo' ? 'todos' : 'commitments'])}>
                {busy === e.key ? <Spinner size={14} /> : <Circle size={18} aria-hidden />}
              </button>
              <span className="due-title">{e.title}</span>
              <span className="muted small">{e.who}</span>
              <Pill tone={e.when === 'Today' ? 'info' : 'warn'}>{e.when}</Pill>
            </DueRow>
          ))}
        </ul>
      )}
    </Block>
  );
}

function RunningBlock() {
  const { agent, go } = useSession();
  const work = useWork(agent?.id ?? null);
  const { active, finished } = runningNow(work.data ?? []);
  if (active.length + finished.length === 0) return null;
  return (
    <Block title="Running now" action={<Button size="small" kind="ghost" onClick={() => go('running')}>All work</Button>}>
      <ul className="today-run-list">
        {active.map((r) => (
          <li key={r.id} className="today-run-row">
            <Spinner size={14} />
            <span className="today-run-name">{runName(r)}</span>
            <span className="muted small">{lastStepWords(r.steps)}</span>
            <Button size="small" kind="ghost" onClick={() => go('running', r.id)}>Follow</Button>
          </li>
        ))}
        {finished.map((r) => (
          <li key={r.id} className="today-run-row">
            <CheckCircle2 size={16} className="ok-mark" aria-hidden />
            <span className="today-run-name">{runName(r)}</span>
            <span className="muted small">Finished {relativeTime(r.finished_at)}</span>
            <Button size="small" kind="ghost" onClick={() => go('running', r.id)}>See result</Button>
          </li>
        ))}
      </ul>
    </Block>
  );
}

function BriefBlock() {
  const { agent, go } = useSession();
  const work = useWork(agent?.id ?? null);
  const brief = latestBrief(work.data ?? []);
  if (!brief) return null;
  return (
    <Block title={brief.title} className="brief-block"
      action={<Button size="small" kind="ghost" onClick={() => go('briefs', brief.run.id)}>Read the brief</Button>}>
      <p className="muted small">{runName(brief.run)} · {relativeTime(brief.at)}</p>
      <div className="brief-lines">{brief.lines.map((l, i) => <p key={i}>{l}</p>)}</div>
    </Block>
  );
}

function MailBlock({ name }: { name: string }) {
  const { agent } = useSession();
  const feed = useProxy<FeedItem[]>(agent?.id ?? null, { key: ['feed', '24'], path: 'feed?hours=24', refetchMs: 300_000, list: true });
  const mail = importantMail(feed.data ?? []);
  if (mail.length === 0 && !feed.error) return null;
  return (
    <Block title="Important mail" action={<span className="muted small">Urgent and important, last 24 hours</span>}>
      {feed.error ? <ErrorState error={feed.error} assistantName={name} onRetry={() => void feed.refetch()} /> : (
        <ul className="mail-list">
          {mail.map((m) => {
            const title = m.title?.trim() || '(no subject)';
            return (
              <li key={m.id} className={`mail-row mail-${m.importance}`}>
                <span className="mail-mark" aria-hidden />
                <div className="mail-text">
                  <span className="mail-title">
                    {isWebAddress(m.url) ? <a href={m.url} target="_blank" rel="noopener noreferrer">{title}</a> : title}
                    {m.importance === 'urgent' && <Pill tone="err">Urgent</Pill>}
                  </span>
                  <span className="muted small">{[m.sender, relativeTime(m.ts)].filter(Boolean).join(' · ')}</span>
                  {m.triage_note && <span className="small">{m.triage_note}</span>}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </Block>
  );
}

function AskBox({ name }: { name: string }) {
  const { agent, askInChat } = useSession();
  const [text, setText] = useDraft(`today-ask:${agent?.id ?? ''}`, '');
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!text.trim()) return;
    askInChat(null, text.trim());
    setText('');
  };
  return (
    <form className="ask-box" onSubmit={submit}>
      <MessageSquare size={16} aria-hidden />
      <input className="field" aria-label={`Ask ${name}`} placeholder="Ask, or hand something off…" value={text} onChange={(e) => setText(e.target.value)} />
      <Button type="submit" kind="primary" disabled={!text.trim()}>Ask</Button>
    </form>
  );
}

function NowView({ name }: { name: string }) {
  const { agent } = useSession();
  const a = agent?.id ?? null;
  const count = waitingCount({
    approvals: usePending(a).data, todos: useTodos(a).data, commitments: useCommitments(a).data, goals: useGoals(a).data, status: useStatus(a).data,
  });
  return (
    <>
      <HandoverBanner full />
      <p className={`count-line ${count ? 'has-count' : ''}`}>{countLine(count)}</p>
      <DecideBlock name={name} />
      <PhoneCard name={name} />
      <GettingStarted name={name} />
      <DueTodayBlock />
      <RunningBlock />
      <BriefBlock />
      <MailBlock name={name} />
      <AskBox name={name} />
    </>
  );
}

function HistoryView({ name }: { name: string }) {
  const { agent } = useSession();
  const history = useApprovalHistory(agent?.id ?? null);
  const decided = (history.data ?? []).filter((ap) => ap.status !== 'pending');
  if (history.error) return <ErrorState error={history.error} assistantName={name} onRetry={() => void history.refetch()} />;
  if (history.isPending) return <Skeleton rows lines={3} />;
  if (decided.length === 0) return <EmptyState icon={FileText} title="No decisions yet" text="Approved and rejected requests appear here." />;
  return <div className="approval-list">{decided.map((ap) => <ApprovalCard key={ap.id} approval={ap} compact />)}</div>;
}

export default function TodayPage() {
  const { agent, route, go } = useSession();
  const [remembered, setRemembered] = useState(rememberedView);
  const view = route.tab === 'history' || route.tab === 'road' ? route.tab : route.tab === 'now' || route.id ? 'now' : remembered;
  const name = agent?.name ?? 'Vorn';
  const choose = (id: string) => {
    if (id !== 'history') {
      try {
        localStorage.setItem(VIEW_KEY, id);
      } catch {
        // The choice then lasts only for this window.
      }
      setRemembered(id);
    }
    go('today', id);
  };
  const date = new Date().toLocaleDateString('en-GB', { weekday: 'long', day: 'numeric', month: 'long' });
  return (
    <>
      <header className="bar drag">
        <h1>Today</h1>
        <span className="muted today-date">{capitalise(date)}</span>
        <Segmented label="Show" options={SHOW} value={view} onChange={choose} />
      </header>
      <div className="pane-body">
        <div className={view === 'road' ? 'today road-view' : 'today'}>
          <HighlightContext.Provider value={route.id}>
            {view === 'now' && <NowView name={name} />}
            {view === 'history' && <HistoryView name={name} />}
          </HighlightContext.Provider>
          {view === 'road' && <RoadAhead name={name} />}
        </div>
      </div>
    </>
  );
}
