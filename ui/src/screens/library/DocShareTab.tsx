import { Download, Upload, X } from 'lucide-react';
import { useRef, useState } from 'react';
import { isDemoMode } from '../../bridge/demoMode';
import { userMessage } from '../../bridge/errors';
import { agentApi, proxyPath, saveFile, uploadToAssistant } from '../../bridge/portal';
import { Button, IconButton } from '../../controls/Button';
import { useToast } from '../../controls/toasts';
import { workspaceFile } from '../../files/chosen';
import { FilePicker } from '../../files/FilePicker';
import { docPath, type PanelProps } from './docPanel';
import { exportFileName, liveLinks, uploadOutcome, type UploadResult } from './docRules';

const fileName = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

export function DocShareTab({ doc, agentId, assistant, settle, reload, onShare }: PanelProps) {
  const toast = useToast();
  const [choosing, setChoosing] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [exporting, setExporting] = useState<string | null>(null);
  const uploadField = useRef<HTMLInputElement>(null);
  const files = Array.isArray(doc.files) ? doc.files.filter((f): f is string => typeof f === 'string') : [];
  const links = liveLinks(doc.live_links);
  const patchFiles = (list: string[]) => agentApi.px(agentId, docPath(doc), { method: 'PATCH', body: { files: list } });

  const save = async (path: string) => {
    const name = fileName(path);
    if (isDemoMode()) {
      toast('Files aren’t saved in the demo', 'info');
      return;
    }
    try {
      if (await saveFile(proxyPath(agentId, `files/download?path=${encodeURIComponent(path)}`), name)) toast(`${name} saved`, 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };

  const remove = async (path: string) => {
    setRemoving(path);
    try {
      await patchFiles(files.filter((f) => f !== path));
      await reload();
      toast(`${fileName(path)} removed`, 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setRemoving(null);
    }
  };

  const upload = async (chosen: File[]) => {
    if (!chosen.length) return;
    setUploading(true);
    try {
      const answer = await uploadToAssistant(agentId, 'documents', { fields: {}, files: chosen });
      const outcome = uploadOutcome(Array.isArray(answer) ? (answer as UploadResult[]) : [], chosen.map((f) => f.name), files);
      if (outcome.added.length) {
        await patchFiles(outcome.list);
        await reload();
      }
      toast(outcome.message, outcome.failed ? 'err' : 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setUploading(false);
      if (uploadField.current) uploadField.current.value = '';
    }
  };

  const exportAs = async (format: 'docx' | 'pdf') => {
    setExporting(format);
    try {
      if (!(await settle())) return;
      if (isDemoMode()) {
        toast('Exports aren’t saved in the demo', 'info');
        return;
      }
      const path = proxyPath(agentId, `docs/${encodeURIComponent(doc.id)}/export?format=${format}`);
      if (await saveFile(path, exportFileName(doc.title ?? '', format))) toast('Saved', 'ok');
    } catch (e) {
      toast(userMessage(e, 'Couldn’t export it'), 'err');
    } finally {
      setExporting(null);
    }
  };

  return (
    <div className="doc-tab-body">
      <section className="doc-share-part">
        <h3>Sharing</h3>
        <p className="small">
          {links > 0 ? `${links} link${links > 1 ? 's' : ''} working now.` : 'Not shared.'}
          {' '}Share to let someone view, comment on or edit it, with or without their own assistant.
        </p>
        <Button size="small" onClick={onShare}>Share…</Button>
      </section>
      <section className="doc-share-part">
        <h3>Files for their assistant</h3>
        <p className="muted small">
          A guest’s assistant reads only this doc and the files you add here. Files you upload also go into {assistant}’s library.
        </p>
        {files.length > 0 && (
          <ul className="doc-files">
            {files.map((path) => {
              const name = fileName(path);
              return (
                <li key={path}>
                  <span className="doc-file-name" title={path}>{name}</span>
                  <IconButton label={`Save ${name}`} icon={Download} onClick={() => void save(path)} />
                  <IconButton label={`Remove ${name}`} icon={X} disabled={removing === path} onClick={() => void remove(path)} />
                </li>
              );
            })}
          </ul>
        )}
        <span className="doc-item-actions">
          <Button size="small" onClick={() => setChoosing(true)}>Choose files</Button>
          <Button size="small" icon={Upload} busy={uploading} onClick={() => uploadField.current?.click()}>Upload…</Button>
          <input ref={uploadField} type="file" multiple hidden aria-label="Files to upload" onChange={(e) => void upload([...(e.target.files ?? [])])} />
        </span>
      </section>
      <section className="doc-share-part">
        <h3>Export</h3>
        <span className="doc-item-actions">
          <Button size="small" busy={exporting === 'docx'} disabled={exporting !== null} onClick={() => void exportAs('docx')}>Word</Button>
          <Button size="small" busy={exporting === 'pdf'} disabled={exporting !== null} onClick={() => void exportAs('pdf')}>PDF</Button>
        </span>
      </section>
      {choosing && (
        <FilePicker
          agentId={agentId}
          agentName={assistant}
          contextId={null}
          sources={['workspace']}
          chosen={files.map((p) => workspaceFile(p, 'Attached'))}
          title="Files for their assistant"
          lead="A guest’s assistant can read these files beside the doc, and nothing else of yours."
          confirmLabel="Save"
          onConfirm={async (chosen) => {
            await patchFiles(chosen.flatMap((f) => (f.path ? [f.path] : [])));
            toast('Files saved', 'ok');
            await reload();
          }}
          onClose={() => setChoosing(false)}
        />
      )}
    </div>
  );
}
