import { useQueryClient } from '@tanstack/react-query';
import { ArrowLeft, FolderKanban, MessageSquare, Pencil, Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { useProxy } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { statusPill } from '../../approvals/approvalRules';
import { Button, IconButton } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { EmptyState, ErrorState, PageHead, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { relativeTime } from '../../format/time';
import { useSession } from '../../session/session';
import { ItemDialog, ProjectDialog, RuleDialog } from './ProjectDialogs';
import {
  countsLine, gatherButton, gatherNote, itemDate, KINDS, refLine, ruleRuns, ruleSenders, webmailLink, WORK_STATUS,
  type ItemKind, type Project, type ProjectItem, type ProjectSummary, type Rule,
} from './projectRules';
import './projects.css';

const q = (id: string) => `?id=${encodeURIComponent(id)}`;

function ProjectList({ agentId, agentName }: { agentId: string; agentName: string }) {
  const { go } = useSession();
  const projects = useProxy<ProjectSummary[]>(agentId, { key: ['projects'], path: 'projects', list: true, refetchMs: 20_000 });
  const [making, setMaking] = useState(false);
  const newButton = <Button kind="primary" size="small" icon={Plus} onClick={() => setMaking(true)}>New project</Button>;
  return (
    <div className="pane-body">
      <div className="projects">
        <PageHead title="Projects" lead={`One line of work kept together: a deal, a client, a launch. ${agentName} gathers what belongs to it from your mail.`}>
          {newButton}
        </PageHead>
        {projects.isPending && <Skeleton rows />}
        {projects.error && <ErrorState error={projects.error} assistantName={agentName} onRetry={() => void projects.refetch()} />}
        {projects.data?.length === 0 && (
          <EmptyState icon={FolderKanban} title="No projects yet" text={`Make one for a deal, a client or a launch, and ${agentName} gathers what belongs to it.`} actions={newButton} />
        )}
        <ul className="project-cards">
          {projects.data?.map((p) => (
            <li key={p.id}>
              <button type="button" className="project-card" onClick={() => go('projects', p.id)}>
                <span className="project-card-name">{p.name}</span>
                <span className="muted small">{`${p.parent_name ? `Part of ${p.parent_name} · ` : ''}${countsLine(p.counts)}`}</span>
                {p.gathering?.active && <Pill tone="info">Gathering…</Pill>}
              </button>
            </li>
          ))}
        </ul>
      </div>
      {making && <ProjectDialog agentId={agentId} agentName={agentName} onClose={() => setMaking(false)} onMade={(id) => go('projects', id)} />}
    </div>
  );
}

function ItemRow({ item, kind, onEdit, onRemove, onLinked }: {
  item: ProjectItem; kind: ItemKind; onEdit: () => void; onRemove: () => void; onLinked: () => void;
}) {
  const mail = webmailLink(item.ref);
  const linked = item.related?.length ?? 0;
  return (
    <li className="project-item">
      <div className="project-item-text">
        <div className="project-item-title">
          {item.title}
          {item.untrusted && <span title="Written from what your mail says, not from your own words here. Edit it to make it yours."><Pill tone="warn">Found in your mail</Pill></span>}
        </div>
        {item.detail && <div className="small">{item.detail}</div>}
        <div className="muted small">{[itemDate(item.date), refLine(item.ref)].filter(Boolean).join(' · ')}</div>
      </div>
      <div className="row-actions">
        {linked > 0 && <Button size="small" kind="ghost" onClick={onLinked}>{`${linked} linked`}</Button>}
        {mail && <a className="btn btn-ghost btn-small" href={mail} target="_blank" rel="noreferrer">Open in mail</a>}
        <IconButton label={`Edit ${KINDS.find((k) => k.id === kind)!.word}`} icon={Pencil} onClick={onEdit} />
        <IconButton label={`Remove ${item.title}`} icon={Trash2} onClick={onRemove} />
      </div>
    </li>
  );
}

function RuleRow({ rule, agentId, onChanged }: { rule: Rule; agentId: string; onChanged: () => void }) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const act = async (run: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await run();
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
      onChanged();
    }
  };
  const path = `rules/${encodeURIComponent(rule.id)}`;
  return (
    <li className="project-item">
      <div className="project-item-text">
        <div className="project-item-title">{ruleSenders(rule)}{rule.enabled === false && <Pill>Switched off</Pill>}</div>
        <div className="small">{rule.then}</div>
        <div className="muted small">{ruleRuns(rule)}</div>
      </div>
      <div className="row-actions">
        <Button size="small" kind="ghost" busy={busy} onClick={() => void act(() => agentApi.px(agentId, path, { method: 'PATCH', body: { enabled: rule.enabled === false } }))}>
          {rule.enabled === false ? 'Switch on' : 'Switch off'}
        </Button>
        <IconButton label={`Remove rule ${rule.name ?? rule.then ?? ''}`.trim()} icon={Trash2} onClick={() => void act(() => agentApi.px(agentId, path, { method: 'DELETE' }))} />
      </div>
    </li>
  );
}

function ProjectPage({ agentId, agentName, id }: { agentId: string; agentName: string; id: string }) {
  const { go } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const project = useProxy<Project>(agentId, {
    key: ['project', id], path: `project${q(id)}`, refetchMs: (p) => (p?.gathering?.active ? 5_000 : 30_000),
  });
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [addingRule, setAddingRule] = useState(false);
  const [itemDialog, setItemDialog] = useState<{ kind: ItemKind; item?: ProjectItem } | null>(null);
  const [focus, setFocus] = useState<ProjectItem | null>(null);
  const [busy, setBusy] = useState('');
  const refresh = () => {
    void client.invalidateQueries({ queryKey: [agentId, 'project'] });
    void client.invalidateQueries({ queryKey: [agentId, 'projects'] });
  };
  const back = <Button size="small" kind="ghost" icon={ArrowLeft} onClick={() => go('projects')}>All projects</Button>;
  if (project.isPending) return <div className="pane-body"><Skeleton lines={6} /></div>;
  if (project.error || !project.data) {
    return <div className="pane-body"><ErrorState error={project.error} assistantName={agentName} onRetry={() => void project.refetch()} />{back}</div>;
  }
  const p = project.data;
  const gather = gatherButton(p);
  const anything = Object.values(p.counts ?? {}).some((n) => (n ?? 0) > 0);
  const run = async (key: string, action: () => Promise<void>) => {
    setBusy(key);
    try {
      await action();
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy('');
    }
  };
  const talk = () => run('talk', async () => {
    const answer = await agentApi.px<{ thread_id: string }>(agentId, `project/thread${q(p.id)}`, { method: 'POST', body: {} });
    await client.invalidateQueries({ queryKey: [agentId, 'threads'] });
    go('chat', answer.thread_id);
  });
  const startGather = () => run('gather', async () => {
    await agentApi.px(agentId, `project/gather${q(p.id)}`, { method: 'POST', body: {} });
    toast(`${agentName} is going through your mail. What it finds shows here as it goes.`, 'ok');
    refresh();
  });
  const removeItem = (item: ProjectItem) => run(item.id, async () => {
    try {
      await agentApi.px(agentId, `project/items/${encodeURIComponent(item.id)}`, { method: 'DELETE' });
    } finally {
      refresh();
    }
  });
  const shown = (list: ProjectItem[]) => (focus ? list.filter((i) => i.id === focus.id || focus.related?.includes(i.id)) : list);
  return (
    <div className="pane-body">
      <div className="projects">
        {back}
        <PageHead title={p.name} lead={`${p.parent_name ? `Part of ${p.parent_name} · ` : ''}${countsLine(p.counts)}`}>
          <Button size="small" icon={Pencil} onClick={() => setEditing(true)}>Edit project</Button>
          <Button size="small" kind="danger" icon={Trash2} onClick={() => setRemoving(true)}>Remove project</Button>
        </PageHead>
        {p.description && <p className="project-description">{p.description}</p>}
        <div className="project-actions">
          <Button kind="primary" size="small" icon={MessageSquare} busy={busy === 'talk'} onClick={() => void talk()}>Talk about it</Button>
          <Button size="small" disabled={gather.disabled} busy={busy === 'gather'} onClick={() => void startGather()}>{gather.label}</Button>
          <span className="muted small">{gatherNote(p)}</span>
        </div>
        {p.gathering?.active && <p className="project-note">{`${agentName} is going back through your mail, chat and Drive. This can take a few minutes; what it finds appears below as it goes.`}</p>}
        {!p.gathering?.active && !anything && <p className="project-note">Nothing here yet. Gather from your mail, or add what you know.</p>}
        {focus && (
          <p className="project-focus">
            {`Showing what is tied to ${focus.title}`}
            <Button size="small" kind="ghost" onClick={() => setFocus(null)}>Show everything</Button>
          </p>
        )}
        {KINDS.map((k) => {
          const list = shown(p.items?.[k.id] ?? []);
          return (
            <section key={k.id} className="project-section" aria-label={k.title}>
              <header>
                <h2>{k.title} <span className="muted">{(p.items?.[k.id] ?? []).length}</span></h2>
                {k.add && <Button size="small" kind="ghost" icon={Plus} onClick={() => setItemDialog({ kind: k.id })}>{k.add}</Button>}
              </header>
              {list.length === 0 ? <p className="muted small">{k.empty}</p> : (
                <ul className="project-list">
                  {list.map((item) => (
                    <ItemRow key={item.id} item={item} kind={k.id} onEdit={() => setItemDialog({ kind: k.id, item })} onRemove={() => void removeItem(item)} onLinked={() => setFocus(item)} />
                  ))}
                </ul>
              )}
            </section>
          );
        })}
        <section className="project-section" aria-label="When… then">
          <header>
            <h2>When… then</h2>
            <Button size="small" kind="ghost" icon={Plus} onClick={() => setAddingRule(true)}>Add a rule</Button>
          </header>
          {(p.rules ?? []).length === 0 ? (
            <p className="muted small">{`Tell ${agentName} what to do each time someone on this project emails you. It prepares the work and asks you before anything is sent or changed.`}</p>
          ) : (
            <ul className="project-list">{p.rules!.map((r) => <RuleRow key={r.id} rule={r} agentId={agentId} onChanged={refresh} />)}</ul>
          )}
        </section>
        {(p.work ?? []).length > 0 && (
          <section className="project-section" aria-label="Work">
            <header><h2>Work</h2></header>
            <ul className="project-list">
              {p.work!.map((w) => (
                <li key={w.id}>
                  <button type="button" className="project-work" onClick={() => go('running', w.id)}>
                    <span>{w.name}</span>
                    <span className="muted small">{relativeTime(w.finished_at ?? w.created_at)}</span>
                    <Pill tone={statusPill(w.status)[1] as never}>{WORK_STATUS[w.status] ?? w.status}</Pill>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
      {editing && <ProjectDialog agentId={agentId} agentName={agentName} project={p} onClose={() => setEditing(false)} />}
      {addingRule && <RuleDialog agentId={agentId} agentName={agentName} project={p} onClose={() => setAddingRule(false)} />}
      {itemDialog && <ItemDialog agentId={agentId} projectId={p.id} kind={itemDialog.kind} item={itemDialog.item} onClose={() => setItemDialog(null)} />}
      {removing && (
        <ConfirmDialog
          title={`Remove ${p.name}?`}
          text={`Its workspace goes: the decisions, conversations and people gathered here. Your emails and files are untouched, and anything ${agentName} remembered under it stays${p.parent_name ? ` with ${p.parent_name}` : ''}.`}
          confirmLabel="Remove project"
          danger
          onConfirm={async () => {
            try {
              await agentApi.px(agentId, `project${q(p.id)}`, { method: 'DELETE' });
              void client.invalidateQueries({ queryKey: [agentId, 'projects'] });
              go('projects');
            } catch (failure) {
              toast(userMessage(failure), 'err');
            }
          }}
          onClose={() => setRemoving(false)}
        />
      )}
    </div>
  );
}

export default function ProjectsScreen() {
  const { agent, route } = useSession();
  if (!agent) return null;
  return route.id
    ? <ProjectPage key={route.id} agentId={agent.id} agentName={agent.name} id={route.id} />
    : <ProjectList agentId={agent.id} agentName={agent.name} />;
}
