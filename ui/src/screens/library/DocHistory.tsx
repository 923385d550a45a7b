import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Modal } from '../../controls/Modal';
import { Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { fullTime, relativeTime } from '../../format/time';
import { docPath, type PanelProps } from './docPanel';
import { authorWords, capitalised, docContent } from './docRules';

type VersionSummary = { id?: string | number; version: number; title?: string; by?: string; created_at?: unknown; note?: string | null };
type VersionDetail = VersionSummary & { content?: unknown };

/** Versions are addressed by their id, else by their number. */
const versionKey = (v: VersionSummary) => encodeURIComponent(String(v.id ?? v.version));

function VersionDialog({ version, props, onClose }: { version: VersionSummary; props: PanelProps; onClose: () => void }) {
  const { doc, agentId, assistant, settle, reload, editorModule } = props;
  const client = useQueryClient();
  const toast = useToast();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const detail = useQuery({
    queryKey: [agentId, 'docs', doc.id, 'version', String(version.id ?? version.version)],
    queryFn: () => agentApi.px<VersionDetail>(agentId, `${docPath(doc)}/versions/${versionKey(version)}`),
  });
  const n = version.version;
  const label = `Version ${n}`;
  const restore = async () => {
    setBusy(true);
    try {
      if (!(await settle())) return;
      await agentApi.px(agentId, `${docPath(doc)}/versions/${versionKey(version)}/restore`, { method: 'POST', body: { base_version: doc.version } });
      toast(`Version ${n} restored`, 'ok');
      onClose();
      await reload();
      void client.invalidateQueries({ queryKey: [agentId, 'docs', doc.id, 'versions'] });
    } catch (e) {
      if ((e as { status?: number }).status === 409) {
        toast('Someone changed the doc just now. Look at it again, then restore.', 'info');
        onClose();
        await reload();
      } else {
        toast(userMessage(e), 'err');
      }
    } finally {
      setBusy(false);
    }
  };
  const shown = detail.data ?? version;
  return (
    <Modal title={label} onClose={onClose} wide className="doc-version-dialog">
      <h2 className="dialog-title">{label}</h2>
      <p className="muted small">
        {capitalised(authorWords(shown.by, assistant))}, {fullTime(shown.created_at)}
        {shown.note ? `. ${capitalised(shown.note)}` : ''}. Read only.
      </p>
      <div className="doc-version-body">
        {detail.error ? (
          <p className="state-error" role="alert">{userMessage(detail.error)}</p>
        ) : detail.data && editorModule ? (
          <editorModule.DocVersionView content={docContent(detail.data.content)} label={`${label}, read only`} />
        ) : (
          <Skeleton lines={5} />
        )}
      </div>
      {asking ? (
        <div className="doc-restore-ask" role="group" aria-label={`Restore version ${n}?`}>
          <p>
            <strong>Restore version {n}?</strong> The doc goes back to how it was then. The text it has now stays in the history.
          </p>
          <div className="dialog-actions">
            <Button kind="ghost" onClick={() => setAsking(false)}>Cancel</Button>
            <Button kind="primary" busy={busy} onClick={() => void restore()}>Restore</Button>
          </div>
        </div>
      ) : (
        <div className="dialog-actions">
          <Button kind="ghost" onClick={onClose}>Close</Button>
          <Button kind="primary" disabled={!detail.data} onClick={() => setAsking(true)}>Restore this version</Button>
        </div>
      )}
    </Modal>
  );
}

export function DocHistory(props: PanelProps) {
  const { doc, agentId, assistant } = props;
  const [looking, setLooking] = useState<VersionSummary | null>(null);
  const versions = useQuery({
    queryKey: [agentId, 'docs', doc.id, 'versions', doc.version ?? null],
    queryFn: async () => {
      const answer = await agentApi.px(agentId, `${docPath(doc)}/versions`);
      return Array.isArray(answer) ? (answer as VersionSummary[]).filter((v) => typeof v?.version === 'number') : [];
    },
  });
  if (versions.isPending) return <div className="doc-tab-body"><Skeleton lines={4} /></div>;
  if (versions.error) return <div className="doc-tab-body"><p className="muted small">{userMessage(versions.error)}</p></div>;
  const list = versions.data;
  return (
    <div className="doc-tab-body">
      {list.length === 0 ? (
        <p className="muted small">No earlier versions yet. Each save is kept here.</p>
      ) : (
        <ul className="doc-items">
          {list.map((v) => (
            <li key={String(v.id ?? v.version)} className="doc-item doc-version">
              <span className="doc-version-head">
                <strong>Version {v.version}</strong>
                {v.title && v.title !== doc.title && <span className="muted">“{v.title}”</span>}
              </span>
              <span className="muted small" title={fullTime(v.created_at)}>
                {capitalised(authorWords(v.by, assistant))}, {relativeTime(v.created_at)}
              </span>
              {v.note && <span className="small">{capitalised(v.note)}</span>}
              <span className="doc-item-actions">
                <Button size="small" onClick={() => setLooking(v)}>Look</Button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {looking && <VersionDialog version={looking} props={props} onClose={() => setLooking(null)} />}
    </div>
  );
}
