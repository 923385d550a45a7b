import { useQueryClient } from '@tanstack/react-query';
import { Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { useContexts, useFocus, type Business } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button, IconButton } from '../../controls/Button';
import { Pill, Switch } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useDraft } from '../../controls/drafts';
import { useAgent, type AgentRecord } from '../../session/session';
import { businessPath, slugFrom } from '../../shared/memoryRules';
import '../../shared/knows.css';

const KINDS: Array<[string, string]> = [['business', 'Business'], ['role', 'Role'], ['department', 'Department'], ['personal', 'Personal']];
const kindName = (kind?: string) => KINDS.find(([k]) => k === kind)?.[1] ?? 'Business';

function AddForm({ agent, taken, canCancel, onDone }: { agent: AgentRecord; taken: string[]; canCancel: boolean; onDone: (added: boolean) => void }) {
  const toast = useToast();
  const [name, setName] = useDraft(`business-name:${agent.id}`, '');
  const [kind, setKind] = useState('business');
  const [description, setDescription] = useDraft(`business-description:${agent.id}`, '');
  const [busy, setBusy] = useState(false);
  const add = async () => {
    if (!name.trim()) return;
    setBusy(true);
    try {
      const id = slugFrom(name, taken, 'context');
      await agentApi.px(agent.id, businessPath(id), { method: 'PUT', body: { name: name.trim(), kind, description: description.trim(), walled: false } });
      toast('Business added', 'ok');
      setName('');
      setDescription('');
      onDone(true);
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="business-form" aria-label="Add a business" onSubmit={(e) => { e.preventDefault(); void add(); }}>
      <label className="inline-field grow"><span className="field-label">Name</span>
        <input className="field" value={name} placeholder="For example: Holt & Aske Studio" onChange={(e) => setName(e.target.value)} autoFocus={canCancel} />
      </label>
      <label className="inline-field"><span className="field-label">Kind</span>
        <select className="field" value={kind} onChange={(e) => setKind(e.target.value)}>
          {KINDS.map(([k, label]) => <option key={k} value={k}>{label}</option>)}
        </select>
      </label>
      <label className="inline-field grow"><span className="field-label">Description <span className="muted">(optional)</span></span>
        <input className="field" value={description} placeholder="Your role there, in a few words" onChange={(e) => setDescription(e.target.value)} />
      </label>
      <div className="row-actions">
        {canCancel && <Button kind="ghost" onClick={() => { setName(''); setDescription(''); onDone(false); }}>Cancel</Button>}
        <Button kind="primary" type="submit" busy={busy} disabled={!name.trim()}>Add business</Button>
      </div>
    </form>
  );
}

export default function BusinessesScreen() {
  const agent = useAgent();
  const toast = useToast();
  const client = useQueryClient();
  const contexts = useContexts(agent.id);
  const focus = useFocus(agent.id);
  const [adding, setAdding] = useState(false);
  const [walling, setWalling] = useState<Business | null>(null);
  const [removing, setRemoving] = useState<Business | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const list = contexts.data ?? [];
  const focused = list.find((b) => b.id === focus.data?.focus) ?? null;

  const refresh = () => Promise.all([
    client.invalidateQueries({ queryKey: [agent.id, 'contexts'] }), client.invalidateQueries({ queryKey: [agent.id, 'focus'] }),
  ]);
  const act = async (id: string, run: () => Promise<void>) => {
    setBusy(id);
    try {
      await run();
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(null);
      await refresh();
    }
  };
  const setWall = (b: Business, walled: boolean) => act(b.id, async () => {
    await agentApi.px(agent.id, businessPath(b.id), { method: 'PUT', body: { name: b.name, kind: b.kind ?? 'business', description: b.description ?? '', walled } });
    // Known at once, so a removal asked for straight after sees the wall as it now stands.
    client.setQueryData<Business[]>([agent.id, 'contexts'], (all) => all?.map((x) => (x.id === b.id ? { ...x, walled } : x)));
    toast(walled ? `${b.name} is walled off` : `${b.name} is no longer walled`, 'ok');
  });
  const setFocus = (id: string | null) => act(id ?? 'focus', async () => {
    const answer = await agentApi.px<{ fresh_conversation?: boolean }>(agent.id, 'focus', { method: 'PUT', body: { context_id: id } });
    toast(id ? `Focused${answer?.fresh_conversation ? '; the conversation started fresh' : ''}` : 'Focus cleared', 'ok');
  });
  const askRemove = (b: Business) => {
    if (b.walled) toast(`Turn the wall off ${b.name} first, so what’s behind it comes into view on purpose.`, 'info');
    else setRemoving(b);
  };
  const remove = (b: Business) => act(b.id, async () => {
    await agentApi.px(agent.id, businessPath(b.id), { method: 'DELETE' });
    void client.invalidateQueries({ queryKey: [agent.id, 'memories'] });
    toast(`${b.name} removed`, 'ok');
  });

  const showForm = adding || (contexts.isSuccess && list.length === 0);
  return (
    <div className="pane-body businesses">
      <header className="know-head">
        <h2>Businesses</h2>
        <p className="muted">The businesses and roles you juggle. {agent.name} keeps each one’s mail, files and memories apart when you wall it off, and works in just one when you focus on it.</p>
      </header>
      <section className="know-card" aria-label="Your businesses">
        <div className="know-card-head">
          <div>
            <h3>Your businesses</h3>
            <p className="muted small">The businesses and roles you juggle. Wall one off to keep its email, files, memories and conversations out of everything else; focus on one to have {agent.name} work only in it.</p>
          </div>
          {!showForm && <Button size="small" icon={Plus} onClick={() => setAdding(true)}>Add a business</Button>}
        </div>
        {focused && (
          <div className="know-callout" role="status">
            <span>{agent.name} is focused on {focused.name}: it uses only that and general information.</span>
            <Button size="small" busy={busy === 'focus'} onClick={() => void setFocus(null)}>Clear focus</Button>
          </div>
        )}
        {contexts.isPending ? <Skeleton rows lines={3} /> : contexts.isError ? (
          <ErrorState error={contexts.error} assistantName={agent.name} onRetry={() => void contexts.refetch()} />
        ) : list.length === 0 ? <p className="muted">No businesses yet. Add the companies and roles you work across.</p> : (
          <ul className="business-list">
            {list.map((b) => (
              <li key={b.id} className="business" aria-label={b.name}>
                <div className="business-text">
                  <span className="business-name">{b.name} <span className="muted small">{kindName(b.kind)}</span> {b.walled && <Pill tone="warn">Walled</Pill>}</span>
                  {b.description && <span className="muted small">{b.description}</span>}
                </div>
                <div className="business-controls">
                  <span className="small muted">Wall</span>
                  <Switch label={`Wall off ${b.name}`} checked={Boolean(b.walled)} disabled={busy === b.id}
                    onChange={(on) => (on ? setWalling(b) : void setWall(b, false))} />
                  {focused?.id === b.id ? <Pill tone="accent">Focused</Pill>
                    : <Button size="small" disabled={busy !== null} onClick={() => void setFocus(b.id)}>Focus</Button>}
                  <IconButton label={`Remove ${b.name}`} icon={Trash2} onClick={() => askRemove(b)} />
                </div>
              </li>
            ))}
          </ul>
        )}
        {showForm && <AddForm agent={agent} taken={list.map((b) => b.id)} canCancel={list.length > 0} onDone={(added) => { setAdding(false); if (added) void refresh(); }} />}
      </section>
      {walling && (
        <ConfirmDialog title={`Wall off ${walling.name}?`} confirmLabel="Wall off" onClose={() => setWalling(null)} onConfirm={() => setWall(walling, true)}
          text={`${agent.name} won’t use ${walling.name}’s email, files, memories or conversations in your conversations or the work you hand over, unless you focus on it. Your inbox watch, morning brief and nightly review still cover it, for you only. The current conversation starts fresh so nothing from it stays in view.`} />
      )}
      {removing && (
        <ConfirmDialog title={`Remove ${removing.name}?`} confirmLabel="Remove" danger onClose={() => setRemoving(null)} onConfirm={() => remove(removing)}
          text={`Nothing is deleted: its memories, files, promises and conversations stay, as general ones, and ${agent.name} stops treating ${removing.name} as one of your businesses.`} />
      )}
    </div>
  );
}
