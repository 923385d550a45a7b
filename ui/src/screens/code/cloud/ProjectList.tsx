import { useQueryClient } from '@tanstack/react-query';
import { Cloud, FolderCode, KeyRound, Plus } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { userMessage } from '../../../bridge/errors';
import { portalRequest } from '../../../bridge/portal';
import { Button } from '../../../controls/Button';
import { Pill } from '../../../controls/choices';
import { ConfirmDialog, Modal } from '../../../controls/Modal';
import { EmptyState, ErrorState, Skeleton } from '../../../controls/states';
import { useToast } from '../../../controls/toasts';
import { relativeTime } from '../../../format/time';
import { writeHeld } from '../../../controls/accountStore';
import { useSession } from '../../../session/session';
import { CodeHomeBar } from '../CodeHomeBar';
import { withoutScheme } from '../publishRules';
import { FIRST_MESSAGE_KEY, overviewKey, stateLook, useOverview, type ModelChoice, type Overview, type Project } from './cloudProjects';
import { ModelSelect } from './ModelSelect';

const sentence = (failure: unknown) => userMessage(failure, 'Something went wrong');

function OllamaKeyCard({ overview, agentId }: { overview: Overview; agentId: string }) {
  const client = useQueryClient();
  const toast = useToast();
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const refetch = () => client.invalidateQueries({ queryKey: overviewKey(agentId) });
  const save = async () => {
    setBusy(true);
    try {
      await portalRequest('/code-keys/ollama', { method: 'PUT', body: { key: key.trim() } });
      setKey('');
      toast('Key saved', 'ok');
      await refetch();
    } catch (failure) {
      toast(sentence(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    try {
      await portalRequest('/code-keys/ollama', { method: 'DELETE' });
      await refetch();
    } catch (failure) {
      toast(sentence(failure), 'err');
    }
  };
  return (
    <section className="cloud-key" aria-label="Your own model key">
      <h3 className="code-section-title">Your own model key</h3>
      <p className="muted small">
        {`Vorn’s coding model is included. If you have an Ollama Cloud key you can use it instead (${overview.models?.ollama ?? 'Ollama'}): it stays with Vorn, encrypted, and is never put in the project’s computer.`}
      </p>
      {overview.ollama_key ? (
        <div className="cloud-key-row">
          <KeyRound size={16} aria-hidden />
          <span>Your Ollama key is saved.</span>
          <Button size="small" kind="ghost" onClick={() => setAsking(true)}>Remove it</Button>
        </div>
      ) : (
        <form className="cloud-key-row" onSubmit={(e) => { e.preventDefault(); if (key.trim()) void save(); }}>
          <input className="field" type="password" aria-label="Ollama API key" placeholder="Ollama API key" autoComplete="off" spellCheck={false}
            value={key} onChange={(e) => setKey(e.target.value)} />
          <Button size="small" kind="primary" type="submit" busy={busy} disabled={!key.trim()}>Save</Button>
        </form>
      )}
      {asking && (
        <ConfirmDialog title="Remove your Ollama key?" text="Your projects go back to Vorn’s built-in model." confirmLabel="Remove" danger
          onConfirm={remove} onClose={() => setAsking(false)} />
      )}
    </section>
  );
}

function NewProjectDialog({ overview, agentId, onCreated, onClose }: { overview: Overview; agentId: string; onCreated: (p: Project) => void; onClose: () => void }) {
  const client = useQueryClient();
  const [name, setName] = useState('');
  const [notes, setNotes] = useState('');
  const [model, setModel] = useState<ModelChoice>('builtin');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      const project = await portalRequest<Project>('/code', { method: 'POST', body: { agent_id: agentId, name: name.trim(), notes, model } });
      // Handed to the project's first page as its first message, kept with the account that wrote it.
      if (notes.trim()) writeHeld(FIRST_MESSAGE_KEY + project.id, notes);
      await client.invalidateQueries({ queryKey: overviewKey(agentId) });
      onCreated(project);
    } catch (failure) {
      setError(sentence(failure));
      setBusy(false);
    }
  };
  return (
    <Modal title="New project" onClose={onClose}>
      <h2 className="dialog-title">New project</h2>
      <form className="publish-form" onSubmit={(e) => { e.preventDefault(); void create(); }}>
        <label className="field-label" htmlFor="project-name">Name</label>
        <input id="project-name" className="field" autoFocus maxLength={80} placeholder="Offsite site" value={name} onChange={(e) => setName(e.target.value)} />
        <label className="field-label" htmlFor="project-notes">What should it build? <span className="muted">(optional; the agent can read this)</span></label>
        <textarea id="project-notes" className="field" rows={5} value={notes} onChange={(e) => setNotes(e.target.value)}
          placeholder="A one-page site for the March offsite: agenda, venue, who’s coming. Our colours." />
        <ModelSelect id="project-model" value={model} hasKey={overview.ollama_key} ollamaModel={overview.models?.ollama ?? ''} onChange={setModel} />
        <p className="muted small publish-note">
          Your own Claude Code or Codex works on this computer, not in the cloud: choose <strong>On this computer</strong> at the top of Code.
        </p>
      </form>
      {error && <div className="form-error" role="alert">{error}</div>}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} onClick={() => void create()}>Create</Button>
      </div>
    </Modal>
  );
}

function ProjectRow({ project, onOpen }: { project: Project; onOpen: () => void }) {
  const look = stateLook(project.state);
  return (
    <li className="cloud-project">
      <div className="cloud-project-main">
        <div className="cloud-project-head">
          <button type="button" className="link-button cloud-project-name" onClick={onOpen}>{project.name}</button>
          <Pill tone={look.tone}>{look.label}</Pill>
        </div>
        <p className="muted small">
          {[
            project.model === 'ollama' ? `With your key (${project.model_name})` : null,
            `Started ${relativeTime(project.created_at)}`,
          ].filter(Boolean).join(' · ')}
          {project.app?.url && (
            <>
              {' · Published at '}
              <a href={project.app.url} target="_blank" rel="noreferrer">{withoutScheme(project.app.url)}</a>
            </>
          )}
        </p>
        {project.error && <p className="cloud-project-error small">{project.error}</p>}
      </div>
      <Button size="small" onClick={onOpen}>Open</Button>
    </li>
  );
}

/** The cloud place's first page: this assistant's projects and the person's own model key. */
export function ProjectList({ placeSwitch, onOpen }: { placeSwitch: ReactNode; onOpen: (id: string) => void }) {
  const { agent } = useSession();
  const agentId = agent?.id ?? '';
  const overview = useOverview(agentId);
  const [creating, setCreating] = useState(false);
  const enabled = overview.data?.enabled === true;
  const newButton = (
    <Button kind="primary" size="small" icon={Plus} disabled={!enabled} onClick={() => setCreating(true)}>New project</Button>
  );
  let body: ReactNode;
  if (overview.isPending) body = <Skeleton lines={3} rows />;
  else if (overview.isError) body = <ErrorState error={overview.error} onRetry={() => void overview.refetch()} />;
  else if (!enabled) {
    body = <EmptyState icon={Cloud} title="Not set up yet" text="Coding sessions aren’t switched on for this assistant yet. Your administrator will let you know when they are." />;
  } else if (overview.data.projects.length === 0) {
    body = (
      <EmptyState icon={FolderCode} title="No projects yet" actions={newButton}
        text="Start one, describe what you want built, and approve the plan. You’ll see every step, the files and a live preview, and publish it privately when it’s ready." />
    );
  } else {
    body = <ul className="cloud-projects">{overview.data.projects.map((p) => <ProjectRow key={p.id} project={p} onOpen={() => onOpen(p.id)} />)}</ul>;
  }
  return (
    <>
      <CodeHomeBar placeSwitch={placeSwitch}>{newButton}</CodeHomeBar>
      <div className="pane-body code-home">
        <div className="code-home-head">
          <h2>In the cloud</h2>
          <p className="muted">{`Build apps and tools with a coding agent on a computer of its own. ${agent?.name ?? 'Your assistant'} lends it your documents and brand, never your mail or memory.`}</p>
        </div>
        {body}
        {enabled && overview.data && <OllamaKeyCard overview={overview.data} agentId={agentId} />}
      </div>
      {creating && overview.data && (
        <NewProjectDialog overview={overview.data} agentId={agentId} onClose={() => setCreating(false)} onCreated={(p) => { setCreating(false); onOpen(p.id); }} />
      )}
    </>
  );
}
