import { FileText, Library, Upload, X } from 'lucide-react';
import { useRef, useState } from 'react';
import { userMessage } from '../bridge/errors';
import { uploadToAssistant } from '../bridge/portal';
import { Button } from '../controls/Button';
import { useToast } from '../controls/toasts';
import { addChosen, libraryFile, TOO_MANY, type ChosenFile } from './chosen';
import { FilePicker } from './FilePicker';
import './files.css';

type Uploaded = { doc_id?: string; title?: string; path?: string; ok?: boolean; error?: string };

type Props = {
  agentId: string;
  agentName: string;
  contextId: string | null;
  value: ChosenFile[];
  onChange: (files: ChosenFile[]) => void;
  /** Told while an upload runs, so the caller can hold its submit. */
  onBusy?: (busy: boolean) => void;
};

/** "Files": chips of the chosen files, an upload to the library, and the library and Drive picker. */
export function AttachmentField({ agentId, agentName, contextId, value, onChange, onBusy }: Props) {
  const toast = useToast();
  const input = useRef<HTMLInputElement>(null);
  const [uploading, setUploading] = useState(false);
  const [picking, setPicking] = useState(false);

  const upload = async (files: File[]) => {
    if (files.length === 0) return;
    setUploading(true);
    onBusy?.(true);
    try {
      const answer = await uploadToAssistant(agentId, 'documents', {
        fields: contextId ? { context_id: contextId } : {}, files, field: 'files', timeoutMs: 300_000,
      });
      const results = (Array.isArray(answer) ? answer : []) as Uploaded[];
      const added = results.filter((r) => r.doc_id).map((r) => libraryFile(r.doc_id!, r.title || r.path || r.doc_id!, 'Uploaded'));
      const next = addChosen(value, added);
      if (next.refused) toast(TOO_MANY, 'err');
      onChange(next.list);
      const unread = results.filter((r) => r.ok === false).map((r) => r.title ?? '');
      if (unread.length) toast(`Couldn’t read ${unread.join(', ')}`, 'err');
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setUploading(false);
      onBusy?.(false);
      if (input.current) input.current.value = '';
    }
  };

  return (
    <div className="attachments" role="group" aria-label="Files">
      <span className="field-label">Files <span className="muted">(optional)</span></span>
      {value.length > 0 && (
        <ul className="file-chips chosen-chips">
          {value.map((f) => (
            <li key={f.key} className="file-chip" title={f.where}>
              <FileText size={12} aria-hidden />
              <span className="chip-name">{f.name}</span>
              <button type="button" aria-label={`Remove ${f.name}`} onClick={() => onChange(value.filter((x) => x.key !== f.key))}>
                <X size={12} aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="row-actions">
        <Button size="small" icon={Upload} busy={uploading} onClick={() => input.current?.click()}>{uploading ? 'Uploading…' : 'Upload'}</Button>
        <Button size="small" icon={Library} onClick={() => setPicking(true)}>Library or Drive</Button>
        <input ref={input} type="file" multiple hidden aria-label="Upload files" onChange={(e) => void upload([...(e.target.files ?? [])])} />
      </div>
      {picking && (
        <FilePicker agentId={agentId} agentName={agentName} contextId={contextId} chosen={value} onConfirm={onChange} onClose={() => setPicking(false)} />
      )}
    </div>
  );
}
