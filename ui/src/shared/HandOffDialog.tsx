import { useQueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { userMessage } from '../bridge/errors';
import { useContexts, type WorkRun } from '../bridge/hooks';
import { agentApi } from '../bridge/portal';
import { Button } from '../controls/Button';
import { Modal } from '../controls/Modal';
import { useToast } from '../controls/toasts';
import { AttachmentField } from '../files/AttachmentField';
import { toServiceFiles, type ChosenFile } from '../files/chosen';
import { useSession } from '../session/session';
import './work.css';

/** The business select shared by the two dialogs; changing it empties the chosen files. */
export function BusinessField({ agentId, value, onChange }: { agentId: string; value: string; onChange: (id: string) => void }) {
  const businesses = useContexts(agentId).data ?? [];
  if (businesses.length === 0) return null;
  return (
    <>
      <label className="field-label" htmlFor="work-business">Business</label>
      <select id="work-business" className="field" value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">General</option>
        {businesses.map((b) => <option key={b.id} value={b.id}>{b.name}{b.walled ? ' (walled)' : ''}</option>)}
      </select>
    </>
  );
}

/** Business and files: the files were chosen for one business, so another business starts with none. */
function useBusinessAndFiles() {
  const toast = useToast();
  const [contextId, setContextId] = useState('');
  const [files, setFiles] = useState<ChosenFile[]>([]);
  const [uploading, setUploading] = useState(false);
  const changeBusiness = (id: string) => {
    if (files.length > 0) {
      setFiles([]);
      toast('Choose the files again for this business');
    }
    setContextId(id);
  };
  return { contextId, changeBusiness, files, setFiles, uploading, setUploading };
}

type ShellProps = { title: string; lead?: string; submitLabel: string; canSubmit: boolean; busy: boolean; uploading: boolean; onSubmit: () => void; onClose: () => void; children: ReactNode };

function WorkDialog({ title, lead, submitLabel, canSubmit, busy, uploading, onSubmit, onClose, children }: ShellProps) {
  return (
    <Modal title={title} onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      {lead && <p className="dialog-text">{lead}</p>}
      <form className="hand-off-form" onSubmit={(e) => { e.preventDefault(); if (canSubmit && !uploading) onSubmit(); }}>
        {children}
      </form>
      <div className="dialog-actions">
        {uploading && <span className="muted small dialog-left">Wait for the upload to finish</span>}
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} disabled={!canSubmit || uploading} onClick={onSubmit}>{submitLabel}</Button>
      </div>
    </Modal>
  );
}

/** "Hand something off": a new run in the background. */
export function HandOffDialog({ onClose }: { onClose: () => void }) {
  const { agent, go } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const name = agent?.name ?? 'Vorn';
  const [title, setTitle] = useState('');
  const [instructions, setInstructions] = useState('');
  const [busy, setBusy] = useState(false);
  const b = useBusinessAndFiles();
  if (!agent) return null;
  const start = async () => {
    setBusy(true);
    try {
      const run = await agentApi.px<WorkRun>(agent.id, 'work', {
        method: 'POST',
        body: { title: title.trim(), instructions: instructions.trim(), context_id: b.contextId || null, files: toServiceFiles(b.files) },
      });
      void client.invalidateQueries({ queryKey: [agent.id, 'work'] });
      toast(`${name} is on it`, 'ok');
      onClose();
      go('running', run?.id ?? null);
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <WorkDialog title="Hand something off" lead={`${name} works on it in the background and tells you when it’s done.`} submitLabel="Start"
      canSubmit={Boolean(title.trim() && instructions.trim())} busy={busy} uploading={b.uploading} onSubmit={() => void start()} onClose={onClose}>
      <label className="field-label" htmlFor="hand-off-title">Title</label>
      <input id="hand-off-title" className="field" maxLength={200} value={title} onChange={(e) => setTitle(e.target.value)} autoFocus />
      <BusinessField agentId={agent.id} value={b.contextId} onChange={b.changeBusiness} />
      <label className="field-label" htmlFor="hand-off-what">What should {name} do?</label>
      <textarea id="hand-off-what" className="field" rows={4} placeholder="Be specific: which account, who it’s for, and what done looks like."
        value={instructions} onChange={(e) => setInstructions(e.target.value)} />
      <AttachmentField agentId={agent.id} agentName={name} contextId={b.contextId || null} value={b.files} onChange={b.setFiles} onBusy={b.setUploading} />
    </WorkDialog>
  );
}

/** The date field's day as a time: the end of the working day, so "due" reads as that day. */
export const dueFromDate = (day: string): number | null => {
  if (!day) return null;
  const at = new Date(`${day}T17:00:00`);
  return Number.isNaN(at.getTime()) ? null : Math.round(at.getTime() / 1000);
};

/** "Add a promise": one the person made, or one made to them. */
export function AddPromiseDialog({ onClose }: { onClose: () => void }) {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const [title, setTitle] = useState('');
  const [owner, setOwner] = useState<'principal' | 'other'>('principal');
  const [counterparty, setCounterparty] = useState('');
  const [due, setDue] = useState('');
  const [busy, setBusy] = useState(false);
  const b = useBusinessAndFiles();
  if (!agent) return null;
  const add = async () => {
    setBusy(true);
    try {
      await agentApi.px(agent.id, 'commitments', {
        method: 'POST',
        body: { title: title.trim(), owner, counterparty: counterparty.trim(), due: dueFromDate(due), context_id: b.contextId || null, files: toServiceFiles(b.files) },
      });
      void client.invalidateQueries({ queryKey: [agent.id, 'commitments'] });
      toast('Added', 'ok');
      onClose();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <WorkDialog title="Add a promise" submitLabel="Add" canSubmit={Boolean(title.trim())} busy={busy} uploading={b.uploading} onSubmit={() => void add()} onClose={onClose}>
      <label className="field-label" htmlFor="promise-what">What</label>
      <input id="promise-what" className="field" maxLength={300} value={title} onChange={(e) => setTitle(e.target.value)} autoFocus />
      <fieldset className="owner-choice">
        <legend className="field-label">Who owes it</legend>
        <label><input type="radio" name="promise-owner" checked={owner === 'principal'} onChange={() => setOwner('principal')} /> I do</label>
        <label><input type="radio" name="promise-owner" checked={owner === 'other'} onChange={() => setOwner('other')} /> They do</label>
      </fieldset>
      <label className="field-label" htmlFor="promise-who">To or from</label>
      <input id="promise-who" className="field" value={counterparty} onChange={(e) => setCounterparty(e.target.value)} />
      <label className="field-label" htmlFor="promise-due">Due</label>
      <input id="promise-due" className="field" type="date" value={due} onChange={(e) => setDue(e.target.value)} />
      <BusinessField agentId={agent.id} value={b.contextId} onChange={b.changeBusiness} />
      <AttachmentField agentId={agent.id} agentName={agent.name} contextId={b.contextId || null} value={b.files} onChange={b.setFiles} onBusy={b.setUploading} />
    </WorkDialog>
  );
}
