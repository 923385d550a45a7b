import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useRef } from 'react';
import { hasNativeBridge, listenEvent } from '../bridge/channel';
import { writeHeldNow } from '../controls/accountStore';
import { dialogIsOpen, whenNoDialog } from '../controls/Modal';
import { useToast } from '../controls/toasts';
import { isBrowserId, isPlace, KNOWN_WORDS, PLACES } from '../session/sections';
import { useSession } from '../session/session';

type Actions = { togglePalette: () => void };

// Said when the window's page was loaded again because the process showing it ended.
export const RESTORED_LINE = 'The window stopped unexpectedly and was opened again.';

/**
 * Keyboard shortcuts, and the shell's `menu`, `deep-link`, `approval-decided`, `interface-restored` and `write-held`
 * events (the application is ending: what the account's store holds is written now). A shortcut or
 * menu item that goes elsewhere does nothing while a dialog is open: leaving would lose what was typed
 * in it. The palette's toggles (Ctrl+K, or its menu item) decide for themselves. A link from outside
 * (another program, a notification, a second launch) was not the person's choice to discard the
 * dialog either: it waits until the dialog closes.
 */
export function useShellEvents({ togglePalette }: Actions): void {
  const session = useSession();
  const client = useQueryClient();
  const toast = useToast();
  // Handlers read the latest session without re-registering the listeners on every render.
  const latest = useRef({ session, togglePalette });
  latest.current = { session, togglePalette };

  // Listening from the commit that first shows the shell, so that a shortcut pressed the moment it
  // appears is not lost to an effect still waiting for the next frame.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey || e.shiftKey) return;
      // Inside the desktop shell the application menu owns these and sends `menu` events.
      if (hasNativeBridge()) return;
      const { session: s, togglePalette: toggle } = latest.current;
      const key = e.key.toLowerCase();
      const place = /^[1-9]$/.test(key) ? PLACES[Number(key) - 1] : undefined;
      if (key !== 'k' && key !== 'n' && key !== ',' && !place) return;
      e.preventDefault();
      if (key === 'k') toggle();
      else if (dialogIsOpen()) return;
      else if (key === 'n') s.newConversation();
      else if (key === ',') s.go('settings');
      else if (place) s.openPlace(place.id);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    const onMenu = (payload: unknown) => {
      const { session: s, togglePalette: toggle } = latest.current;
      if (payload === 'search') toggle();
      else if (dialogIsOpen()) return;
      else if (payload === 'new-conversation') s.newConversation();
      else if (typeof payload === 'string' && payload.startsWith('go:')) {
        const word = payload.slice(3);
        if (isPlace(word)) s.openPlace(word);
        else if (KNOWN_WORDS.has(word)) s.go(word);
      }
    };
    const onDeepLink = (payload: unknown) => {
      const { section, id } = (payload ?? {}) as { section?: unknown; id?: unknown };
      if (typeof section !== 'string' || !KNOWN_WORDS.has(section)) return;
      const arg = typeof id === 'string' && id !== '' ? id : null;
      if (section === 'browser' && !isBrowserId(arg)) return;
      whenNoDialog(() => latest.current.session.go(section, arg));
    };
    const onApprovalDecided = (payload: unknown) => {
      const agentId = (payload as { agent_id?: unknown } | null)?.agent_id;
      if (typeof agentId !== 'string') return;
      client.invalidateQueries({ queryKey: [agentId, 'approvals'] });
      client.invalidateQueries({ queryKey: [agentId, 'status'] });
    };
    const onRestored = () => {
      toast(RESTORED_LINE, 'err');
      latest.current.session.restorePlace();
    };
    let gone = false;
    const removers: Array<() => void> = [];
    const keep = (remove: () => void) => (gone ? remove() : removers.push(remove));
    listenEvent('menu', onMenu).then(keep);
    listenEvent('deep-link', onDeepLink).then(keep);
    listenEvent('approval-decided', onApprovalDecided).then(keep);
    listenEvent('interface-restored', onRestored).then(keep);
    listenEvent('write-held', writeHeldNow).then(keep);
    return () => {
      gone = true;
      removers.forEach((r) => r());
    };
  }, [client, toast]);
}
