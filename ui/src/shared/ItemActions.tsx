import { useQuery, useQueryClient } from '@tanstack/react-query';
import { userMessage } from '../bridge/errors';
import { agentApi } from '../bridge/portal';
import { segment } from '../bridge/pathEncoding';
import { Button } from '../controls/Button';
import { Spinner } from '../controls/Spinner';
import { useToast } from '../controls/toasts';
import { useSession } from '../session/session';
import { plateEntry, reminderText, type PlateAction, type PlateEntry } from './commitmentRules';

/** The service's list of what can be done with each item. */
export function usePlate(agentId: string | null) {
  return useQuery({
    queryKey: [agentId, 'plate'],
    queryFn: () => agentApi.px<{ items?: PlateEntry[] }>(agentId as string, 'plate'),
    enabled: agentId !== null,
    retry: false,
    staleTime: 20_000,
  });
}

const REFRESHED = ['plate', 'todos', 'commitments', 'tasks', 'goals', 'work', 'status'];

type Props = {
  itemKey: string;
  title: string;
  /** Actions this screen does itself, by action id; anything else goes to the service. */
  local: Record<string, () => void>;
  /** Buttons shown when the service has no entry for this item. */
  fallback: React.ReactNode;
  skip?: string[];
  screen: string;
  onDone: () => void;
};

/** The item's actions as the service lists them, with the screen's own buttons when it lists none. */
export function ItemActions({ itemKey, title, local, fallback, skip = [], screen, onDone }: Props) {
  const { agent, tellInChat } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const plate = usePlate(agent?.id ?? null);
  if (!agent) return null;
  if (plate.isPending) return <div className="item-actions" aria-busy="true"><Spinner size={14} /></div>;
  const entry = plate.isSuccess ? plateEntry(plate.data?.items, itemKey) : null;
  const tell = (starter?: string) => tellInChat({ title, view: { screen, key: itemKey }, starter });
  const tellLabel = `Tell ${agent.name} about this`;
  // The name starts with the words shown, so that saying them reaches the button.
  const tellName = `${tellLabel}: ${title}`;
  const tellButton = <Button kind="ghost" aria-label={tellName} onClick={() => tell()}>{tellLabel}</Button>;
  if (!entry) return <div className="item-actions">{fallback}{tellButton}</div>;
  const actions = (entry.actions ?? []).filter((a) => !skip.includes(a.id) && (a.kind !== 'open' || a.id in local));
  const run = async (a: PlateAction) => {
    if (a.id in local) return local[a.id]();
    if (a.kind === 'tell') return tell(a.starter);
    try {
      const answer = await agentApi.px<{ did?: string }>(agent.id, `plate/${segment(entry.key)}/act`, {
        method: 'POST', body: { action: a.action ?? a.id, ...(a.when ? { when: a.when } : {}), ...(a.suggestion_id ? { suggestion_id: a.suggestion_id } : {}) },
      });
      toast(answer?.did || 'Done', 'ok');
      for (const key of REFRESHED) void client.invalidateQueries({ queryKey: [agent.id, key] });
      if (a.action !== 'remind' && a.action !== 'move') onDone();
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };
  const reminder = reminderText(entry.reminder_at);
  return (
    <div className="item-actions">
      {reminder && <span className="muted small">{reminder}</span>}
      {actions.map((a, i) => (
        <Button key={a.id} kind={a.danger ? 'danger' : i === 0 && a.kind !== 'tell' ? 'primary' : 'ghost'} onClick={() => void run(a)}
          aria-label={a.label === tellLabel ? tellName : undefined}>
          {a.label}
        </Button>
      ))}
    </div>
  );
}
