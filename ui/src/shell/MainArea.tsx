import { Compass, Settings, type LucideIcon } from 'lucide-react';
import { lazy, Suspense } from 'react';
import { isInProgress, useWork } from '../bridge/hooks';
import { Segmented } from '../controls/choices';
import { EmptyState, Skeleton } from '../controls/states';
import { screenFor } from './screens';
import { isTabbedPlace, PLACE_ICONS, PLACE_TABS, placeLabel, standsWithoutTabs, type Place, type Route } from '../session/sections';
import { hasOrganisationAccess, useSession } from '../session/session';

// Each place's code loads the first time it is shown, so a place never shown costs the page nothing.
const TodayPage = lazy(() => import('../screens/today/TodayPage'));
const ChatPage = lazy(() => import('../screens/chat/ChatPage'));
const CodeSection = lazy(() => import('../screens/code/CodeSection').then((m) => ({ default: m.CodeSection })));
const SettingsPage = lazy(() => import('../screens/settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));

const SETTINGS_TABS = [
  { id: 'settings', label: 'Settings' },
  { id: 'organisation', label: 'Organisation' },
];

/** The shared empty state for a screen this build doesn't draw yet. */
function NotHereYet({ title, icon, actions }: { title: string; icon: LucideIcon; actions?: React.ReactNode }) {
  return (
    <div className="pane-body centred-pane">
      <EmptyState icon={icon} title={title} text="This screen arrives with a coming update of Vorn." actions={actions} />
    </div>
  );
}

/** The registered screen for a route key, else the shared notice. */
/** A screen whose code is still on its way: a loading sign, never a blank pane. */
function Loaded({ children }: { children: React.ReactNode }) {
  return <Suspense fallback={<div className="pane-body"><Skeleton lines={4} /></div>}>{children}</Suspense>;
}

function ScreenOr({ routeKey, title, icon }: { routeKey: string; title: string; icon: LucideIcon }) {
  const Screen = screenFor(routeKey);
  if (!Screen) return <NotHereYet title={title} icon={icon} />;
  return <Loaded><Screen /></Loaded>;
}

const HandOffButton = lazy(() => import('../shared/HandOffButton'));

function TabbedPlace({ place, route }: { place: Place & ('work' | 'library' | 'assistant'); route: Route }) {
  const { agent, go } = useSession();
  const work = useWork(place === 'work' ? (agent?.id ?? null) : null);
  const running = (work.data ?? []).filter((w) => w.kind !== 'brief' && isInProgress(w.status)).length;
  const tabs = PLACE_TABS[place].map((t) => ({ ...t, badge: t.id === 'running' ? running : undefined }));
  const tab = tabs.find((t) => t.id === route.tab) ?? tabs[0];
  return (
    <>
      <header className="bar drag">
        <h1>{placeLabel(place)}</h1>
        <Segmented label={placeLabel(place)} options={tabs} value={tab.id} onChange={(id) => go(place, id)} />
        {place === 'work' && (
          <Suspense fallback={null}>
            <HandOffButton />
          </Suspense>
        )}
      </header>
      <ScreenOr key={tab.id} routeKey={`${place}/${tab.id}`} title={tab.label} icon={PLACE_ICONS[place]} />
    </>
  );
}

function SettingsPlace({ route }: { route: Route }) {
  const { me, go } = useSession();
  const organisation = hasOrganisationAccess(me);
  const tab = organisation && route.tab === 'organisation' ? 'organisation' : 'settings';
  return (
    <>
      <header className="bar drag">
        <h1>Settings</h1>
        {organisation && (
          <Segmented label="Settings" options={SETTINGS_TABS} value={tab} onChange={(id) => go(id === 'organisation' ? 'organisation' : 'settings')} />
        )}
      </header>
      {tab === 'organisation' ? <ScreenOr routeKey="settings/organisation" title="Organisation" icon={Settings} /> : <Loaded><SettingsPage /></Loaded>}
    </>
  );
}

export function MainArea() {
  const { route } = useSession();
  if (standsWithoutTabs(route)) return <Loaded><CodeSection /></Loaded>;
  if (isTabbedPlace(route.section)) return <TabbedPlace place={route.section} route={route} />;
  if (route.section === 'settings') return <SettingsPlace route={route} />;
  if (route.section === 'today') return <Loaded><TodayPage /></Loaded>;
  if (route.section === 'chat') return <Loaded><ChatPage /></Loaded>;
  const Browser = screenFor('browser');
  if (Browser) return <Loaded><Browser /></Loaded>;
  return (
    <>
      <header className="bar drag">
        <h1>Browser</h1>
      </header>
      {!route.id ? (
        <div className="pane-body centred-pane">
          <EmptyState icon={Compass} title="Browser" text="Nothing is handed over to you right now." />
        </div>
      ) : (
        <NotHereYet title="Browser" icon={Compass} />
      )}
    </>
  );
}
