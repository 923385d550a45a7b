import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { subscribeAgentStream, type AgentEvent, type StreamState } from '../bridge/agentStream';
import { invokeQuietly } from '../bridge/channel';
import { useDevices, useFocus } from '../bridge/hooks';
import { isPrivate, notificationFor } from './notifications';
import { useSession } from '../session/session';

// Which cached answers each live event makes stale.
const REFRESHES: Record<string, string[][]> = {
  'approval.requested': [['approvals'], ['status']],
  'web.notify': [['inbox'], ['status']],
  'browser.handover': [['handovers']],
  'browser.handover_ended': [['handovers']],
};

/** Follows the assistant's live stream: refreshes what changed, tells the person when away. */
export function useLiveReactions(): { streamState: StreamState; working: boolean } {
  const { agent } = useSession();
  const client = useQueryClient();
  const devices = useDevices();
  const focus = useFocus(agent?.id ?? null);
  const [streamState, setStreamState] = useState<StreamState>('closed');
  const [working, setWorking] = useState(false);
  const facts = useRef({ agent, devices: devices.data, focus: focus.data });
  facts.current = { agent, devices: devices.data, focus: focus.data };

  useEffect(() => {
    const onEvent = (event: AgentEvent) => {
      const { agent: a, devices: devs, focus: f } = facts.current;
      if (!a) return;
      const kind = String(event.kind ?? '');
      for (const key of REFRESHES[kind] ?? []) client.invalidateQueries({ queryKey: [a.id, ...key] });
      if (kind.startsWith('work.')) client.invalidateQueries({ queryKey: [a.id, 'work'] });
      if (kind === 'agent.working') setWorking(Array.isArray(event.steps) && event.steps.length > 0);
      if (!document.hidden && document.hasFocus()) return;
      const walledIds = f?.walled ?? [];
      const privateContent = isPrivate(event, {
        thisDevice: devs?.find((d) => d.this_device),
        focusRead: f !== undefined,
        focusWalled: f?.focus != null && walledIds.includes(f.focus),
        walledIds,
      });
      const notification = notificationFor(event, a.id, a.name, privateContent);
      if (notification) invokeQuietly('notify', notification);
    };
    return subscribeAgentStream({ onEvent, onState: setStreamState });
  }, [client]);

  return { streamState, working };
}
