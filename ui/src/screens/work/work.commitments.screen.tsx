import { useQuery, useQueryClient } from '@tanstack/react-query';
import { CheckCircle2, Circle, ListTodo, MessageSquareReply, Paperclip, Pencil, Plus, RotateCcw, Timer, Trash2 } from 'lucide-react';
import { useLayoutEffect, useState, type FormEvent, type ReactNode } from 'react';
import { useCommitments, useContexts, useTodos, useWatches } from '../../bridge/hooks';
import { userMessage } from '../../bridge/errors';
import { agentApi } from '../../bridge/portal';
import { segment } from '../../bridge/pathEncoding';
import { Button, IconButton } from '../../controls/Button';
import { Pill, Segmented, Switch } from '../../controls/choices';
import { useDraft } from '../../controls/drafts';
import { ConfirmDialog, Modal } from '../../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { fullTime, toDate } from '../../format/time';
import { useSession } from '../../session/session';
import { changeInWords, suggestionSource } from '../../shared/todayRules';
import {
  dateInWords, dueLine, FILTERS, GROUP_TITLES, groupOf, passes, plateEntry, promiseWho, sheetWhen, waitingOnThem, waitingOnYou, watchIsOpen,
  watchWording, type Filter, type Followup, type Group, type Promise_, type TodoItem, type Watch,
} from '../../shared/commitmentRules';
import { AddPromiseDialog, BusinessField, dueFromDate } from '../../shared/HandOffDialog';
import { ItemActions, usePlate } from '../../shared/ItemActions';
import '../../files/files.css';
import '../../shared/commitments.css';

const enc = segment;
const dayField = (v: unknown) => {
  const d = toDate(v);
  if (!d) return '';
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

type Sheet = { kind: 'todo'; item: TodoItem } | { kind: 'promise'; item: Promise_ };
type Dropping = { kind: 'todo' | 'promise'; id: string; title: string } | { kind: 'watch'; id: string; title: string };

/** Calls that change one item: each toasts, refreshes what it touched, and reports failures. */
function useItemCalls() {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const a = agent?.id ?? '';
  const refresh = (...keys: string[]) => {
    for (const key of [...keys, 'plate', 'status']) void client.invalidateQueries({ queryKey: [a, key] });
  };
  const call = async (path: string, method: 'PATCH' | 'POST' | 'DELETE', body: unknown, said: string, keys: string[]) => {
    try {
      await agentApi.px(a, path, { method, body });
      toast(said, 'ok');
      return true;
    } catch (e) {
      toast(userMessage(e), 'err');
      return false;
    } finally {
      refresh(...keys);
    }
  };
  /** Ticks change the cached list at once and put it back when the service refuses. */
  const tickTodo = async (t: TodoItem, status: 'done' | 'open') => {
    const lists = client.getQueriesData<TodoItem[]>({ queryKey: [a, 'todos'] });
    client.setQueriesData<TodoItem[]>({ queryKey: [a, 'todos'] }, (old) => old?.map((x) => (x.id === t.id ? { ...x, status } : x)));
    try {
      await agentApi.px(a, `todos/${enc(t.id)}`, { method: 'PATCH', body: { status } });
      toast(status === 'done' ? 'Done' : 'Back on your list', 'ok');
    } catch (e) {
      for (const [key, data] of lists) client.setQueryData(key, data);
      toast(userMessage(e), 'err');
    } finally {
      refresh('todos');
    }
  };
  return {
    tickTodo,
    todo: (id: string, body: unknown, said: string) => call(`todos/${enc(id)}`, 'PATCH', body, said, ['todos']),
    promise: (id: string, body: unknown, said: string) => call(`commitments/${enc(id)}`, 'PATCH', body, said, ['commitments']),
    setAside: (f: Followup) => call('followups/aside', 'POST', { account_id: f.account_id, thread_id: f.thread_id }, 'Set aside. It comes back if they write again.', ['followups']),
    stopWatch: (id: string) => call(`watches/${enc(id)}`, 'DELETE', undefined, 'Stopped waiting on that reply', ['watches']),
  };
}

function useBusinessName(agentId: string | null) {
  const contexts = useContexts(agentId).data ?? [];
  return (id: string | null | undefined) => (id ? contexts.find((c) => c.id === id)?.name ?? null : null);
}

function Line({ tick, title, onOpen, who, due, late, tag, children, actions }: {
  tick: ReactNode; title: string; onOpen?: () => void; who?: string; due?: string; late?: boolean; tag?: string | null; children?: ReactNode; actions?: ReactNode;
}) {
  return (
    <li className="cm-line">
      <span className="cm-tick">{tick}</span>
      <div className="cm-text">
        {onOpen ? <button type="button" className="cm-title link-like" onClick={onOpen}>{title}</button> : <span className="cm-title">{title}</span>}
        <span className="cm-meta">
          {who && <span>{who}</span>}
          {due && <span className={late ? 'cm-late' : ''}>{due}</span>}
          {tag && <Pill tone="idle">{tag}</Pill>}
        </span>
        {children}
      </div>
      {actions && <div className="cm-actions">{actions}</div>}
    </li>
  );
}

/**
 * A ticked line leaves its list; focus would fall to the top of the window with it. It goes to the
 * tick that took the line's place instead, or the one before it at the end of the list.
 */
function useFocusStaysAmongTicks(label: string) {
  useLayoutEffect(() => () => {
    const button = document.activeElement;
    if (!(button instanceof HTMLElement) || !button.closest('.cm-tick') || button.getAttribute('aria-label') !== label) return;
    const at = [...document.querySelectorAll<HTMLElement>('.cm-tick button')].indexOf(button);
    requestAnimationFrame(() => {
      if (button.isConnected || (document.activeElement && document.activeElement !== document.body)) return;
      const ticks = document.querySelectorAll<HTMLElement>('.cm-tick button');
      (ticks[at] ?? ticks[ticks.length - 1])?.focus();
    });
  }, [label]);
}

function TickButton({ done, label, onClick }: { done: boolean; label: string; onClick: () => void }) {
  useFocusStaysAmongTicks(label);
  return <IconButton label={label} icon={done ? CheckCircle2 : Circle} className={done ? 'ticked' : ''} onClick={onClick} />;
}

function TodoLine({ t, onOpen, onEdit, onDrop }: { t: TodoItem; onOpen: () => void; onEdit: () => void; onDrop: () => void }) {
  const { agent } = useSession();
  const calls = useItemCalls();
  const business = useBusinessName(agent?.id ?? null);
  const done = t.status === 'done';
  const late = groupOf(t) === 'late' && !done;
  return (
    <Line tick={<TickButton done={done} label={done ? 'Back on your list' : `Tick off “${t.title}”`} onClick={() => void calls.tickTodo(t, done ? 'open' : 'done')} />}
      title={t.title} onOpen={done ? undefined : onOpen} who="Mine" due={done ? undefined : dueLine(t, false)} late={late} tag={business(t.context_id)}
      actions={!done && <>
        <IconButton label={`Edit “${t.title}”`} icon={Pencil} onClick={onEdit} />
        <IconButton label={`Drop “${t.title}”`} icon={Trash2} onClick={onDrop} />
      </>}>
      {t.notes?.trim() && <span className="cm-notes">{t.notes}</span>}
      {t.from_outside && <span><Pill tone="warn">From someone else’s email</Pill></span>}
    </Line>
  );
}

function PromiseLine({ c, onOpen, onDrop }: { c: Promise_; onOpen: () => void; onDrop: () => void }) {
  const { agent } = useSession();
  const calls = useItemCalls();
  const business = useBusinessName(agent?.id ?? null);
  const name = agent?.name ?? 'Vorn';
  const done = c.status === 'done';
  const suggestion = c.suggested && typeof c.suggested === 'object' ? (c.suggested as { id?: string; status?: string; due?: unknown; title?: string }) : null;
  return (
    <Line tick={<TickButton done={done} label={done ? `Reopen “${c.title}”` : `Mark “${c.title}” done`}
      onClick={() => void calls.promise(c.id, { status: done ? 'open' : 'done' }, done ? 'Reopened' : 'Marked done')} />}
      title={c.title} onOpen={done ? undefined : onOpen} who={promiseWho(c)} due={done ? undefined : dueLine(c, Boolean(c.source_untrusted))}
      late={!done && groupOf(c) === 'late'} tag={business(c.context_id)}
      actions={!done && <Button size="small" kind="ghost" onClick={onDrop}>Drop</Button>}>
      {Array.isArray(c.files) && c.files.length > 0 && (
        <span className="cm-files">{c.files.map((f, i) => <span key={i} className="file-chip"><Paperclip size={12} aria-hidden />{fileName(f)}</span>)}</span>
      )}
      {!done && c.source_untrusted && (
        <span className="cm-note warn">
          Taken from an email: confirm it’s real and {name} will follow it up.
          <Button size="small" kind="primary" onClick={() => void calls.promise(c.id, { confirm: true }, `Confirmed. ${name} will follow it up.`)}>Confirm</Button>
        </span>
      )}
      {!done && suggestion && (
        <span className="cm-note info">
          {name} suggests {changeInWords(suggestion, (v) => dateInWords(v)) || 'a change'}, from something it read.
          <Button size="small" kind="ghost" onClick={() => void calls.promise(c.id, { accept_suggestion: false }, 'Dismissed')}>Dismiss</Button>
          <Button size="small" kind="primary" onClick={() => void calls.promise(c.id, { accept_suggestion: true, suggestion_id: suggestion.id }, 'Updated')}>Accept</Button>
        </span>
      )}
    </Line>
  );
}

const fileName = (f: unknown) => {
  const x = f as { name?: string; label?: string; path?: string } | string;
  return typeof x === 'string' ? x.split('/').pop() : x?.name ?? x?.label ?? x?.path?.split('/').pop() ?? 'file';
};

function ItemSheet({ sheet, onClose, onEdit, onDrop }: { sheet: Sheet; onClose: () => void; onEdit: () => void; onDrop: () => void }) {
  const { agent } = useSession();
  const calls = useItemCalls();
  const plate = usePlate(agent?.id ?? null);
  const business = useBusinessName(agent?.id ?? null);
  const name = agent?.name ?? 'Vorn';
  const { item } = sheet;
  const key = `${sheet.kind}:${item.id}`;
  const entry = plateEntry(plate.data?.items, key);
  const offersDrop = (entry?.actions ?? []).some((x) => x.id === 'drop' || x.id === 'dismiss' || x.action === 'drop' || x.action === 'dismiss');
  const todo = sheet.kind === 'todo' ? sheet.item : null;
  const promise = sheet.kind === 'promise' ? sheet.item : null;
  const unconfirmed = Boolean(promise?.source_untrusted) || todo?.status === 'suggested';
  const after = (ok: boolean) => ok && onClose();
  const local: Record<string, () => void> = todo ? {
    done: () => void calls.todo(todo.id, { status: 'done' }, 'Done').then(after),
    accept: () => void calls.todo(todo.id, { status: 'open' }, 'Added to your list').then(after),
    dismiss: () => void calls.todo(todo.id, { status: 'dropped' }, 'Dismissed').then(after),
    drop: onDrop,
  } : {
    done: () => void calls.promise(promise!.id, { status: 'done' }, 'Marked done').then(after),
    accept: () => void calls.promise(promise!.id, { confirm: true }, `Confirmed. ${name} will follow it up.`).then(after),
    drop: onDrop,
  };
  const fallback = todo
    ? (todo.status === 'suggested'
      ? <Button kind="primary" onClick={local.accept}>Add to my list</Button>
      : <Button kind="primary" onClick={local.done}>Done</Button>)
    : (promise!.source_untrusted ? <Button kind="primary" onClick={local.accept}>Yes, track it</Button> : <Button kind="primary" onClick={local.done}>Done</Button>);
  return (
    <Modal title={item.title} onClose={onClose}>
      <h2 className="dialog-title">{item.title}</h2>
      <dl className="sheet-facts">
        <dt>When</dt><dd>{sheetWhen(item, entry?.says, unconfirmed)}</dd>
        <dt>Who</dt><dd>{promise ? promiseWho(promise) : 'Mine'}</dd>
        {business(item.context_id) && <><dt>Business</dt><dd>{business(item.context_id)}</dd></>}
      </dl>
      {(todo?.notes || promise?.note) && <p className="dialog-text">{todo?.notes || promise?.note}</p>}
      {todo?.from_outside && <p><Pill tone="warn">From someone else’s email</Pill></p>}
      {promise?.source_untrusted && <p className="cm-note warn">Taken from an email: confirm it’s real and {name} will follow it up.</p>}
      <ItemActions itemKey={key} title={item.title} local={local} fallback={fallback} screen="commitments" onDone={onClose} />
      {((todo && todo.status === 'open') || !offersDrop) && (
        <details className="sheet-adjust">
          <summary>Adjust</summary>
          <div className="row-actions">
            {todo?.status === 'open' && <Button size="small" icon={Pencil} onClick={onEdit}>Edit</Button>}
            {!offersDrop && <Button size="small" kind="danger" icon={Trash2} onClick={onDrop}>Drop</Button>}
          </div>
        </details>
      )}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Close</Button>
      </div>
    </Modal>
  );
}

function EditTodo({ todo, onClose }: { todo: TodoItem; onClose: () => void }) {
  const calls = useItemCalls();
  const [title, setTitle] = useState(todo.title);
  const [due, setDue] = useState(dayField(todo.due_at));
  const [notes, setNotes] = useState(todo.notes ?? '');
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    const ok = await calls.todo(todo.id, { title: title.trim(), due: dueFromDate(due), notes: notes.trim() }, 'Saved');
    setBusy(false);
    if (ok) onClose();
  };
  return (
    <Modal title="Edit to-do" onClose={onClose}>
      <h2 className="dialog-title">Edit to-do</h2>
      <form className="hand-off-form" onSubmit={(e) => { e.preventDefault(); if (title.trim()) void save(); }}>
        <label className="field-label" htmlFor="todo-what">What</label>
        <input id="todo-what" className="field" maxLength={300} value={title} onChange={(e) => setTitle(e.target.value)} autoFocus />
        <label className="field-label" htmlFor="todo-due">Due</label>
        <input id="todo-due" className="field" type="date" value={due} onChange={(e) => setDue(e.target.value)} />
        <label className="field-label" htmlFor="todo-notes">Notes (optional)</label>
        <textarea id="todo-notes" className="field" rows={4} maxLength={2000} value={notes} onChange={(e) => setNotes(e.target.value)} />
      </form>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} disabled={!title.trim()} onClick={() => void save()}>Save</Button>
      </div>
    </Modal>
  );
}

function AddRow({ agentId }: { agentId: string }) {
  const client = useQueryClient();
  const toast = useToast();
  const [title, setTitle] = useDraft(`todo-add:${agentId}`, '');
  const [due, setDue] = useDraft(`todo-add-due:${agentId}`, '');
  const [contextId, setContextId] = useState('');
  const [busy, setBusy] = useState(false);
  const [promising, setPromising] = useState(false);
  const add = async (e: FormEvent) => {
    e.preventDefault();
    if (!title.trim()) return;
    setBusy(true);
    try {
      await agentApi.px(agentId, 'todos', { method: 'POST', body: { title: title.trim(), due: dueFromDate(due), context_id: contextId || null } });
      setTitle('');
      setDue('');
      toast('Added to your list', 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
      void client.invalidateQueries({ queryKey: [agentId, 'todos'] });
      void client.invalidateQueries({ queryKey: [agentId, 'plate'] });
    }
  };
  return (
    <form className="cm-add" onSubmit={(e) => void add(e)}>
      <div className="cm-add-what">
        <label className="field-label" htmlFor="cm-add-title">Add a to-do</label>
        <input id="cm-add-title" className="field" maxLength={300} placeholder="Add a to-do, for example: Renew my passport" value={title} onChange={(e) => setTitle(e.target.value)} />
      </div>
      <div>
        <label className="field-label" htmlFor="cm-add-due">Due</label>
        <input id="cm-add-due" className="field" type="date" value={due} onChange={(e) => setDue(e.target.value)} />
      </div>
      <div className="cm-add-business"><BusinessField agentId={agentId} value={contextId} onChange={setContextId} /></div>
      <div className="cm-add-buttons">
        <Button type="submit" kind="primary" icon={Plus} busy={busy} disabled={!title.trim()}>Add</Button>
        <Button kind="ghost" onClick={() => setPromising(true)}>Add a promise</Button>
      </div>
      {promising && <AddPromiseDialog onClose={() => setPromising(false)} />}
    </form>
  );
}

type Entry = { key: string; group: Group; dueMs: number; node: ReactNode };

export default function CommitmentsScreen() {
  const { agent, route } = useSession();
  const a = agent?.id ?? null;
  const name = agent?.name ?? 'Vorn';
  const calls = useItemCalls();
  const business = useBusinessName(a);
  const addressFilter = FILTERS.find((f) => f.id === route.id)?.id;
  const [chosen, setChosen] = useState<Filter | null>(null);
  const filter: Filter = chosen ?? addressFilter ?? 'all';
  const [showDone, setShowDone] = useState(false);
  const [sheet, setSheet] = useState<Sheet | null>(null);
  const [editing, setEditing] = useState<TodoItem | null>(null);
  const [dropping, setDropping] = useState<Dropping | null>(null);

  const todos = useTodos(a);
  const promises = useCommitments(a);
  const doneTodos = useQuery({ queryKey: [a, 'todos', 'done'], queryFn: () => agentApi.px<TodoItem[]>(a!, 'todos?status=done'), enabled: a !== null && showDone });
  const donePromises = useQuery({ queryKey: [a, 'commitments', 'done'], queryFn: () => agentApi.px<Promise_[]>(a!, 'commitments?status=done'), enabled: a !== null && showDone, retry: false });
  const followups = useQuery({ queryKey: [a, 'followups'], queryFn: () => agentApi.px<{ waiting_on_you?: Followup[]; waiting_on_their_reply?: Followup[] }>(a!, 'followups'), enabled: a !== null, retry: false });
  const watches = useWatches<Watch>(a);
  if (!a) return null;

  const list = <T,>(v: unknown) => (Array.isArray(v) ? (v as T[]) : []);
  const todoList = list<TodoItem>(todos.data);
  const promiseList = list<Promise_>(promises.data);
  const entries: Entry[] = [];
  const dueMs = (v: unknown) => toDate(v)?.getTime() ?? Number.MAX_SAFE_INTEGER;
  const askDrop = (kind: 'todo' | 'promise', id: string, title: string) => setDropping({ kind, id, title });

  if (passes(filter, 'todo')) {
    for (const t of todoList.filter((x) => x.status === 'open')) {
      entries.push({ key: `todo:${t.id}`, group: groupOf(t), dueMs: dueMs(t.due_at), node: (
        <TodoLine key={`todo:${t.id}`} t={t} onOpen={() => setSheet({ kind: 'todo', item: t })} onEdit={() => setEditing(t)} onDrop={() => askDrop('todo', t.id, t.title)} />
      ) });
    }
  }
  for (const c of promiseList.filter((x) => x.status === 'open' && passes(filter, 'promise', x.owner))) {
    entries.push({ key: `promise:${c.id}`, group: groupOf(c), dueMs: dueMs(c.due_at), node: (
      <PromiseLine key={`promise:${c.id}`} c={c} onOpen={() => setSheet({ kind: 'promise', item: c })} onDrop={() => askDrop('promise', c.id, c.title)} />
    ) });
  }
  if (passes(filter, 'conversation')) {
    const f = followups.data ?? {};
    for (const x of list<Followup>(f.waiting_on_you)) {
      entries.push({ key: `on-you:${x.thread_id}`, group: 'later', dueMs: Number.MAX_SAFE_INTEGER, node: (
        <Line key={`on-you:${x.thread_id}`} tick={<MessageSquareReply size={16} aria-hidden />} title={x.subject || '(no subject)'} who={waitingOnYou(x)} tag={x.account}
          actions={<Button size="small" kind="ghost" onClick={() => void calls.setAside(x)}>Set aside</Button>} />
      ) });
    }
    for (const x of list<Followup>(f.waiting_on_their_reply)) {
      entries.push({ key: `on-them:${x.thread_id}`, group: 'later', dueMs: Number.MAX_SAFE_INTEGER, node: (
        <Line key={`on-them:${x.thread_id}`} tick={<Timer size={16} aria-hidden />} title={x.subject || '(no subject)'} who={waitingOnThem(x)} tag={x.account}
          actions={<Button size="small" kind="ghost" onClick={() => void calls.setAside(x)}>Set aside</Button>} />
      ) });
    }
    for (const w of (watches.data ?? []).filter(watchIsOpen)) {
      entries.push({ key: `watch:${w.id}`, group: groupOf({ due_at: w.expires_at }), dueMs: dueMs(w.expires_at), node: (
        <Line key={`watch:${w.id}`} tick={<Timer size={16} aria-hidden />} title={w.title} who={watchWording(w)} due={w.expires_at ? `Until ${fullTime(w.expires_at)}` : undefined}
          actions={<Button size="small" kind="ghost" onClick={() => setDropping({ kind: 'watch', id: w.id, title: w.title })}>Stop waiting</Button>} />
      ) });
    }
  }

  const groups = (['late', 'soon', 'later'] as Group[])
    .map((g) => ({ g, items: entries.filter((e) => e.group === g).sort((x, y) => x.dueMs - y.dueMs) }))
    .filter((x) => x.items.length > 0);
  const suggested = filter === 'all' || filter === 'mine' ? todoList.filter((t) => t.status === 'suggested') : [];
  const doneNodes = showDone ? [
    ...(passes(filter, 'todo') ? list<TodoItem>(doneTodos.data).map((t) => <TodoLine key={`d-todo:${t.id}`} t={{ ...t, status: 'done' }} onOpen={() => undefined} onEdit={() => undefined} onDrop={() => undefined} />) : []),
    ...list<Promise_>(donePromises.data).filter((c) => passes(filter, 'promise', c.owner)).map((c) => <PromiseLine key={`d-p:${c.id}`} c={{ ...c, status: 'done' }} onOpen={() => undefined} onDrop={() => undefined} />),
    ...(passes(filter, 'watch') ? (watches.data ?? []).filter((w) => !watchIsOpen(w)).map((w) => (
      <Line key={`d-w:${w.id}`} tick={<Timer size={16} aria-hidden />} title={w.title} who={watchWording(w)} />
    )) : []),
  ].slice(0, 40) : [];
  const loading = todos.isPending || promises.isPending;
  const empty = !loading && groups.length === 0 && suggested.length === 0;
  const emptyState = filter === 'waiting'
    ? <EmptyState icon={MessageSquareReply} title="Nothing waiting" text="No one is waiting on you, and no one owes you a reply." />
    : filter === 'owed'
      ? <EmptyState icon={RotateCcw} title="Nothing owed to you" text={`When someone promises you something, ${name} keeps track of it here.`} />
      : <EmptyState icon={ListTodo} title="Nothing on your list" text={`Add something above, or tell ${name} what you need to do.`} />;

  return (
    <div className="pane-body">
      <div className="commitments">
        <AddRow agentId={a} />
        <div className="cm-filters">
          <Segmented label="Show" options={FILTERS} value={filter} onChange={(id) => setChosen(id as Filter)} />
          <span className="cm-show-done"><Switch label="Show done" checked={showDone} onChange={setShowDone} /><span aria-hidden>Show done</span></span>
        </div>
        {(todos.error || promises.error) && <ErrorState error={todos.error ?? promises.error} assistantName={name} onRetry={() => { void todos.refetch(); void promises.refetch(); }} />}
        {loading && <Skeleton rows lines={4} />}
        {suggested.length > 0 && (
          <section className="cm-group" aria-label="Suggested from your mail">
            <h2>Suggested from your mail</h2>
            <p className="muted small">Things your mail asks you to do. Accept one to put it on your list.</p>
            <ul className="cm-list">
              {suggested.map((t) => (
                <Line key={t.id} tick={<ListTodo size={16} aria-hidden />} title={t.title} onOpen={() => setSheet({ kind: 'todo', item: t })}
                  who={suggestionSource(t.source)} due={dueLine(t, true)} late={groupOf(t) === 'late'} tag={business(t.context_id)}
                  actions={<>
                    <Button size="small" kind="ghost" onClick={() => void calls.todo(t.id, { status: 'dropped' }, 'Dismissed')}>Dismiss</Button>
                    <Button size="small" kind="primary" onClick={() => void calls.todo(t.id, { status: 'open' }, 'Added to your list')}>Accept</Button>
                  </>}>
                  {t.from_outside && <span><Pill tone="warn">From someone else’s email</Pill></span>}
                </Line>
              ))}
            </ul>
          </section>
        )}
        {groups.map(({ g, items }) => (
          <section key={g} className="cm-group" aria-label={GROUP_TITLES[g]}>
            <h2>{GROUP_TITLES[g]}</h2>
            <ul className="cm-list">{items.map((e) => e.node)}</ul>
          </section>
        ))}
        {empty && emptyState}
        {doneNodes.length > 0 && (
          <section className="cm-group cm-done" aria-label="Done">
            <h2>Done</h2>
            <ul className="cm-list">{doneNodes}</ul>
          </section>
        )}
      </div>
      {sheet && (
        <ItemSheet sheet={sheet} onClose={() => setSheet(null)}
          onEdit={() => { if (sheet.kind === 'todo') setEditing(sheet.item); setSheet(null); }}
          onDrop={() => { askDrop(sheet.kind, sheet.item.id, sheet.item.title); setSheet(null); }} />
      )}
      {editing && <EditTodo todo={editing} onClose={() => setEditing(null)} />}
      {dropping && (dropping.kind === 'watch' ? (
        <ConfirmDialog title="Stop waiting on this reply?" danger confirmLabel="Stop waiting" onClose={() => setDropping(null)}
          text={`${name} won’t tell you when they answer, or when nobody has: “${dropping.title}”.`} onConfirm={() => calls.stopWatch(dropping.id)} />
      ) : (
        <ConfirmDialog title={`Drop “${dropping.title}”?`} danger confirmLabel="Drop it" onClose={() => setDropping(null)}
          text={dropping.kind === 'todo' ? `It comes off your list, and ${name} stops reminding you about it.` : `${name} stops tracking it and won’t remind anyone about it.`}
          onConfirm={() => (dropping.kind === 'todo' ? calls.todo(dropping.id, { status: 'dropped' }, 'Dropped') : calls.promise(dropping.id, { status: 'dropped' }, 'Dropped'))} />
      ))}
    </div>
  );
}

