import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { invokeCommand } from '../../bridge/channel';
import { Button } from '../../controls/Button';
import { Modal } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { folderPlace, sessionAge, sessionSize, type ClaudeSession, type Folder } from './folders';

type Props = { folder: Folder; onPick: (id: string) => Promise<unknown>; onClose: () => void };

export function ClaudePicker({ folder, onPick, onClose }: Props) {
  const [search, setSearch] = useState('');
  const [opening, setOpening] = useState<string | null>(null);
  const sessions = useQuery({
    queryKey: ['claude-sessions', folder.id],
    queryFn: () => invokeCommand<ClaudeSession[]>('claude_sessions_list', { folderId: folder.id }),
    staleTime: 0,
    retry: false,
  });
  const all = sessions.data ?? [];
  const shown = all.filter((s) => s.title.toLowerCase().includes(search.trim().toLowerCase()));
  const pick = (id: string) => {
    setOpening(id);
    onPick(id).catch(() => setOpening(null));
  };
  return (
    <Modal title="Continue a Claude Code session" onClose={onClose}>
      <h2 className="dialog-title">Continue a Claude Code session</h2>
      <p className="dialog-text">
        Sessions Claude Code has for <code>{folder.name}</code> ({folderPlace(folder)}). The one you choose opens here and stays in step with Claude Code, so you can carry on in either.
      </p>
      {sessions.isPending ? (
        <Skeleton lines={4} rows />
      ) : sessions.isError ? (
        <ErrorState error={sessions.error} />
      ) : all.length === 0 ? (
        <div className="code-empty small">
          <h2>No Claude Code sessions for this folder</h2>
          <p className="muted">
            Start one here with the Claude Code engine, or run <code>claude</code> in this folder.
          </p>
        </div>
      ) : (
        <>
          {all.length > 6 && <input className="code-search" placeholder="Search by title" aria-label="Search by title" value={search} onChange={(e) => setSearch(e.target.value)} />}
          {shown.length === 0 ? (
            <p className="muted">{`Nothing matches “${search}”.`}</p>
          ) : (
            <ul className="code-sessions">
              {shown.map((s) => (
                <li key={s.id}>
                  <button type="button" disabled={opening !== null} onClick={() => pick(s.id)}>
                    <strong>{s.title}</strong>
                    <span className="muted small">{`${sessionAge(s.modified)} · ${sessionSize(s.bytes)}${opening === s.id ? ' · opening…' : ''}`}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>
          Cancel
        </Button>
      </div>
    </Modal>
  );
}
