import {
  Bell, Bot, Code, Database, Globe, LogOut, MessageSquareText, Settings2, ShieldCheck, Smartphone, SlidersHorizontal, Building2, LifeBuoy,
  type LucideIcon,
} from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../../controls/Button';
import { ConfirmDialog } from '../../controls/Modal';
import { FeedbackDialog } from '../../session/Feedback';
import { hasOrganisationAccess, useSession } from '../../session/session';
import { DataGroup, DevicesGroup, OrganisationGroup, SupportGroup } from './AccountGroups';
import { AssistantGroup, NotificationsGroup, PreferencesGroup, PreviewGroup } from './AssistantGroups';
import { AdvancedGroup, CodeGroup } from './CodeAndAdvanced';
import { SecurityGroup } from './SecurityGroup';
import { currentGroup, isGroupId, SCROLL_OFFSET, visibleGroups, type GroupId } from './rules';
import './settings.css';
import { unsavedPaths, unsavedSentence } from '../../shared/unsavedEdits';

const ICONS: Record<GroupId, LucideIcon> = {
  assistant: Bot, preferences: SlidersHorizontal, preview: Globe, notifications: Bell, security: ShieldCheck,
  devices: Smartphone, support: LifeBuoy, organisation: Building2, data: Database, code: Code, advanced: Settings2,
};
const SCROLL_QUIET_MS = 250;

function SignOutDialog({ onClose }: { onClose: () => void }) {
  const { demo, signOut } = useSession();
  // Leaving forgets everything the account kept here: unsaved Code edits are named first.
  const [unsaved] = useState(unsavedPaths);
  const lost = unsaved.length ? `${unsavedSentence(unsaved)} ${demo ? 'Leaving' : 'Signing out'} discards them.` : '';
  return (
    <ConfirmDialog
      title={demo ? 'Leave the demo?' : 'Sign out of Vorn on this computer?'}
      text={demo ? lost || undefined : `Notifications stop, and this computer’s sign-in is removed from the keychain.${lost ? ` ${lost}` : ''}`}
      confirmLabel={demo ? 'Leave' : 'Sign out'}
      danger
      onConfirm={signOut}
      onClose={onClose}
    />
  );
}

export function SettingsPage() {
  const { me, agent, demo, route } = useSession();
  const name = agent?.name ?? 'Your assistant';
  const groups = visibleGroups(name, hasOrganisationAccess(me));
  const pane = useRef<HTMLDivElement>(null);
  const quietUntil = useRef(0);
  const [current, setCurrent] = useState<GroupId>('assistant');
  const [signingOut, setSigningOut] = useState(false);
  const [feedback, setFeedback] = useState(false);

  const show = useCallback((id: GroupId) => {
    const box = pane.current;
    const target = box?.querySelector<HTMLElement>(`[data-group="${id}"]`);
    if (!box || !target) return;
    quietUntil.current = Date.now() + SCROLL_QUIET_MS;
    box.scrollTo({ top: target.offsetTop - SCROLL_OFFSET });
    setCurrent(id);
  }, []);

  useEffect(() => {
    if (isGroupId(route.id)) show(route.id);
  }, [route.id, show]);

  const onScroll = () => {
    const box = pane.current;
    if (!box || Date.now() < quietUntil.current) return;
    const sections = [...box.querySelectorAll<HTMLElement>('[data-group]')];
    const tops = sections.map((s) => s.offsetTop);
    const i = currentGroup(tops, box.scrollTop, box.scrollHeight, box.clientHeight);
    const id = sections[i]?.dataset.group;
    if (isGroupId(id ?? null)) setCurrent(id as GroupId);
  };

  return (
    <div className="settings-page">
      <nav className="settings-nav" aria-label="Settings groups">
        <ul>
          {groups.map((g) => {
            const Icon = ICONS[g.id];
            return (
              <li key={g.id}>
                <button type="button" className={current === g.id ? 'on' : ''} aria-current={current === g.id || undefined} onClick={() => show(g.id)}>
                  <Icon size={16} aria-hidden />
                  <span>{g.label}</span>
                </button>
              </li>
            );
          })}
        </ul>
        <div className="settings-nav-foot">
          <Button kind="ghost" size="small" icon={MessageSquareText} onClick={() => setFeedback(true)}>Send feedback</Button>
          <Button kind="ghost" size="small" icon={LogOut} onClick={() => setSigningOut(true)}>{demo ? 'Leave the demo' : 'Sign out'}</Button>
        </div>
      </nav>
      <div className="settings-pane" ref={pane} onScroll={onScroll}>
        {agent && <AssistantGroup agent={agent} name={name} />}
        {agent && <PreferencesGroup agent={agent} name={name} />}
        {agent && <PreviewGroup agent={agent} name={name} />}
        <NotificationsGroup />
        <SecurityGroup />
        <DevicesGroup name={name} />
        {agent && <SupportGroup agent={agent} name={name} />}
        {groups.some((g) => g.id === 'organisation') && <OrganisationGroup />}
        {agent && <DataGroup agent={agent} name={name} />}
        <CodeGroup />
        <AdvancedGroup />
      </div>
      {signingOut && <SignOutDialog onClose={() => setSigningOut(false)} />}
      {feedback && <FeedbackDialog picture={null} page="settings" onClose={() => setFeedback(false)} />}
    </div>
  );
}
