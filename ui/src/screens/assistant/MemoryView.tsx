import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { useContexts, useProxy } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { useDraft } from '../../controls/drafts';
import { ConfirmDialog, Modal } from '../../controls/Modal';
import { useDialogAction } from '../../controls/useDialogAction';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { relativeTime } from '../../format/time';
import { Markdown } from '../../markdown/Markdown';
import type { AgentRecord } from '../../session/session';
import {
  MEMORY_KINDS, STALE, corrections, cut, effectiveFilter, groupMemories, kindLabel, kindOrder, mayBeOutOfDate, originLine, type Memory,
} from '../../shared/memoryRules';

/** The profile and persona arrive as text or as {content}. */
const textOf = (answer: unknown) =>
  typeof answer === 'string' ? answer : typeof (answer as { content?: unknown })?.content === 'string' ? (answer as { content: string }).content : '';

function RememberForm({ agent, onDone }: { agent: AgentRecord; onDone: () => void }) {
  const toast = useToast();
  const businesses = useContexts(agent.id).data ?? [];
  const [content, setContent] = useDraft(`remember:${agent.id}`, '');
  const [kind, setKind] = useState('fact');
  const [business, setBusiness] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (!content.trim() || busy) return;
    setBusy(true);
    try {
      await agentApi.px(agent.id, 'memories', { method: 'POST', body: { content: content.trim(), kind, context_id: business || null } });
      setContent('');
      toast(`${agent.name} will remember that`, 'ok');
      onDone();
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="know-card remember" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <label className="field-label" htmlFor="remember-text">Tell {agent.name} something to remember</label>
      <textarea id="remember-text" className="field area" rows={2} value={content}
        placeholder="For example: my assistant Ola books my travel; always copy her in."
        onChange={(e) => setContent(e.target.value)}
        onKeyDown={(e) => { if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) { e.preventDefault(); void submit(); } }} />
      <div className="remember-row">
        <label className="inline-field"><span className="small muted">Type</span>
          <select className="field" value={kind} onChange={(e) => setKind(e.target.value)}>
            {MEMORY_KINDS.map(([k, label]) => <option key={k} value={k}>{label}</option>)}
          </select>
        </label>
        <label className="inline-field"><span className="small muted">Business</span>
          <select className="field" value={business} onChange={(e) => setBusiness(e.target.value)}>
            <option value="">Any</option>
            {businesses.map((b) => <option key={b.id} value={b.id}>{b.name}</option>)}
          </select>
        </label>
        <Button kind="primary" type="submit" busy={busy} disabled={!content.trim()}>Remember this</Button>
      </div>
    </form>
  );
}

function MemoryRow({ agent, memory, business, onChanged }: { agent: AgentRecord; memory: Memory; business: string | null; onChanged: () => void }) {
  const toast = useToast();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useDraft<string | null>(`memory:${agent.id}:${memory.id}`, null);
  const [forgetting, setForgetting] = useState(false);
  const path = `memories/${encodeURIComponent(String(memory.id))}`;
  const stale = mayBeOutOfDate(memory);
  const history = corrections(memory.history);
  const merge = (changed: Partial<Memory>) =>
    client.setQueryData<Memory[]>([agent.id, 'memories'], (list) => list?.map((m) => (m.id === memory.id ? { ...m, ...changed } : m)));

  const act = async (run: () => Promise<void>) => {
    if (busy) return false;
    setBusy(true);
    try {
      await run();
      return true;
    } catch (failure) {
      toast(userMessage(failure), 'err');
      return false;
    } finally {
      setBusy(false);
    }
  };
  const pin = () => act(async () => {
    const answer = await agentApi.px<Partial<Memory>>(agent.id, path, { method: 'PATCH', body: { pinned: !memory.pinned } });
    merge(answer && typeof answer === 'object' ? answer : { pinned: !memory.pinned });
  });
  const confirm = () => act(async () => {
    await agentApi.px(agent.id, `${path}/confirm`, { method: 'POST', body: {} });
    merge({ confirmed_at: Date.now() });
    toast('Marked as still true', 'ok');
  });
  const correct = async () => {
    const text = (editing ?? '').trim();
    if (!text) return;
    const done = await act(async () => {
      const answer = await agentApi.px<Partial<Memory>>(agent.id, path, { method: 'PATCH', body: { content: text } });
      merge(answer && typeof answer === 'object' ? answer : { content: text });
      toast(`Corrected. ${agent.name} will use the new version from now on.`, 'ok');
    });
    if (done) setEditing(null);
  };
  const forget = () => act(async () => {
    await agentApi.px(agent.id, path, { method: 'DELETE' });
    toast('Forgotten', 'ok');
    onChanged();
  });

  return (
    <li className="memory" aria-label={memory.subject || cut(memory.content, 40)}>
      {memory.subject && <div className="memory-subject">{memory.subject}</div>}
      {editing === null ? <p className="memory-content">{memory.content}</p> : (
        <div className="memory-edit">
          <textarea className="field area" rows={3} autoFocus aria-label="Correct this memory" value={editing}
            onChange={(e) => setEditing(e.target.value)} onKeyDown={(e) => e.key === 'Escape' && setEditing(null)} />
          <div className="row-actions">
            <Button size="small" kind="ghost" onClick={() => setEditing(null)}>Cancel</Button>
            <Button size="small" kind="primary" busy={busy} disabled={!editing.trim()} onClick={() => void correct()}>Save</Button>
          </div>
        </div>
      )}
      <div className="memory-facts small muted">
        {memory.pinned ? <Pill tone="accent">Always kept in mind</Pill> : null}
        {business && <Pill>{business}</Pill>}
        {stale && <span title="Not confirmed in over four months"><Pill tone="warn">May be out of date</Pill></span>}
        <span>{relativeTime(memory.updated_at ?? memory.created_at)}</span>
        {originLine(memory) && <span>{originLine(memory)}</span>}
      </div>
      {history.length > 0 && (
        <details className="memory-history">
          <summary className="small">{history.length === 1 ? 'Corrected once' : `Corrected ${history.length} times`}</summary>
          <ul>
            {history.slice(0, 5).map((c, i) => (
              <li key={i} className="small"><s>{c.old}</s> <span className="muted">{relativeTime(c.ts)}{c.reason ? `: ${c.reason}` : ''}</span></li>
            ))}
          </ul>
        </details>
      )}
      {editing === null && (
        <div className="memory-actions">
          {stale && <Button size="small" kind="primary" disabled={busy} onClick={() => void confirm()}>Still true</Button>}
          <Button size="small" kind="ghost" disabled={busy} onClick={() => setEditing(memory.content)}>Correct</Button>
          <Button size="small" kind="ghost" disabled={busy} onClick={() => setForgetting(true)}>Forget</Button>
          <Button size="small" kind="ghost" disabled={busy} onClick={() => void pin()}>{memory.pinned ? 'Unpin' : 'Pin: always keep this in mind'}</Button>
        </div>
      )}
      {forgetting && (
        <ConfirmDialog title="Forget this?" text={`${agent.name} will no longer remember: “${cut(memory.content, 140)}”`}
          confirmLabel="Forget" danger onConfirm={forget} onClose={() => setForgetting(false)} />
      )}
    </li>
  );
}

function Memories({ agent }: { agent: AgentRecord }) {
  const memories = useProxy<Memory[]>(agent.id, { key: ['memories'], path: 'memories', list: true });
  const businesses = useContexts(agent.id).data ?? [];
  const [chosen, setChosen] = useState('all');
  const [search, setSearch] = useState('');
  const list = memories.data ?? [];
  const filter = effectiveFilter(chosen, list);
  const staleCount = list.filter((m) => mayBeOutOfDate(m)).length;
  const groups = groupMemories(list, filter, search);
  const businessName = (id: string | null | undefined) => businesses.find((b) => b.id === id)?.name ?? null;
  const chip = (id: string, label: string, count: number) => (
    <button key={id} type="button" className={`chip ${filter === id ? 'on' : ''}`} aria-pressed={filter === id} onClick={() => setChosen(id)}>
      {label} <span className="chip-count">{count}</span>
    </button>
  );
  return (
    <>
      <RememberForm agent={agent} onDone={() => void memories.refetch()} />
      <div className="memory-tools">
        <input className="field" type="search" placeholder="Search memories" aria-label="Search memories" value={search} onChange={(e) => setSearch(e.target.value)} />
        <div className="chips" role="group" aria-label="Show">
          {chip('all', 'All', list.length)}
          {kindOrder(list).map((k) => chip(k, kindLabel(k), list.filter((m) => m.kind === k).length))}
          {staleCount > 0 && chip(STALE, 'May be out of date', staleCount)}
        </div>
      </div>
      {staleCount > 0 && filter !== STALE && (
        <div className="know-callout" role="note">
          <span>{staleCount === 1 ? 'One memory' : `${staleCount} memories`} may be out of date. Not confirmed in over four months. Say what’s still true, correct the rest.</span>
          <Button size="small" onClick={() => setChosen(STALE)}>Review</Button>
        </div>
      )}
      {memories.isPending ? <Skeleton rows lines={4} /> : memories.isError ? (
        <ErrorState error={memories.error} assistantName={agent.name} onRetry={() => void memories.refetch()} />
      ) : list.length === 0 ? (
        <EmptyState title="No memories yet" text={`${agent.name} has not saved any memories yet. Tell it something above, or just keep talking.`} />
      ) : groups.length === 0 ? (
        <p className="muted">No memories match “{search.trim()}”.</p>
      ) : groups.map(([kind, items]) => (
        <section key={kind} className="memory-group" aria-label={kindLabel(kind)}>
          <h3>{kindLabel(kind)}</h3>
          <ul>
            {items.map((m) => <MemoryRow key={m.id} agent={agent} memory={m} business={businessName(m.context_id)} onChanged={() => void memories.refetch()} />)}
          </ul>
        </section>
      ))}
    </>
  );
}

function ProfileEditor({ agent, start, onClose }: { agent: AgentRecord; start: string; onClose: () => void }) {
  const toast = useToast();
  const client = useQueryClient();
  const [text, setText] = useState(start);
  const { busy, error, run } = useDialogAction(onClose);
  const changed = text !== start;
  const save = () => run(async () => {
    await agentApi.px(agent.id, 'memory/profile', { method: 'PUT', body: { content: text } });
    client.setQueryData([agent.id, 'memory', 'profile'], { content: text });
    toast('Profile saved', 'ok');
  });
  return (
    <Modal title="Your profile" wide onClose={() => !changed && onClose()}>
      <h2 className="dialog-title">Your profile</h2>
      <textarea className="field area" rows={16} aria-label="Your profile" autoFocus value={text} onChange={(e) => setText(e.target.value)} />
      <p className="muted small">Plain text. Lines starting with “-” become bullet points.</p>
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} onClick={() => void save()}>Save profile</Button>
      </div>
    </Modal>
  );
}

function ProfileColumn({ agent }: { agent: AgentRecord }) {
  const profile = useProxy<unknown>(agent.id, { key: ['memory', 'profile'], path: 'memory/profile' });
  const [personaOpen, setPersonaOpen] = useState(false);
  const soul = useQuery({
    queryKey: [agent.id, 'memory', 'soul'], enabled: personaOpen,
    queryFn: () => agentApi.px<unknown>(agent.id, 'memory/soul'),
  });
  const [editing, setEditing] = useState(false);
  const text = textOf(profile.data);
  return (
    <aside className="know-side">
      <section className="know-card" aria-label="Your profile">
        <div className="know-card-head">
          <div>
            <h3>Your profile</h3>
            <p className="muted small">The summary {agent.name} keeps of who you are and how you work.</p>
          </div>
          <Button size="small" disabled={!profile.isSuccess} onClick={() => setEditing(true)}>Edit</Button>
        </div>
        {profile.isPending ? <Skeleton /> : profile.isError ? <ErrorState error={profile.error} onRetry={() => void profile.refetch()} />
          : text.trim() ? <Markdown text={text} />
          : <p className="muted small">Nothing here yet. {agent.name} fills this in as you talk, or you can write it yourself.</p>}
      </section>
      <details className="know-card persona" onToggle={(e) => setPersonaOpen((e.target as HTMLDetailsElement).open)}>
        <summary>How {agent.name} is set up to work</summary>
        <p className="muted small">The persona your administrator configured. Read only.</p>
        {personaOpen && (soul.isPending ? <Skeleton lines={2} /> : soul.isError ? <ErrorState error={soul.error} onRetry={() => void soul.refetch()} />
          : <Markdown text={textOf(soul.data)} />)}
      </details>
      {editing && <ProfileEditor agent={agent} start={text} onClose={() => setEditing(false)} />}
    </aside>
  );
}

export function MemoryView({ agent }: { agent: AgentRecord }) {
  return (
    <div className="know-memory">
      <div className="know-main">
        <header className="know-head">
          <h2>What {agent.name} knows about you</h2>
          <p className="muted">{agent.name} remembers what matters from your conversations. Correct anything here and it takes effect straight away.</p>
        </header>
        <Memories agent={agent} />
      </div>
      <ProfileColumn agent={agent} />
    </div>
  );
}
