// Sections, their tabs, and the words that menu items, deep links and the palette use to reach them.
import { Bot, CalendarCheck, Library, MessageSquare, Sun, type LucideIcon } from 'lucide-react';

export type Place = 'today' | 'chat' | 'work' | 'library' | 'assistant';
export type Section = Place | 'settings' | 'browser';
export type Route = { section: Section; tab: string | null; id: string | null; item?: string };
export type Tab = { id: string; label: string; words: string };
export type TabbedPlace = 'work' | 'library' | 'assistant';

export const PLACES: Array<{ id: Place; label: string }> = [
  { id: 'today', label: 'Today' },
  { id: 'chat', label: 'Chat' },
  { id: 'work', label: 'Work' },
  { id: 'library', label: 'Library' },
  { id: 'assistant', label: 'Assistant' },
];

export const PLACE_ICONS: Record<Place, LucideIcon> = {
  today: Sun, chat: MessageSquare, work: CalendarCheck, library: Library, assistant: Bot,
};

export const PLACE_TABS: Record<TabbedPlace, Tab[]> = {
  work: [
    { id: 'commitments', label: 'Commitments', words: 'to-dos todos promises conversations waiting' },
    { id: 'running', label: 'Running', words: 'work in the background briefs hand off' },
    { id: 'scheduled', label: 'Scheduled', words: 'reminders' },
    { id: 'goals', label: 'Goals', words: '' },
    { id: 'projects', label: 'Projects', words: '' },
  ],
  library: [
    { id: 'documents', label: 'Documents', words: 'docs' },
    { id: 'dashboards', label: 'Dashboards', words: 'pages' },
    { id: 'files', label: 'Files', words: '' },
    { id: 'apps', label: 'Apps', words: '' },
    { id: 'code', label: 'Code', words: '' },
  ],
  assistant: [
    { id: 'knows', label: 'What it knows', words: 'memory skills reference files profile' },
    { id: 'connections', label: 'Connections', words: 'accounts your phone channels' },
    { id: 'businesses', label: 'Businesses', words: 'contexts focus walls' },
    { id: 'routines', label: 'Routines', words: 'morning brief check-ins reflection' },
    { id: 'help', label: 'Help', words: 'tutorials setup reviews feedback' },
  ],
};

export const isPlace = (word: string): word is Place => PLACES.some((p) => p.id === word);
export const isTabbedPlace = (place: string): place is TabbedPlace => place in PLACE_TABS;
const isTabOf = (place: TabbedPlace, t: string | null): boolean => PLACE_TABS[place].some((tab) => tab.id === t);

export const placeLabel = (place: Place) => PLACES.find((p) => p.id === place)!.label;

const route = (section: Section, tab: string | null = null, id: string | null = null): Route => ({ section, tab, id });
const prefixed = (prefix: string, t: string | null, alone: string) => (t ? `${prefix}:${t}` : alone);

type Alias = (t: string | null) => Route;

function workRoute(t: string | null): Route {
  if (t === null) return route('work', 'running');
  if (isTabOf('work', t)) return route('work', t);
  if (t === 'promises') return route('work', 'commitments');
  if (t === 'conversations') return route('work', 'commitments', 'waiting');
  if (t === 'briefs') return route('work', 'running', 'briefs');
  if (t.startsWith('projects:')) return route('work', 'projects', t.slice('projects:'.length) || null);
  return route('work', 'running', t);
}

const ALIASES: Record<string, Alias> = {
  today: (t) => route('today', t === 'history' || t === 'road' ? t : t === 'decide' || t === 'now' ? 'now' : null),
  'needs-you': (t) => (t === 'history' ? route('today', 'history') : route('today', null, t)),
  chat: (t) => route('chat', null, t),
  work: workRoute,
  todos: (t) => route('work', 'commitments', t),
  running: (t) => route('work', 'running', t),
  briefs: (t) => route('work', 'running', prefixed('briefs', t, 'briefs')),
  reminders: () => route('work', 'scheduled'),
  goals: () => route('work', 'goals'),
  projects: (t) => route('work', 'projects', t),
  library: (t) => route('library', isTabOf('library', t) ? t : 'documents'),
  docs: (t) => route('library', 'documents', t),
  pages: (t) => route('library', 'dashboards', t),
  files: () => route('library', 'files'),
  apps: () => route('library', 'apps'),
  code: () => route('library', 'code'),
  assistant: (t) => route('assistant', isTabOf('assistant', t) ? t : 'knows'),
  memory: (t) => route('assistant', 'knows', t === 'skills' || t === 'files' ? t : null),
  skills: (t) => route('assistant', 'knows', prefixed('skills', t, 'skills')),
  reference: () => route('assistant', 'knows', 'files'),
  accounts: (t) => route('assistant', 'connections', t === 'phone' ? 'phone' : null),
  phone: () => route('assistant', 'connections', 'phone'),
  businesses: () => route('assistant', 'businesses'),
  routines: () => route('assistant', 'routines'),
  help: (t) => route('assistant', 'help', t === 'setup' ? 'setup' : t ? `tutorials:${t}` : null),
  setup: (t) => route('assistant', 'help', prefixed('setup', t, 'setup')),
  organisation: (t) => route('settings', 'organisation', t),
  settings: (t) => route('settings', null, t),
  browser: (t) => route('browser', null, t),
};
const SAME_AS: Record<string, string> = {
  home: 'today', approvals: 'needs-you', commitments: 'todos', brief: 'briefs', scheduled: 'reminders',
  documents: 'docs', dashboards: 'pages', knows: 'memory', connections: 'accounts', tutorials: 'help',
};

export const KNOWN_WORDS = new Set([...Object.keys(ALIASES), ...Object.keys(SAME_AS)]);

/** The route a section word leads to, or null for a word this interface doesn't know. */
export function routeFor(word: string, t: string | null = null, item?: string): Route | null {
  if (!KNOWN_WORDS.has(word)) return null;
  const r = ALIASES[SAME_AS[word] ?? word](t || null);
  return item === undefined ? r : { ...r, item };
}

/** Code stands on a page of its own, apart from Library's tabbed page: not a tab to reopen Library on. */
export const standsWithoutTabs = (r: Route) => r.section === 'library' && r.tab === 'code';

export const routeKey = (r: Route) => (r.tab ? `${r.section}/${r.tab}` : r.section);

export const isBrowserId = (id: unknown): id is string => typeof id === 'string' && /^brw_[0-9a-f]{12}$/.test(id);
