import { isDemoMode } from '../../bridge/demoMode';
import { userMessage } from '../../bridge/errors';
import { useProxy } from '../../bridge/hooks';
import { proxyPath, saveFile } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { relativeTime, toDate } from '../../format/time';
import { formatSize } from '../../format/words';
import { FileViewer } from '../../files/FileViewer';
import { useAgent } from '../../session/session';
import { FileLine } from '../../shared/ReferenceFiles';
import { useState } from 'react';
import '../../shared/knows.css';
import './library.css';

type MadeFile = { path: string; bytes?: number; modified?: unknown };

const fileName = (path: string) => path.split('/').pop() || path;
/** A made file's time; a clock ahead of ours shows it as now. */
const madeWhen = (value: unknown) => {
  const at = toDate(value)?.getTime();
  return at === undefined ? '' : relativeTime(Math.min(at, Date.now()));
};
const downloadAddress = (agentId: string, path: string) =>
  proxyPath(agentId, `files/download?path=${encodeURIComponent(path).replace(/\./g, '%2E')}`);

export default function LibraryFilesScreen() {
  const agent = useAgent();
  const toast = useToast();
  const outbox = useProxy<MadeFile[]>(agent.id, { key: ['outbox'], path: 'files?dir=outbox', list: true });
  const [viewing, setViewing] = useState<string | null>(null);
  const list = [...(outbox.data ?? [])].sort((a, b) => (toDate(b.modified)?.getTime() ?? 0) - (toDate(a.modified)?.getTime() ?? 0));
  const download = async (path: string) => {
    if (isDemoMode()) {
      toast('Files aren’t saved in the demo', 'info');
      return;
    }
    try {
      if (await saveFile(downloadAddress(agent.id, path), fileName(path))) toast(`${fileName(path)} saved`, 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    }
  };
  return (
    <div className="pane-body library-files">
      <header className="know-head">
        <h2>Files</h2>
        <p className="muted">Briefs, drafts and spreadsheets {agent.name} has prepared for you. Reference documents you give it to learn from are under Assistant, What it knows.</p>
      </header>
      <section className="know-card" aria-label={`Made by ${agent.name}`}>
        <h3>Made by {agent.name}</h3>
        {outbox.isPending ? <Skeleton rows lines={3} /> : outbox.isError ? (
          <ErrorState error={outbox.error} assistantName={agent.name} onRetry={() => void outbox.refetch()} />
        ) : list.length === 0 ? (
          <p className="muted">Briefs, drafts and spreadsheets {agent.name} prepares for you will appear here.</p>
        ) : (
          <ul className="file-lines">
            {list.map((f) => (
              <FileLine key={f.path} name={fileName(f.path)} facts={[f.bytes !== undefined ? formatSize(f.bytes) : '', madeWhen(f.modified)].filter(Boolean).join(' · ')}
                actions={<>
                  <Button size="small" onClick={() => setViewing(f.path)}>View</Button>
                  <Button size="small" kind="ghost" onClick={() => void download(f.path)}>Download</Button>
                </>} />
            ))}
          </ul>
        )}
      </section>
      {viewing && <FileViewer agentId={agent.id} path={viewing} onClose={() => setViewing(null)} />}
    </div>
  );
}
