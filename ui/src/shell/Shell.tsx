import { useEffect, useMemo, useState } from 'react';
import { hasNativeBridge, invokeQuietly } from '../bridge/channel';
import { followTerminals } from '../screens/code/terminalStore';
import { ConfirmDialog, dialogIsOpen, WaitingForDialogs } from '../controls/Modal';
import { useDocs, useStatus, useThreads, useTodos } from '../bridge/hooks';
import { FeedbackDialog, windowPicture } from '../session/Feedback';
import { MainArea } from './MainArea';
import { paletteItems } from './palette';
import { PaletteDialog } from './PaletteDialog';
import { routeKey } from '../session/sections';
import { hasOrganisationAccess, useSession } from '../session/session';
import { Sidebar } from './Sidebar';
import { useLiveReactions } from './useLiveReactions';
import { useQuitQuestion } from './useQuitQuestion';
import { unsavedSentence } from '../shared/unsavedEdits';
import { useShellEvents } from './useShellEvents';
import { badgeCount } from '../shared/waiting';

type FeedbackState = { picture: string | null; page: string } | null;

/** The Dock badge follows the status answer's count. */
// Shortcuts as this desktop names them.
const shortcut = (key: string) => `Ctrl+${key}`;

function useBadge(agentId: string | null) {
  const status = useStatus(agentId);
  const count = status.data ? badgeCount(status.data) : null;
  useEffect(() => {
    if (count !== null) invokeQuietly('set_badge', { count });
  }, [count]);
}

export default function Shell() {
  const session = useSession();
  const { me, agent, route } = session;
  const agentId = agent?.id ?? null;
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [feedback, setFeedback] = useState<FeedbackState>(null);
  const { streamState, working } = useLiveReactions();
  useBadge(agentId);
  // Closes the palette, or opens it unless another dialog is open: its choices would leave that dialog.
  useShellEvents({ togglePalette: () => setPaletteOpen((open) => (open ? false : !dialogIsOpen())) });

  const quitQuestion = useQuitQuestion();
  // Commands the account ran before this page show at once, wherever the person goes first.
  useEffect(() => {
    if (hasNativeBridge()) followTerminals();
  }, []);

  const threads = useThreads(agentId);
  const docs = useDocs(agentId);
  const todos = useTodos(agentId);

  const openFeedback = async (fromPalette: boolean) => {
    const page = routeKey(route);
    setFeedback({ picture: await windowPicture(fromPalette ? 60 : 0), page });
  };

  const items = useMemo(
    () =>
      paletteItems(
        {
          shortcut,
          feedbackOffered: true,
          organisationAccess: hasOrganisationAccess(me),
          otherAgents: (me?.agents ?? []).filter((a) => a.id !== agentId),
          threads: threads.data ?? [],
          docs: docs.data ?? [],
          todos: todos.data ?? [],
        },
        {
          newConversation: session.newConversation,
          sendFeedback: () => void openFeedback(true),
          openPlace: session.openPlace,
          go: session.go,
          selectAgent: session.selectAgent,
        },
      ),
    [me, agentId, threads.data, docs.data, todos.data, session],
  );

  return (
    <div className="app">
      <Sidebar shortcut={shortcut} openPalette={() => setPaletteOpen(true)} streamState={streamState} working={working} />
      <main className="main">
        <MainArea />
      </main>
      {paletteOpen && <PaletteDialog items={items} onClose={() => setPaletteOpen(false)} />}
      <WaitingForDialogs text="The link opens when you close this dialog." />
      {feedback && <FeedbackDialog picture={feedback.picture} page={feedback.page} onClose={() => setFeedback(null)} />}
      {quitQuestion.asking && (
        <ConfirmDialog title="Quit with unsaved changes?" confirmLabel="Quit" danger onConfirm={quitQuestion.quit} onClose={quitQuestion.keepEditing}
          text={unsavedSentence(quitQuestion.asking)} />
      )}
    </div>
  );
}
