import { useQuery } from '@tanstack/react-query';
import { TriangleAlert } from 'lucide-react';
import { useEffect } from 'react';
import { invokeCommand, invokeQuietly, listenEvent } from '../bridge/channel';

type MessagesStatus = { supported?: boolean; on?: boolean; problem?: string | null };

const DISK_ACCESS_TEXT =
  'macOS is no longer letting Vorn read Messages (it forgets after an update). Turn Vorn off and on again under Full Disk Access, then reopen Vorn.';

/** Which system setting fixes a problem, when one does. */
export function settingFor(problem: string): 'disk' | 'automation' | null {
  if (/full disk access/i.test(problem)) return 'disk';
  if (problem.includes('control Messages')) return 'automation';
  return null;
}

/** The Messages bridge's status, shared by the sidebar's warning and the Connections list. */
export function useMessagesStatus() {
  const status = useQuery({
    queryKey: ['messages-status'],
    queryFn: () => invokeCommand<MessagesStatus>('messages_status'),
    // A problem can only show while Messages is on, and one appearing comes as messages-changed:
    // an idle window where Messages is off (or unsupported) asks nothing.
    refetchInterval: (query) => (query.state.data?.on ? 5000 : false),
  });
  const { refetch } = status;
  useEffect(() => {
    let remove: (() => void) | undefined;
    let gone = false;
    listenEvent('messages-changed', () => void refetch()).then((r) => (gone ? r() : (remove = r)));
    return () => {
      gone = true;
      remove?.();
    };
  }, [refetch]);
  return status.data;
}

export function MessagesWarning() {
  const status = useMessagesStatus();
  const problem = status?.on ? status.problem : null;
  if (!problem) return null;
  const setting = settingFor(problem);
  return (
    <div className="side-warning" role="alert">
      <div className="side-warning-head">
        <TriangleAlert size={15} aria-hidden />
        <strong>Messages has stopped</strong>
      </div>
      <p>{setting === 'disk' ? DISK_ACCESS_TEXT : problem}</p>
      {setting && (
        <button type="button" className="link-button" onClick={() => invokeQuietly('messages_open_settings', { what: setting })}>
          Open the setting
        </button>
      )}
    </div>
  );
}
