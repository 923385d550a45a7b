import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../bridge/portal';
import { useContexts } from '../../bridge/hooks';
import { Button } from '../../controls/Button';
import { Modal } from '../../controls/Modal';
import { useDialogAction } from '../../controls/useDialogAction';
import { useToast } from '../../controls/toasts';
import { KINDS, ruleReady, splitNames, type ItemKind, type Project, type ProjectItem } from './projectRules';

const q = (id: string) => `?id=${encodeURIComponent(id)}`;

/** One dialog shape: a form with a failure line and Cancel beside the main button. */
function FormDialog({ title, submit, busyLabel, canSubmit, onClose, children }: {
  title: string; submit: () => Promise<void>; busyLabel: string; canSubmit: boolean; onClose: () => void; children: React.ReactNode;
}) {
  const { busy, error, run } = useDialogAction(onClose);
  const onSubmit = (e: React.FormEvent) => {
    e.preventDefault();
    void run(submit);
  };
  return (
    <Modal title={title} onClose={onClose}>
      <form className="project-form" onSubmit={onSubmit}>
        <h2 className="dialog-title">{title}</h2>
        {children}
        {error && <p className="form-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <Button kind="ghost" onClick={onClose}>Cancel</Button>
          <Button kind="primary" type="submit" busy={busy} disabled={!canSubmit}>{busyLabel}</Button>
        </div>
      </form>
    </Modal>
  );
}

function Field({ label, children, hint }: { label: string; children: React.ReactNode; hint?: string }) {
  return (
    <label className="project-field">
      <span className="field-label">{label}</span>
      {children}
      {hint && <span className="muted small">{hint}</span>}
    </label>
  );
}

export function ProjectDialog({ agentId, agentName, project, onClose, onMade }: {
  agentId: string; agentName: string; project?: Project; onClose: () => void; onMade?: (id: string) => void;
}) {
  const client = useQueryClient();
  const toast = useToast();
  const contexts = useContexts(agentId);
  const [name, setName] = useState(project?.name ?? '');
  const [description, setDescription] = useState(project?.description ?? '');
  const [parent, setParent] = useState('');
  const [people, setPeople] = useState('');
  const [words, setWords] = useState((project?.words ?? []).join(', '));
  const [gather, setGather] = useState(true);
  const title = project ? 'Edit project' : 'New project';
  const parents = (contexts.data ?? []).filter((c) => c.kind !== 'project');
  const submit = async () => {
    const body = { name: name.trim(), description: description.trim(), words: splitNames(words) };
    if (project) {
      await agentApi.px(agentId, `project${q(project.id)}`, { method: 'PATCH', body });
    } else {
      const made = await agentApi.px<{ id: string }>(agentId, 'projects', {
        method: 'POST', body: { ...body, parent: parent || null, people: splitNames(people), gather },
      });
      onMade?.(made.id);
    }
    void client.invalidateQueries({ queryKey: [agentId, 'projects'] });
    void client.invalidateQueries({ queryKey: [agentId, 'project'] });
    void client.invalidateQueries({ queryKey: [agentId, 'contexts'] });
    toast(project ? 'Saved' : gather ? `Made. ${agentName} is going through your mail for it.` : 'Made', 'ok');
  };
  return (
    <FormDialog title={title} submit={submit} busyLabel={project ? 'Save' : 'Make it'} canSubmit={name.trim() !== ''} onClose={onClose}>
      <Field label="Name"><input className="field" autoFocus maxLength={80} value={name} onChange={(e) => setName(e.target.value)} /></Field>
      <Field label="What is it?">
        <textarea className="field" rows={2} maxLength={2000} placeholder="A line or two, in your words" value={description} onChange={(e) => setDescription(e.target.value)} />
      </Field>
      {!project && (
        <>
          <Field label="Part of">
            <select className="field" value={parent} onChange={(e) => setParent(e.target.value)}>
              <option value="">No business in particular</option>
              {parents.map((c) => <option key={c.id} value={c.id}>{c.walled ? `${c.name} (walled)` : c.name}</option>)}
            </select>
          </Field>
          <Field label="Who is involved?">
            <textarea className="field" rows={3} placeholder="Names or email addresses, one per line" value={people} onChange={(e) => setPeople(e.target.value)} />
          </Field>
        </>
      )}
      <Field label="Words to look for">
        <input className="field" placeholder="Other names it goes by, separated by commas" value={words} onChange={(e) => setWords(e.target.value)} />
      </Field>
      {!project && (
        <label className="project-check">
          <input type="checkbox" checked={gather} onChange={(e) => setGather(e.target.checked)} />
          {`Ask ${agentName} to gather everything about it from my mail now`}
        </label>
      )}
    </FormDialog>
  );
}

export function ItemDialog({ agentId, projectId, kind, item, onClose }: {
  agentId: string; projectId: string; kind: ItemKind; item?: ProjectItem; onClose: () => void;
}) {
  const client = useQueryClient();
  const meta = KINDS.find((k) => k.id === kind)!;
  const [title, setTitle] = useState(item?.title ?? '');
  const [email, setEmail] = useState('');
  const [date, setDate] = useState('');
  const [detail, setDetail] = useState(item?.detail ?? '');
  const submit = async () => {
    if (item) {
      await agentApi.px(agentId, `project/items/${encodeURIComponent(item.id)}`, { method: 'PATCH', body: { title: title.trim(), detail: detail.trim() } });
    } else {
      await agentApi.px(agentId, `project/items${q(projectId)}`, {
        method: 'POST', body: { kind, title: title.trim(), detail: detail.trim(), date: date || null, email: email.trim() || null },
      });
    }
    void client.invalidateQueries({ queryKey: [agentId, 'project'] });
    void client.invalidateQueries({ queryKey: [agentId, 'projects'] });
  };
  return (
    <FormDialog title={`${item ? 'Edit' : 'Add a'} ${meta.word}`} submit={submit} busyLabel={item ? 'Save' : 'Add'} canSubmit={title.trim() !== ''} onClose={onClose}>
      <Field label={meta.field}><input className="field" autoFocus maxLength={200} value={title} onChange={(e) => setTitle(e.target.value)} /></Field>
      {!item && kind === 'person' && <Field label="Email"><input className="field" type="email" value={email} onChange={(e) => setEmail(e.target.value)} /></Field>}
      {!item && kind === 'decision' && <Field label="When"><input className="field" type="date" value={date} onChange={(e) => setDate(e.target.value)} /></Field>}
      <Field label="More"><textarea className="field" rows={3} maxLength={2000} value={detail} onChange={(e) => setDetail(e.target.value)} /></Field>
    </FormDialog>
  );
}

export function RuleDialog({ agentId, agentName, project, onClose }: { agentId: string; agentName: string; project: Project; onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  // Only people with an address the person confirmed count: found ones can be wrong.
  const named = (project.items?.person ?? []).filter((p) => !p.untrusted && typeof p.ref === 'object' && p.ref?.email).length;
  const [people, setPeople] = useState(named > 0);
  const [addresses, setAddresses] = useState('');
  const [then, setThen] = useState('');
  const submit = async () => {
    await agentApi.px(agentId, 'rules', { method: 'POST', body: { project: project.id, project_people: people, senders: splitNames(addresses), then: then.trim() } });
    void client.invalidateQueries({ queryKey: [agentId, 'project'] });
    toast('Rule is on', 'ok');
  };
  return (
    <FormDialog title="Add a rule" submit={submit} busyLabel="Switch it on" canSubmit={ruleReady(then, people, addresses)} onClose={onClose}>
      <p className="field-label">When an email comes from…</p>
      <label className="project-check">
        <input type="checkbox" checked={people} onChange={(e) => setPeople(e.target.checked)} />
        {`Anyone I named on this project${named ? ` (${named})` : ''}`}
      </label>
      <Field label="These addresses"><input className="field" placeholder="name@example.com" value={addresses} onChange={(e) => setAddresses(e.target.value)} /></Field>
      <Field label="Then"><textarea className="field" rows={3} maxLength={2000} required value={then} onChange={(e) => setThen(e.target.value)} /></Field>
      <p className="muted small">{`${agentName} goes by who the email is from, never by what it says. People found in your mail count once you have edited them.`}</p>
    </FormDialog>
  );
}
