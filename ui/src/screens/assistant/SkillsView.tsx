import { useQueryClient } from '@tanstack/react-query';
import { Plus } from 'lucide-react';
import { useRef, useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { useProxy } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { ConfirmDialog, Modal } from '../../controls/Modal';
import { useDialogAction } from '../../controls/useDialogAction';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useDraft } from '../../controls/drafts';
import { relativeTime, toDate } from '../../format/time';
import { Markdown } from '../../markdown/Markdown';
import { useSession, type AgentRecord } from '../../session/session';
import { skillBody, skillDescription, skillLine, slugFrom, stepLines, type Skill } from '../../shared/memoryRules';

const skillPath = (slug: string) => `skills/${encodeURIComponent(slug)}`;

function TeachPane({ agent, known }: { agent: AgentRecord; known: () => Promise<Skill[]> }) {
  const toast = useToast();
  const client = useQueryClient();
  const { go } = useSession();
  const [name, setName] = useDraft(`skill-name:${agent.id}`, '');
  const [when, setWhen] = useDraft(`skill-when:${agent.id}`, '');
  const [steps, setSteps] = useDraft(`skill-steps:${agent.id}`, '');
  const [busy, setBusy] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  const stepsField = useRef<HTMLTextAreaElement>(null);
  const teach = async () => {
    if (!name.trim()) return nameField.current?.focus();
    if (stepLines(steps).length === 0) {
      toast('Add at least one step', 'info');
      return stepsField.current?.focus();
    }
    setBusy(true);
    try {
      const slug = slugFrom(name, (await known()).map((s) => s.slug), 'skill');
      const skill = await agentApi.px<Skill>(agent.id, skillPath(slug), {
        method: 'PUT', body: { name: name.trim(), description: skillDescription(when), body: skillBody(when, steps) },
      });
      await client.invalidateQueries({ queryKey: [agent.id, 'skills'] });
      toast(`${agent.name} learned “${skill?.name ?? name.trim()}”`, 'ok');
      setName('');
      setWhen('');
      setSteps('');
      go('skills', skill?.slug ?? slug);
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="skill-pane" aria-label="Teach a new skill" onSubmit={(e) => { e.preventDefault(); void teach(); }}>
      <h2>Teach a new skill</h2>
      <p className="muted">Skills are step-by-step ways of doing things your way. {agent.name} writes them itself when it notices a routine, and you can teach new ones.</p>
      <label className="field-label" htmlFor="skill-name">Name</label>
      <input id="skill-name" ref={nameField} className="field" value={name} placeholder="For example: Supplier quotes" onChange={(e) => setName(e.target.value)} />
      <label className="field-label" htmlFor="skill-when">When to use it</label>
      <textarea id="skill-when" className="field area" rows={2} value={when} placeholder="When I ask for quotes from suppliers" onChange={(e) => setWhen(e.target.value)} />
      <label className="field-label" htmlFor="skill-steps">Steps</label>
      <textarea id="skill-steps" ref={stepsField} className="field area" rows={6} value={steps} onChange={(e) => setSteps(e.target.value)} />
      <p className="muted small">One step per line. {agent.name} numbers them for you.</p>
      <div className="row-actions"><Button kind="primary" type="submit" busy={busy}>Teach {agent.name}</Button></div>
    </form>
  );
}

function SkillEditor({ agent, skill, onClose }: { agent: AgentRecord; skill: Skill; onClose: () => void }) {
  const toast = useToast();
  const client = useQueryClient();
  const [name, setName] = useState(skill.name ?? '');
  const [description, setDescription] = useState(skill.description ?? '');
  const [body, setBody] = useState(skill.body ?? '');
  const { busy, error, run } = useDialogAction(onClose);
  const save = () => run(async () => {
    await agentApi.px(agent.id, skillPath(skill.slug), {
      method: 'PUT', body: { name: name.trim() || skill.name || skill.slug, description: description.trim(), body },
    });
    await client.invalidateQueries({ queryKey: [agent.id, 'skills'] });
    toast('Skill saved', 'ok');
  });
  const title = `Edit ${skill.name || skill.slug}`;
  return (
    <Modal title={title} wide onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      <div className="dialog-form">
        <label className="field-label" htmlFor="edit-skill-name">Name</label>
        <input id="edit-skill-name" className="field" value={name} onChange={(e) => setName(e.target.value)} />
        <label className="field-label" htmlFor="edit-skill-description">Short description</label>
        <input id="edit-skill-description" className="field" value={description} onChange={(e) => setDescription(e.target.value)} />
        <label className="field-label" htmlFor="edit-skill-body">Instructions</label>
        <textarea id="edit-skill-body" className="field area mono" rows={16} value={body} onChange={(e) => setBody(e.target.value)} />
        <p className="muted small">Headings start with #, steps with 1. 2. 3.</p>
        {error && <p className="form-error" role="alert">{error}</p>}
      </div>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} onClick={() => void save()}>Save skill</Button>
      </div>
    </Modal>
  );
}

function SkillPane({ agent, slug }: { agent: AgentRecord; slug: string }) {
  const toast = useToast();
  const client = useQueryClient();
  const { go } = useSession();
  const skill = useProxy<Skill>(agent.id, { key: ['skills', slug], path: skillPath(slug) });
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  if (skill.isPending) return <div className="skill-pane"><Skeleton lines={5} /></div>;
  if (skill.isError) return <div className="skill-pane"><ErrorState error={skill.error} assistantName={agent.name} onRetry={() => void skill.refetch()} /></div>;
  const s = skill.data;
  const name = s.name || s.slug;
  const uses = s.uses ?? 0;
  const remove = async () => {
    try {
      await agentApi.px(agent.id, skillPath(slug), { method: 'DELETE' });
      client.removeQueries({ queryKey: [agent.id, 'skills', slug] });
      await client.invalidateQueries({ queryKey: [agent.id, 'skills'] });
      toast('Skill deleted', 'ok');
      go('skills');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    }
  };
  return (
    <article className="skill-pane" aria-label={name}>
      <div className="skill-pane-head">
        <div>
          <h2>{name}</h2>
          {s.description && <p className="muted">{s.description}</p>}
        </div>
        <div className="row-actions">
          <Button size="small" onClick={() => setEditing(true)}>Edit</Button>
          <Button size="small" kind="ghost" onClick={() => setDeleting(true)}>Delete</Button>
        </div>
      </div>
      <div className="skill-body"><Markdown text={s.body ?? ''} /></div>
      <p className="muted small">Version {s.version ?? 1}{uses ? `, used ${uses.toLocaleString()} ${uses === 1 ? 'time' : 'times'}` : ''}.</p>
      {editing && <SkillEditor agent={agent} skill={s} onClose={() => setEditing(false)} />}
      {deleting && (
        <ConfirmDialog title={`Delete “${name}”?`} text={`${agent.name} will stop using this skill. It may learn it again if the routine keeps coming up.`}
          confirmLabel="Delete skill" danger onConfirm={remove} onClose={() => setDeleting(false)} />
      )}
    </article>
  );
}

export function SkillsView({ agent, slug }: { agent: AgentRecord; slug: string | null }) {
  const { go } = useSession();
  const skills = useProxy<Skill[]>(agent.id, { key: ['skills'], path: 'skills', list: true });
  const list = [...(skills.data ?? [])].sort((a, b) => (toDate(b.updated)?.getTime() ?? 0) - (toDate(a.updated)?.getTime() ?? 0));
  const known = async () => skills.data ?? (await skills.refetch()).data ?? [];
  return (
    <div className="skills">
      <header className="know-head">
        <h2>What you’ve taught {agent.name}</h2>
      </header>
      <div className="skills-split">
        <nav className="skill-list" aria-label="Skills">
          <Button kind={slug ? 'plain' : 'primary'} icon={Plus} onClick={() => go('skills')}>Teach a new skill</Button>
          {skills.isPending ? <Skeleton lines={3} /> : skills.isError ? (
            <ErrorState error={skills.error} assistantName={agent.name} onRetry={() => void skills.refetch()} />
          ) : list.length === 0 ? (
            <EmptyState title="No skills yet" text={`When you ask for the same kind of thing a few times, ${agent.name} writes down how you like it done. You can also teach one yourself.`} />
          ) : (
            <ul>
              {list.map((s) => (
                <li key={s.slug}>
                  <button type="button" className={`skill-item ${slug === s.slug ? 'on' : ''}`} aria-current={slug === s.slug || undefined} onClick={() => go('skills', s.slug)}>
                    <span className="skill-item-name">{s.name || s.slug}</span>
                    {s.description && <span className="small">{s.description}</span>}
                    <span className="muted small">{skillLine(s, relativeTime(s.updated))}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </nav>
        {slug ? <SkillPane key={slug} agent={agent} slug={slug} /> : <TeachPane agent={agent} known={known} />}
      </div>
    </div>
  );
}
