import { useQueryClient } from '@tanstack/react-query';
import { useContexts, useFocus } from '../bridge/hooks';
import { agentApi } from '../bridge/portal';
import { userMessage } from '../bridge/errors';
import { useToast } from '../controls/toasts';
import { useSession } from './session';

const ALL = '';

/** "Working across": which business the assistant keeps to, when it has any. */
export function FocusSelector() {
  const { agent } = useSession();
  const agentId = agent?.id ?? null;
  const contexts = useContexts(agentId);
  const focus = useFocus(agentId);
  const client = useQueryClient();
  const toast = useToast();
  const businesses = contexts.data ?? [];
  if (!agentId || businesses.length === 0 || !focus.data) return null;

  const change = async (value: string) => {
    const contextId = value === ALL ? null : value;
    try {
      await agentApi.px(agentId, 'focus', { method: 'PUT', body: { context_id: contextId } });
      await client.invalidateQueries({ queryKey: [agentId] });
      const name = businesses.find((b) => b.id === contextId)?.name;
      toast(name ? `Working in ${name} only` : 'Working across all businesses', 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };

  return (
    <label className="focus-selector">
      <span>Working across</span>
      <select value={focus.data.focus ?? ALL} onChange={(e) => void change(e.target.value)}>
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
