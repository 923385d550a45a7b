import { Building2, FileClock, Gauge, KeyRound, ShieldCheck, Users, type LucideIcon } from 'lucide-react';
import { useRef, useState } from 'react';
import { useSession } from '../../session/session';
import { ActivityGroup, ControlsGroup, UsageGroup } from './AdminGroups';
import { permissionsOf } from './orgRules';
import { PeopleGroup } from './PeopleGroup';
import { SsoGroup } from './SsoGroup';
import './settings.css';
import './organisation.css';

type GroupEntry = { id: string; label: string; icon: LucideIcon };

export default function OrganisationScreen() {
  const { me } = useSession();
  const perms = permissionsOf(me?.user.permissions);
  const organisation = me?.tenant?.name || 'your organisation';
  const pane = useRef<HTMLDivElement>(null);
  const [current, setCurrent] = useState('people');
  const groups: GroupEntry[] = [
    perms.people && { id: 'people', label: 'People', icon: Users },
    perms.usage && { id: 'usage', label: 'Usage', icon: Gauge },
    perms.audit && { id: 'activity', label: 'Activity log', icon: FileClock },
    perms.organisation && { id: 'controls', label: 'Controls', icon: ShieldCheck },
    perms.organisation && { id: 'sso', label: 'Single sign-on', icon: KeyRound },
  ].filter((g): g is GroupEntry => Boolean(g));
  const show = (id: string) => {
    const target = pane.current?.querySelector<HTMLElement>(`[data-group="${id}"]`);
    if (!pane.current || !target) return;
    pane.current.scrollTo({ top: target.offsetTop - 20 });
    setCurrent(id);
  };
  return (
    <div className="settings-page">
      <nav className="settings-nav" aria-label="Organisation groups">
        <div>
        <p className="org-nav-lead muted small"><Building2 size={14} aria-hidden /> {`People and controls for ${organisation}.`}</p>
        <ul>
          {groups.map((g) => (
            <li key={g.id}>
              <button type="button" className={current === g.id ? 'on' : ''} aria-current={current === g.id || undefined} onClick={() => show(g.id)}>
                <g.icon size={16} aria-hidden />
                <span>{g.label}</span>
              </button>
            </li>
          ))}
        </ul>
        </div>
      </nav>
      <div className="settings-pane" ref={pane}>
        {perms.people && <PeopleGroup perms={perms} me={me?.user.id ?? ''} />}
        {perms.usage && <UsageGroup />}
        {perms.audit && <ActivityGroup allAssistants={perms.allAssistants} />}
        {perms.organisation && <ControlsGroup organisation={organisation} />}
        {perms.organisation && <SsoGroup organisation={organisation} />}
      </div>
    </div>
  );
}
