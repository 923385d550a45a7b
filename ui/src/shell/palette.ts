// The palette's items and its filter; the component only draws what these decide.
import { PLACE_TABS, PLACES, placeLabel, type Place, type TabbedPlace } from '../session/sections';

export type PaletteGroup = 'Actions' | 'Go to' | 'Assistants' | 'Conversations' | 'Documents' | 'Commitments';
export type PaletteItem = { key: string; group: PaletteGroup; label: string; hint?: string; words?: string; run: () => void };

export type PaletteSources = {
  shortcut: (key: string) => string;
  feedbackOffered: boolean;
  organisationAccess: boolean;
  otherAgents: Array<{ id: string; name: string }>;
  threads: Array<{ id: string; title?: string; locked?: boolean }>;
  docs: Array<{ id: string; title?: string }>;
  todos: Array<{ id: string; title: string; status?: string }>;
};

export type PaletteActions = {
  newConversation: () => void;
  sendFeedback: () => void;
  openPlace: (place: Place) => void;
  go: (word: string, t?: string | null) => void;
  selectAgent: (id: string) => void;
};

export function paletteItems(src: PaletteSources, act: PaletteActions): PaletteItem[] {
  const items: PaletteItem[] = [
    { key: 'new', group: 'Actions', label: 'New conversation', hint: src.shortcut('N'), run: act.newConversation },
  ];
  if (src.feedbackOffered) items.push({ key: 'feedback', group: 'Actions', label: 'Send feedback', run: act.sendFeedback });
  PLACES.forEach((p, i) =>
    items.push({
      key: `place:${p.id}`, group: 'Go to', label: p.label, hint: src.shortcut(String(i + 1)),
      words: p.id === 'today' ? 'home needs you approvals history' : undefined, run: () => act.openPlace(p.id),
    }),
  );
  items.push({
    key: 'road', group: 'Go to', label: 'Road ahead', hint: 'Today', words: 'work graph road map load time ahead',
    run: () => act.go('today', 'road'),
  });
  for (const place of Object.keys(PLACE_TABS) as TabbedPlace[]) {
    for (const tab of PLACE_TABS[place]) {
      items.push({
        key: `tab:${place}/${tab.id}`, group: 'Go to', label: tab.label, hint: placeLabel(place), words: tab.words,
        run: () => act.go(place, tab.id),
      });
    }
  }
  items.push({ key: 'settings', group: 'Go to', label: 'Settings', hint: src.shortcut(','), run: () => act.go('settings') });
  if (src.organisationAccess) {
    items.push({ key: 'organisation', group: 'Go to', label: 'Organisation', hint: 'Settings', run: () => act.go('organisation') });
  }
  for (const agent of src.otherAgents) {
    items.push({ key: `agent:${agent.id}`, group: 'Assistants', label: `Switch to ${agent.name}`, run: () => act.selectAgent(agent.id) });
  }
  for (const thread of src.threads.filter((t) => !t.locked)) {
    items.push({
      key: `thread:${thread.id}`, group: 'Conversations', label: thread.title || 'Side conversation', run: () => act.go('chat', thread.id),
    });
  }
  for (const doc of src.docs) {
    items.push({ key: `doc:${doc.id}`, group: 'Documents', label: doc.title || 'Untitled', run: () => act.go('docs', doc.id) });
  }
  // Every active to-do, the suggested ones too: they wait on the person as much as the open ones.
  for (const todo of src.todos.filter((t) => t.status === 'open' || t.status === 'suggested')) {
    items.push({ key: `todo:${todo.id}`, group: 'Commitments', label: todo.title, run: () => act.go('commitments') });
  }
  return items;
}

export function normaliseQuery(query: string): string {
  return query.trim().toLowerCase().replace(/^go to /, '');
}

/** Items whose label holds the query come first, then those matched only by their search words. */
export function filterPalette(items: PaletteItem[], query: string): PaletteItem[] {
  const q = normaliseQuery(query);
  if (!q) return items;
  const byLabel = items.filter((i) => i.label.toLowerCase().includes(q));
  const byWords = items.filter((i) => !byLabel.includes(i) && (i.words ?? '').toLowerCase().includes(q));
  return [...byLabel, ...byWords];
}
