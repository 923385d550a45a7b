import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../bridge/errors';
import { agentApi } from '../bridge/portal';
import { useToast } from '../controls/toasts';
import { useSession } from '../session/session';

// One interview starts at a time, wherever it was asked for.
let starting = false;

/** Starts setup or a monthly review, lists its conversation at once and opens it with its first message ready to send. */
export function useStartInterview() {
  const { agent, askInChat } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const [busy, setBusy] = useState<'setup' | 'review' | null>(null);
  const start = async (kind: 'setup' | 'review') => {
    if (!agent || starting) return;
    starting = true;
    setBusy(kind);
    try {
      const answer = await agentApi.px<{ thread_id?: string; first_message?: string }>(agent.id, 'interviews', { method: 'POST', body: { kind } });
      await client.invalidateQueries({ queryKey: [agent.id, 'threads'] });
      void client.invalidateQueries({ queryKey: [agent.id, 'status'] });
      void client.invalidateQueries({ queryKey: [agent.id, 'interviews'] });
      const first = answer?.first_message?.trim() || (kind === 'setup' ? 'Let’s set you up.' : 'Let’s do your monthly review.');
      askInChat(answer?.thread_id ?? null, first, true);
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      starting = false;
      setBusy(null);
    }
  };
  return { starting: busy, start, anyStarting: () => starting };
}
