import { useQueryClient } from '@tanstack/react-query';
import { useContexts, useFocus } from '../bridge/hooks';
import { agentApi } from '../bridge/portal';
import { userMessage } from '../bridge/errors';
import { useToast } from '../controls/toasts';
import { useSession } from './session';

const ALL = '';

/** Puts the assistant's focus on one business (or none), refreshes everything of it and says so. */
export function useFocusChange(agentId: string | null, said: (businessName: string | undefined) => string) {
  const client = useQueryClient();
  const toast = useToast();
  const businesses = useContexts(agentId).data ?? [];
  return async (contextId: string | null) => {
    if (!agentId) return;
    try {
      await agentApi.px(agentId, 'focus', { method: 'PUT', body: { context_id: contextId } });
      await client.invalidateQueries({ queryKey: [agentId] });
      toast(said(businesses.find((b) => b.id === contextId)?.name), 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };
}

/** "Working across": which business the assistant keeps to, when it has any. */
export function FocusSelector() {
  const { agent } = useSession();
  const agentId = agent?.id ?? null;
  const contexts = useContexts(agentId);
  const focus = useFocus(agentId);
  const change = useFocusChange(agentId, (name) => (name ? `Working in ${name} only` : 'Working across all businesses'));
  const businesses = contexts.data ?? [];
  if (!agentId || businesses.length === 0 || !focus.data) return null;

  return (
    <label className="focus-selector">
      <span>Working across</span>
      <select value={focus.data.focus ?? ALL} onChange={(e) => void change(e.target.value === ALL ? null : e.target.value)}>
        <option value={ALL}>All businesses</option>
        {businesses.map((b) => (
          <option key={b.id} value={b.id}>
            {b.name}
            {b.walled ? ' (walled)' : ''}
          </option>
        ))}
      </select>
    </label>
  );
}
