// What a live-stream event becomes as a system notification, while the window is not in front.
import type { AgentEvent } from '../bridge/agentStream';
import { isBrowserId } from '../session/sections';

export type Notification = { title: string; body: string; approval?: { agent_id: string; id: string }; open?: string };

export type PrivacyFacts = {
  thisDevice: { previews?: boolean } | undefined;
  focusRead: boolean;
  focusWalled: boolean;
  walledIds: string[];
};

/** Content shows only on a known device with previews on, outside walled businesses. */
export function isPrivate(event: AgentEvent, facts: PrivacyFacts): boolean {
  if (!facts.thisDevice || !facts.focusRead || !facts.thisDevice.previews || facts.focusWalled) return true;
  if (event.locked || event.untrusted || event.private) return true;
  return typeof event.context_id === 'string' && facts.walledIds.includes(event.context_id);
}

const firstLine = (text: unknown, max: number) => (typeof text === 'string' ? text.trim().split('\n')[0].trim().slice(0, max) : '');

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;
const isSingleLine = (text: unknown): text is string =>
  typeof text === 'string' && text.trim() !== '' && text.trim().length <= 180 && !CONTROL.test(text.trim());

export function notificationFor(event: AgentEvent, agentId: string, agentName: string, privateContent: boolean): Notification | null {
  switch (event.kind) {
    case 'approval.requested': {
      const title = `${agentName} needs your approval`;
      if (privateContent) return { title, body: 'Open Vorn to see what it wants to do.' };
      if (isSingleLine(event.summary) && typeof event.id === 'string') {
        return { title, body: event.summary.trim(), approval: { agent_id: agentId, id: event.id } };
      }
      return { title, body: firstLine(event.summary, 200) || 'Open Today to decide.' };
    }
    case 'browser.handover': {
      if (!isBrowserId(event.id)) return null;
      const title = event.where === 'mac' ? 'Waiting for you in Chromium on this computer' : `${agentName} needs you in the browser`;
      const open = `vorn://browser/${event.id}`;
      if (privateContent) return { title, body: 'Open Vorn to finish a step in the browser yourself.', open };
      const host = firstLine(event.host, 80);
      const reason = firstLine(event.reason, 180);
      return { title, body: `${host ? `On ${host}` : 'In the browser'}: ${reason || 'a step only you should do.'}`, open };
    }
    case 'web.notify':
      if (typeof event.text !== 'string' || event.text.trim() === '') return null;
      return { title: agentName, body: privateContent ? 'There’s something new for you in Vorn.' : firstLine(event.text, 200) };
    default:
      return null;
  }
}
