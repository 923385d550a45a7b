import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { openAgentStream } from '../bridge/agentStream';
import { invokeCommand, listenEvent, resetDemoBackend } from '../bridge/channel';
import { setDemoMode } from '../bridge/demoMode';
import { portalRequest } from '../bridge/portal';
import { beginFreshPage, DEMO_PREFIX, forgetDemoVisits, forgetServedAccount, readHeld, serves, writeHeld } from '../controls/accountStore';
import { useDraft } from '../controls/drafts';
import { isTabbedPlace, KNOWN_WORDS, PLACE_TABS, routeFor, standsWithoutTabs, type Place, type Route } from './sections';

export type AppInfo = {
  signed_in: boolean; demo: boolean; version: string; platform: string; server: string; default_server: string;
  custom_server: boolean; updater: boolean; starter?: boolean; use_mcp?: boolean; sandbox?: boolean;
  sandbox_problem?: { kind: string; detail?: string } | null; ollama_key?: boolean; ollama_model?: string;
};
export type AgentRecord = { id: string; name: string; online?: boolean; avatar?: { style?: string; color?: string; shape?: string; v?: number } };
export type Me = {
  user: { id: string; email: string; name?: string; role?: string; permissions?: string[] };
  tenant?: { name?: string };
  agents: AgentRecord[];
};
export type CodeDraft = { prompt: string; hints?: unknown; from?: string };
export type ChatAnchor = { title: string; view?: unknown; starter?: string };

type Session = {
  info: AppInfo | undefined;
  signedIn: boolean;
  demo: boolean;
  me: Me | undefined;
  meError: unknown;
  retryMe: () => void;
  agent: AgentRecord | null;
  selectAgent: (id: string) => void;
  refresh: () => Promise<unknown>;
  enterDemo: () => Promise<void>;
  signOut: () => Promise<void>;
  route: Route;
  /** This page replaced one whose process died, and shows the place that one showed. */
  restored: boolean;
  /** Goes back to the place the last page of this account showed, once the page knows the account. */
  restorePlace: () => void;
  go: (word: string, t?: string | null, item?: string) => void;
  openPlace: (place: Place) => void;
  conversation: number;
  newConversation: () => void;
  codeDraft: CodeDraft | null;
  openInCode: (draft: CodeDraft) => void;
  clearCodeDraft: () => void;
  /** Opens a conversation and sends the text there, or with `ready` only puts it in the composer. */
  askInChat: (conversation: string | null, text: string, ready?: boolean) => void;
  takeChatAsk: (conversation: string | null) => { text: string; ready: boolean } | null;
  tellInChat: (anchor: ChatAnchor) => void;
  takeChatAnchor: () => ChatAnchor | null;
};

const SessionContext = createContext<Session | null>(null);
const AGENT_KEY = 'vorn.agent';
const APP_STATE_KEY = ['app-state'];
const ME_KEY = 'me';
const START_ROUTE: Route = { section: 'chat', tab: null, id: null };
// The place shown, kept for the account: a window whose page process died comes back to it.
export const PLACE_KEY = 'place';
const isRoute = (kept: Route | undefined): kept is Route => typeof kept?.section === 'string' && KNOWN_WORDS.has(kept.section);

type ChatAsk = { conversation: string | null; text: string; ready: boolean };
/** What the interface holds for the page's account besides its drafts: chosen tabs, pending asks. */
type Held = { lastTabs: Map<string, string>; chatAsk: ChatAsk | null; chatAnchor: ChatAnchor | null };
const CODE_HANDOVER_KEY = 'code-handover';

/**
 * Names whose typed and chosen state the interface shows: the person at this service, or the demo's.
 * Empty while nobody is signed in.
 */
const accountOf = (info: AppInfo | undefined, me: Me | undefined): string =>
  info && me ? `${info.demo ? DEMO_PREFIX : `${info.server} `}${me.user.id}` : '';

function readStoredAgent(): string | null {
  try {
    return localStorage.getItem(AGENT_KEY);
  } catch {
    return null;
  }
}

export function SessionProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient();
  const appState = useQuery({
    queryKey: APP_STATE_KEY,
    queryFn: async () => {
      const info = await invokeCommand<AppInfo>('app_state');
      setDemoMode(Boolean(info.demo));
      return info;
    },
    staleTime: Infinity,
  });
  const info = appState.data;
  const demo = Boolean(info?.demo);
  const signedIn = Boolean(info?.signed_in || info?.demo);

  const meQuery = useQuery({
    queryKey: [ME_KEY, demo],
    queryFn: async () => {
      setDemoMode(demo);
      const answer = await portalRequest<Me>('/me');
      // Everything shown hangs on who is signed in: an answer that doesn't say is a failure to report.
      if (typeof answer?.user !== 'object' || answer.user === null || answer.user.id == null) {
        throw new Error('Vorn’s answer didn’t say who is signed in.');
      }
      return { ...answer, agents: Array.isArray(answer.agents) ? answer.agents : [] };
    },
    enabled: signedIn,
    staleTime: 300_000,
  });
  const me = signedIn ? meQuery.data : undefined;

  const [storedAgent, setStoredAgent] = useState<string | null>(readStoredAgent);
  const agents = me?.agents ?? [];
  const agent = agents.find((a) => a.id === storedAgent) ?? agents[0] ?? null;

  // Every way a session ends or changes hands (sign-out, leaving the demo, the service refusing the
  // session, another account signing in, another server address) passes here: a page serves one
  // account, and a change of account begins a fresh page, so nothing held for the last one lives on.
  const account = signedIn ? accountOf(info, me) : '';
  const crossing = !serves(account);
  useLayoutEffect(() => {
    if (crossing) beginFreshPage();
  }, [crossing]);
  const held = useRef<Held>({ lastTabs: new Map(), chatAsk: null, chatAnchor: null });
  const [route, setRoute] = useState(START_ROUTE);
  const [restoring, setRestoring] = useState(false);
  const [restored, setRestored] = useState(false);
  const [conversation, setConversation] = useState(0);
  const [codeDraft, setCodeDraft] = useDraft<CodeDraft | null>(CODE_HANDOVER_KEY, null);

  const refresh = useCallback(() => client.invalidateQueries({ queryKey: APP_STATE_KEY }), [client]);

  const show = useCallback((next: Route) => {
    // From Code, a page of its own, Library opens on its first tab again: else its key and the
    // sidebar would only ever lead back to Code.
    const { lastTabs } = held.current;
    if (standsWithoutTabs(next)) lastTabs.delete(next.section);
    else if (next.tab) lastTabs.set(next.section, next.tab);
    writeHeld(PLACE_KEY, next);
    setRoute(next);
  }, [setRoute]);

  useEffect(() => {
    // What was kept is the account's: read once this page serves it.
    if (!restoring || !account || crossing) return;
    setRestoring(false);
    const kept = readHeld<Route>(PLACE_KEY);
    if (!isRoute(kept)) return;
    setRoute(kept);
    setRestored(true);
  }, [restoring, account, crossing]);
  const go = useCallback(
    (word: string, t: string | null = null, item?: string) => {
      const next = routeFor(word, t, item);
      if (next) show(next);
    },
    [show],
  );
  const openPlace = useCallback(
    (place: Place) => {
      const tab = isTabbedPlace(place) ? (held.current.lastTabs.get(place) ?? PLACE_TABS[place][0].id) : null;
      show({ section: place, tab, id: null });
    },
    [show],
  );

  useEffect(() => {
    openAgentStream(signedIn && agent ? agent.id : null);
  }, [signedIn, agent]);

  useEffect(() => {
    let remove: (() => void) | undefined;
    let gone = false;
    listenEvent('auth-changed', (payload) => {
      const status = (payload as { status?: string } | null)?.status;
      // A sign-in may name another person than the one shown: ask who it is again.
      if (status === 'signed_in') void client.invalidateQueries({ queryKey: [ME_KEY] });
      if (status === 'signed_in' || status === 'signed_out') refresh();
    }).then((r) => (gone ? r() : (remove = r)));
    return () => {
      gone = true;
      remove?.();
    };
  }, [client, refresh]);

  const value = useMemo<Session>(
    () => ({
      info,
      signedIn,
      demo,
      me,
      meError: meQuery.error,
      retryMe: () => void meQuery.refetch(),
      agent,
      selectAgent: (id) => {
        try {
          localStorage.setItem(AGENT_KEY, id);
        } catch {
          // The choice then lasts only for this window.
        }
        setStoredAgent(id);
        held.current.chatAnchor = null;
      },
      refresh,
      enterDemo: async () => {
        // A new visit: nothing an earlier one left (a window closed without leaving) shows.
        await forgetDemoVisits();
        await resetDemoBackend();
        await invokeCommand('set_demo', { on: true });
        setDemoMode(true);
        await refresh();
      },
      signOut: async () => {
        openAgentStream(null);
        await invokeCommand('auth_sign_out').catch(() => undefined);
        setDemoMode(false);
        // Signed out on purpose: nothing of the account is kept, not even for signing in again.
        await forgetServedAccount();
        beginFreshPage();
      },
      route,
      restored,
      restorePlace: () => setRestoring(true),
      go,
      openPlace,
      conversation,
      newConversation: () => {
        setConversation((n) => n + 1);
        show(START_ROUTE);
      },
      codeDraft,
      openInCode: (draft) => {
        setCodeDraft(draft);
        go('code');
      },
      clearCodeDraft: () => setCodeDraft(null),
      askInChat: (conv, text, ready = false) => {
        held.current.chatAsk = { conversation: conv, text, ready };
        go('chat', conv);
      },
      takeChatAsk: (conv) => {
        const ask = held.current.chatAsk;
        if (!ask || ask.conversation !== conv) return null;
        held.current.chatAsk = null;
        return { text: ask.text, ready: ask.ready };
      },
      tellInChat: (anchor) => {
        held.current.chatAnchor = anchor;
        show(START_ROUTE);
      },
      takeChatAnchor: () => {
        const anchor = held.current.chatAnchor;
        held.current.chatAnchor = null;
        return anchor;
      },
    }),
    [info, signedIn, demo, me, meQuery, agent, refresh, client, route, restored, setRoute, go, openPlace, conversation, codeDraft, setCodeDraft, show],
  );

  // Nothing of another account is shown while the fresh page is on its way.
  return <SessionContext.Provider value={value}>{crossing ? null : children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('useSession outside SessionProvider');
  return session;
}

/** The followed assistant, for screens that only exist while one is followed. */
export function useAgent(): AgentRecord {
  const { agent } = useSession();
  if (!agent) throw new Error('no assistant');
  return agent;
}

export const hasOrganisationAccess = (me: Me | undefined) =>
  (me?.user.permissions ?? []).some((p) => ['people.read', 'audit', 'usage', 'organisation'].includes(p));

