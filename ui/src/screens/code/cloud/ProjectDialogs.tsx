import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Copy } from 'lucide-react';
import { useState } from 'react';
import { userMessage } from '../../../bridge/errors';
import { segment } from '../../../bridge/pathEncoding';
import { portalRequest } from '../../../bridge/portal';
import { Button } from '../../../controls/Button';
import { ConfirmDialog, Modal } from '../../../controls/Modal';
import { useDialogAction } from '../../../controls/useDialogAction';
import { ErrorState, Skeleton } from '../../../controls/states';
import { useToast } from '../../../controls/toasts';
import { relativeTime, shortDay } from '../../../format/time';
import { InviteForm } from '../../../share/InviteForm';
import { useCopyLink } from '../PublishDialog';
import { CLOUD_VISIBILITY_CHOICES, splitAddresses, VISIBILITIES, withoutScheme, type Visibility } from '../publishRules';
import { accessKey, ollamaName, overviewKey, projectKey, projectPath, useKeepProject, type AccessEntry, type ModelChoice, type Overview, type Project } from './cloudProjects';
import { ModelSelect } from './ModelSelect';

const sentence = (failure: unknown) => userMessage(failure, 'Something went wrong');
const LINK_DAYS = [1, 7, 30, 90];

type DialogProps = { agentId: string; project: Project; onClose: () => void };

/** "Project": its name, notes and model, and deleting it. */
export function ProjectSettingsDialog({ agentId, project, onClose, onDeleted }: DialogProps & { onDeleted: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const keep = useKeepProject(agentId);
  const overview = client.getQueryData<Overview>(overviewKey(agentId));
  const hasKey = overview ? overview.ollama_key : project.model === 'ollama';
  const ollamaModel = overview ? overview.models?.ollama ?? '' : ollamaName(project.model_name);
  const [name, setName] = useState(project.name);
  const [notes, setNotes] = useState(project.notes ?? '');
  const [model, setModel] = useState<ModelChoice>(project.model);
  const { busy, error, run } = useDialogAction(onClose, sentence);
  const [deleting, setDeleting] = useState(false);
  const save = () => run(async () => {
    keep(await portalRequest<Project>(projectPath(project.id), { method: 'PATCH', body: { name: name.trim(), notes, model } }));
  });
  const remove = async () => {
    try {
      await portalRequest(projectPath(project.id), { method: 'DELETE', timeoutMs: 120_000 });
      client.setQueryData<Overview>(overviewKey(agentId), (o) => (o ? { ...o, projects: o.projects.filter((p) => p.id !== project.id) } : o));
      client.removeQueries({ queryKey: projectKey(agentId, project.id) });
      onDeleted();
    } catch (failure) {
      toast(sentence(failure), 'err');
    }
  };
  return (
    <Modal title="Project" onClose={onClose}>
      <h2 className="dialog-title">Project</h2>
      <form className="publish-form" onSubmit={(e) => { e.preventDefault(); void save(); }}>
        <label className="field-label" htmlFor="settings-name">Name</label>
        <input id="settings-name" className="field" maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
        <label className="field-label" htmlFor="settings-notes">Notes for the agent</label>
        <textarea id="settings-notes" className="field" rows={6} value={notes} onChange={(e) => setNotes(e.target.value)} />
        <p className="muted small publish-note">The coding agent can read these, with your documents and brand guides.</p>
        <ModelSelect id="settings-model" value={model} hasKey={hasKey} ollamaModel={ollamaModel} onChange={setModel} />
      </form>
      {error && <div className="form-error" role="alert">{error}</div>}
      <div className="cloud-danger">
        <Button size="small" kind="danger" onClick={() => setDeleting(true)}>Delete this project</Button>
        <p className="muted small">Deleting removes its computer, its files and its addresses. A published app stays until you delete it on the Apps page.</p>
      </div>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} onClick={() => void save()}>Save</Button>
      </div>
      {deleting && (
        <ConfirmDialog title={`Delete “${project.name}”?`} text="Its computer, files and addresses go for good." confirmLabel="Delete" danger
          onConfirm={remove} onClose={() => setDeleting(false)} />
      )}
    </Modal>
  );
}

function accessLine(entry: AccessEntry): string {
  if (entry.uses > 0) {
    const last = entry.last_used ? `, last ${relativeTime(entry.last_used)}` : '';
    return `Opened ${entry.uses} time${entry.uses === 1 ? '' : 's'}${last}`;
  }
  return entry.kind === 'invite' ? 'Invited, not opened yet' : 'Not opened yet';
}

/** Shares the project's live preview by invitation or by a link that expires. */
export function ShareDialog({ agentId, project, onClose }: DialogProps) {
  const client = useQueryClient();
  const toast = useToast();
  const copy = useCopyLink();
  const path = projectPath(project.id, '/preview');
  const access = useQuery({ queryKey: accessKey(agentId, project.id), queryFn: () => portalRequest<AccessEntry[]>(`${path}/access`) });
  const [days, setDays] = useState(7);
  const [link, setLink] = useState<string | null>(null);
  const [linking, setLinking] = useState(false);
  const relist = () => client.invalidateQueries({ queryKey: accessKey(agentId, project.id) });

  const makeLink = async () => {
    setLinking(true);
    try {
      const { url } = await portalRequest<{ url: string }>(`${path}/links`, { method: 'POST', body: { days } });
      setLink(url);
      await navigator.clipboard.writeText(url).then(() => toast('Link created and copied', 'ok'), () => toast('Link created', 'ok'));
      await relist();
    } catch (failure) {
      toast(sentence(failure), 'err');
    } finally {
      setLinking(false);
    }
  };
  const stop = async (entry: AccessEntry) => {
    try {
      await portalRequest(`${path}/access/${segment(entry.id)}`, { method: 'DELETE' });
      toast('They can’t open it any more', 'ok');
      await relist();
    } catch (failure) {
      toast(sentence(failure), 'err');
    }
  };

  const title = `Share “${project.name} preview”`;
  return (
    <Modal title={title} onClose={onClose} className="share-dialog">
      <h2 className="dialog-title">{title}</h2>
      <InviteForm path={`${path}/invites`} inputId="share-email" classes={{ form: 'publish-form', row: 'cloud-inline', note: 'muted small publish-note' }}
        describe={sentence} askAgain={(address) => ({ title: `${address} is already invited`, text: 'Send them a new sign-in link?' })} onInvited={relist} />
      <div className="publish-form">
        <label className="field-label" htmlFor="share-days">Or make a link that works for</label>
        <div className="cloud-inline">
          <select id="share-days" className="field" value={days} onChange={(e) => setDays(Number(e.target.value))}>
            {LINK_DAYS.map((d) => <option key={d} value={d}>{`${d} day${d === 1 ? '' : 's'}`}</option>)}
          </select>
          <Button busy={linking} onClick={() => void makeLink()}>Create link</Button>
        </div>
        {link && (
          <>
            <label className="field-label" htmlFor="share-link">Your new link</label>
            <div className="publish-address">
              <input id="share-link" className="field" readOnly value={link} onFocus={(e) => e.target.select()} />
              <Button size="small" icon={Copy} onClick={() => void copy(link)}>Copy</Button>
            </div>
          </>
        )}
        <p className="muted small publish-note">Anyone with a link can open it until it expires or you stop it here. A link is shown once, when you make it.</p>
      </div>
      <h3 className="publish-list-title">Shared with</h3>
      {access.isPending ? (
        <Skeleton lines={2} rows />
      ) : access.isError ? (
        <ErrorState error={access.error} onRetry={() => void access.refetch()} />
      ) : access.data.length === 0 ? (
        <p className="muted small">Not shared with anyone yet.</p>
      ) : (
        <ul className="publish-apps">
          {access.data.map((entry) => (
            <li key={entry.id} className="publish-app">
              <div>
                <strong>{entry.kind === 'invite' ? entry.email : `Share link${entry.expires_at ? `, works until ${shortDay(entry.expires_at)}` : ''}`}</strong>
                <span className="muted small">{accessLine(entry)}</span>
              </div>
              <Button size="small" kind="ghost" onClick={() => void stop(entry)}>{entry.kind === 'invite' ? 'Remove' : 'Stop link'}</Button>
            </li>
          ))}
        </ul>
      )}
      <div className="dialog-actions">
        <Button kind="primary" onClick={onClose}>Done</Button>
      </div>
    </Modal>
  );
}

/** Publishes what the project's computer built, as a new app or a new version of its app. */
export function CloudPublishDialog({ agentId, project, onClose }: DialogProps) {
  const toast = useToast();
  const keep = useKeepProject(agentId);
  const first = !project.app;
  const [folder, setFolder] = useState('');
  const [name, setName] = useState(project.name.slice(0, 80));
  const [people, setPeople] = useState('');
  const [visibility, setVisibility] = useState<Visibility>('private');
  const { busy, error, run } = useDialogAction(onClose, sentence);
  const title = project.app ? `Publish a new version of ${withoutScheme(project.app.url)}` : 'Publish';
  const publish = () => run(async () => {
    const body = { folder: folder.trim(), share_with: splitAddresses(people), ...(first ? { name: name.trim(), visibility } : {}) };
    const answer = await portalRequest<{ url: string; invited?: Array<{ email: string; error?: string }> }>(projectPath(project.id, '/publish'), { method: 'POST', body, timeoutMs: 180_000 });
    const failed = (answer.invited ?? []).filter((i) => i.error).map((i) => i.email);
    await navigator.clipboard.writeText(answer.url).catch(() => undefined);
    toast(`Published at ${withoutScheme(answer.url)}. Address copied.${failed.length ? ` Couldn’t invite ${failed.join(', ')}` : ''}`, failed.length ? 'info' : 'ok');
    keep(await portalRequest<Project>(projectPath(project.id)));
  });
  return (
    <Modal title={title} onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      <form className="publish-form" onSubmit={(e) => { e.preventDefault(); void publish(); }}>
        <label className="field-label" htmlFor="cloud-folder">Folder to publish</label>
        <input id="cloud-folder" className="field" spellCheck={false} placeholder="Found for you: dist, out or build" value={folder} onChange={(e) => setFolder(e.target.value)} />
        <p className="muted small publish-note">Leave it empty and Vorn finds the built site. Ask the agent to build it first.</p>
        {first && (
          <>
            <label className="field-label" htmlFor="cloud-name">Name</label>
            <input id="cloud-name" className="field" maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
          </>
        )}
        <label className="field-label" htmlFor="cloud-people">Share privately with <span className="muted">(email addresses, optional)</span></label>
        <input id="cloud-people" className="field" placeholder="ana@example.com, ben@example.com" value={people} onChange={(e) => setPeople(e.target.value)} />
        <p className="muted small publish-note">{`They get a sign-in link. Nobody else can open it${project.app ? ', besides whoever you shared it with before' : ''}.`}</p>
        {first && (
          <>
            <label className="field-label" htmlFor="cloud-visibility">Who can open it</label>
            <select id="cloud-visibility" className="field" value={visibility} onChange={(e) => setVisibility(e.target.value as Visibility)}>
              {VISIBILITIES.map((v) => <option key={v} value={v}>{CLOUD_VISIBILITY_CHOICES[v]}</option>)}
            </select>
            <p className="muted small publish-note">You can change this later in Apps. A published app is a website: it has no server or database of its own.</p>
          </>
        )}
      </form>
      {error && <div className="form-error" role="alert">{error}</div>}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} onClick={() => void publish()}>Publish</Button>
      </div>
    </Modal>
  );
}
