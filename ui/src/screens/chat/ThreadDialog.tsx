import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { useContexts, type Thread } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { ConfirmDialog, Modal } from '../../controls/Modal';
import { useToast } from '../../controls/toasts';
import { useSession } from '../../session/session';

type Props = { agentId: string; agentName: string; thread?: Thread; onClose: () => void };

/** Starts a side conversation, or renames, moves or archives one. */
export function ThreadDialog({ agentId, agentName, thread, onClose }: Props) {
  const { go } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const businesses = useContexts(agentId).data ?? [];
  const [title, setTitle] = useState(thread?.title ?? '');
  const [contextId, setContextId] = useState(thread?.context_id ?? '');
  const [busy, setBusy] = useState(false);
  const [archiving, setArchiving] = useState(false);
  const heading = thread ? 'Edit' : 'New side conversation';
  const refreshThreads = () => client.invalidateQueries({ queryKey: [agentId, 'threads'] });

  const save = async () => {
    setBusy(true);
    try {
      const body = { title: title.trim(), context_id: contextId || null };
      if (thread) {
        await agentApi.px(agentId, `threads/${encodeURIComponent(thread.id)}`, { method: 'PATCH', body });
        toast('Saved', 'ok');
      } else {
        const made = await agentApi.px<Thread>(agentId, 'threads', { method: 'POST', body });
        go('chat', made.id);
      }
      await refreshThreads();
      onClose();
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(false);
    }
  };
  const archive = async () => {
    try {
      await agentApi.px(agentId, `threads/${encodeURIComponent(thread!.id)}`, { method: 'PATCH', body: { archived: true } });
      toast('Conversation archived', 'ok');
      await refreshThreads();
      onClose();
      go('chat');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };

  return (
    <>
      <Modal title={heading} onClose={onClose}>
        <h2 className="dialog-title">{heading}</h2>
        {thread && <p className="dialog-text">Rename, move to a business or archive</p>}
        <label className="field-label" htmlFor="thread-title">What it’s about</label>
        <input id="thread-title" className="field" maxLength={80} placeholder="For example: hiring a studio manager" value={title}
          onChange={(e) => setTitle(e.target.value)} autoFocus />
        {businesses.length > 0 && (
          <>
            <label className="field-label thread-field" htmlFor="thread-business">Business</label>
            <select id="thread-business" className="field" value={contextId} onChange={(e) => setContextId(e.target.value)}>
              <option value="">No particular business</option>
              {businesses.map((b) => <option key={b.id} value={b.id}>{b.name}{b.walled ? ' (walled)' : ''}</option>)}
            </select>
            <p className="muted small">{agentName} works on it with that business’s information only. A walled business’s conversation opens only while you’re focused on it.</p>
          </>
        )}
        <div className="dialog-actions">
          {thread && <Button kind="danger" className="dialog-left" onClick={() => setArchiving(true)}>Archive</Button>}
          <Button kind="ghost" onClick={onClose}>Cancel</Button>
          <Button kind="primary" busy={busy} onClick={() => void save()}>{thread ? 'Save' : 'Start'}</Button>
        </div>
      </Modal>
      {archiving && (
        <ConfirmDialog title="Archive this conversation?" confirmLabel="Archive" danger onClose={() => setArchiving(false)} onConfirm={archive}
          text={`${agentName} keeps a summary of it and what it learned, and you can find it again by asking.`} />
      )}
    </>
  );
}
