import { Search } from 'lucide-react';
import type { StreamState } from '../bridge/agentStream';
import { useCommitments, useGoals, usePending, useStatus, useTodos } from '../bridge/hooks';
import { Avatar } from '../controls/Avatar';
import { initials } from '../format/words';
import { FocusSelector } from '../session/FocusSelector';
import { MessagesWarning } from '../session/MessagesWarning';
import { PLACE_ICONS, PLACES } from '../session/sections';
import { useSession } from '../session/session';
import { UpdateButton } from '../session/UpdateButton';
import { waitingCount } from '../shared/waiting';

type Props = { shortcut: (key: string) => string; openPalette: () => void; streamState: StreamState; working: boolean };

function streamLine(state: StreamState, working: boolean, demo: boolean): string {
  if (working) return 'Working…';
  if (state === 'open') return demo ? 'Demo' : 'Online';
  return state === 'connecting' ? 'Connecting…' : 'Offline';
}

function useWaiting(agentId: string | null): number {
  return waitingCount({
    approvals: usePending(agentId).data,
    todos: useTodos(agentId).data,
    commitments: useCommitments(agentId).data,
    goals: useGoals(agentId).data,
    status: useStatus(agentId).data,
  });
}

export function Sidebar({ shortcut, openPalette, streamState, working }: Props) {
  const { agent, me, demo, route, openPlace, go } = useSession();
  const waiting = useWaiting(agent?.id ?? null);
  const severalAgents = (me?.agents.length ?? 0) > 1;
  const person = me?.user.name || me?.user.email || 'You';
  const personLine = demo ? 'Demo: nothing is sent anywhere' : me?.tenant?.name || 'Settings';

  return (
    <nav className="sidebar" aria-label="Vorn">
      <div className="drag sidebar-strip" />
      {agent && (
        <button
          type="button"
          className="agent-button"
          onClick={() => (severalAgents ? openPalette() : openPlace('assistant'))}
        >
          <Avatar agentId={agent.id} name={agent.name} look={agent.avatar} size={34} />
          <span className="agent-text">
            <span className="agent-name">{agent.name}</span>
            <span className={`agent-status status-${working ? 'working' : streamState}`}>
              <span className="dot" aria-hidden />
              {streamLine(streamState, working, demo)}
            </span>
          </span>
        </button>
      )}
      <button type="button" className="search-button" onClick={openPalette}>
        <Search size={15} aria-hidden />
        <span>Search or ask</span>
        <kbd>{shortcut('K')}</kbd>
      </button>
      <ul className="places">
        {PLACES.map((place, i) => {
          const Icon = PLACE_ICONS[place.id];
          const showWaiting = place.id === 'today' && waiting > 0;
          return (
            <li key={place.id}>
              <button
                type="button"
                className={route.section === place.id ? 'place on' : 'place'}
                aria-current={route.section === place.id ? 'page' : undefined}
                onClick={() => openPlace(place.id)}
              >
                <Icon size={17} aria-hidden />
                <span className="place-label">{place.label}</span>
                {showWaiting ? <span className="waiting">{waiting} waiting</span> : <kbd>{shortcut(String(i + 1))}</kbd>}
              </button>
            </li>
          );
        })}
      </ul>
      <div className="sidebar-fill" />
      <MessagesWarning />
      <UpdateButton />
      <FocusSelector />
      <button
        type="button"
        className={route.section === 'settings' ? 'person-button on' : 'person-button'}
        onClick={() => go('settings')}
      >
        <span className="person-initials" aria-hidden>{initials(me?.user.name || me?.user.email)}</span>
        <span className="person-text">
          <span className="person-name">{person}</span>
          <span className="person-line">{personLine}</span>
        </span>
      </button>
    </nav>
  );
}
