import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Moon, Play, Settings, Upload } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { userMessage } from '../../../bridge/errors';
import { portalRequest } from '../../../bridge/portal';
import { Button } from '../../../controls/Button';
import { Pill } from '../../../controls/choices';
import { EmptyState, ErrorState, Skeleton } from '../../../controls/states';
import { Spinner } from '../../../controls/Spinner';
import { useToast } from '../../../controls/toasts';
import { useSession } from '../../../session/session';
import { CloudSession } from './CloudSession';
import { projectKey, projectPath, stateLook, useKeepProject, type Project } from './cloudProjects';
import { CloudPublishDialog, ProjectSettingsDialog, ShareDialog } from './ProjectDialogs';

const STARTING_POLL_MS = 2500;
type Dialog = 'settings' | 'share' | 'publish' | null;

function CentredState({ title, text, spinner, action }: { title: string; text: string; spinner?: boolean; action?: React.ReactNode }) {
  return (
    <div className="pane-body centred-pane">
      <div className="cloud-state">
        {spinner && <Spinner size={26} />}
        <h2>{title}</h2>
        <p className="muted">{text}</p>
        {action}
      </div>
    </div>
  );
}

/** One cloud project: its start and sleep, its settings and sharing, and its live session while it runs. */
export function ProjectPage({ projectId, onBack }: { projectId: string; onBack: () => void }) {
  const { agent } = useSession();
  const agentId = agent?.id ?? '';
  const toast = useToast();
  const client = useQueryClient();
  const keep = useKeepProject(agentId);
  const query = useQuery({
    queryKey: projectKey(agentId, projectId),
    queryFn: () => portalRequest<Project>(projectPath(projectId)),
    retry: (count, failure) => count < 2 && (failure as { status?: number }).status !== 404,
    refetchInterval: (q) => (q.state.data?.state === 'starting' ? STARTING_POLL_MS : false),
  });
  const project = query.data;
  const [sleeping, setSleeping] = useState(false);
  const [starting, setStarting] = useState(false);
  const [reconnecting, setReconnecting] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  // Once per visit: an asleep project starts by itself, unless the person put it to sleep here.
  const autoStarted = useRef(false);

  const start = async () => {
    setStarting(true);
    try {
      keep(await portalRequest<Project>(projectPath(projectId, '/start'), { method: 'POST' }));
    } catch (failure) {
      toast(userMessage(failure, 'Something went wrong'), 'err');
    } finally {
      setStarting(false);
    }
  };
  const sleep = async () => {
    autoStarted.current = true;
    setSleeping(true);
    try {
      keep(await portalRequest<Project>(projectPath(projectId, '/sleep'), { method: 'POST', timeoutMs: 120_000 }));
    } catch (failure) {
      toast(userMessage(failure, 'Something went wrong'), 'err');
    } finally {
      setSleeping(false);
    }
  };

  useEffect(() => {
    if (!project || autoStarted.current || project.error) return;
    if (project.state === 'asleep' || project.state === 'none') {
      autoStarted.current = true;
      void start();
    }
    // Only the first record of the visit decides.
  }, [project]);

  const refetch = () => void client.invalidateQueries({ queryKey: projectKey(agentId, projectId) });
  const running = project?.state === 'running' && !sleeping;
  const look = project ? stateLook(project.state) : null;

  let body: React.ReactNode;
  if (!project) {
    const status = (query.error as { status?: number } | null)?.status;
    if (query.isPending) body = <div className="pane-body"><Skeleton lines={4} /></div>;
    else if (status === 404) {
      body = <div className="pane-body centred-pane"><EmptyState title="That project is gone" actions={<Button onClick={onBack}>All projects</Button>} /></div>;
    } else body = <div className="pane-body"><ErrorState error={query.error} onRetry={() => void query.refetch()} /></div>;
  } else if (running) {
    body = <CloudSession project={project} onStopped={refetch} onReconnecting={setReconnecting} onShare={() => setDialog('share')} />;
  } else if (sleeping) {
    body = <CentredState spinner title="Going to sleep" text="It’s saving your files first." />;
  } else if (project.state === 'starting' || starting) {
    body = <CentredState spinner title="Getting its computer ready" text="It starts from where you left off. The very first start sets the computer up, which takes a few minutes." />;
  } else {
    body = (
      <CentredState title={project.state === 'asleep' ? 'Asleep' : 'Ready when you are'}
        text="Start it to pick up where you left off. It goes to sleep on its own after a while with nothing to do, keeping your files."
        action={<Button kind="primary" icon={Play} onClick={() => void start()}>Start</Button>} />
    );
  }

  return (
    <>
      <header className="bar drag code-bar">
        <nav className="code-crumbs" aria-label="Where you are">
          <button type="button" className="link-button" onClick={onBack}>All projects</button>
          <span aria-hidden>/</span>
          <span title={project?.name}>{project?.name ?? ''}</span>
        </nav>
        {look && <Pill tone={look.tone}>{look.label}</Pill>}
        {project?.model === 'ollama' && <span className="code-working">{`With your key: ${project.model_name}`}</span>}
        {reconnecting && running && <span className="code-working">Reconnecting…</span>}
        {project && (
          <div className="code-bar-tools">
            {running ? (
              <>
                <Button size="small" icon={Moon} onClick={() => void sleep()}>Sleep</Button>
                <Button size="small" kind="primary" icon={Upload} onClick={() => setDialog('publish')}>Publish</Button>
              </>
            ) : (
              !sleeping && (
                <Button size="small" icon={Play} busy={starting} disabled={project.state === 'starting'} onClick={() => void start()}>
                  {project.state === 'starting' ? 'Starting…' : 'Start'}
                </Button>
              )
            )}
            <Button size="small" icon={Settings} onClick={() => setDialog('settings')}>Project</Button>
          </div>
        )}
      </header>
      {project?.error && <div className="cloud-warning" role="status">{project.error}</div>}
      {body}
      {project && dialog === 'settings' && <ProjectSettingsDialog agentId={agentId} project={project} onClose={() => setDialog(null)} onDeleted={onBack} />}
      {project && dialog === 'share' && <ShareDialog agentId={agentId} project={project} onClose={() => setDialog(null)} />}
      {project && dialog === 'publish' && <CloudPublishDialog agentId={agentId} project={project} onClose={() => setDialog(null)} />}
    </>
  );
}
