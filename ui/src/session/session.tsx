import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { openAgentStream } from '../bridge/agentStream';
import { invokeCommand, listenEvent, resetDemoBackend } from '../bridge/channel';
import { setDemoMode } from '../bridge/demoMode';
import { portalRequest } from '../bridge/portal';
import { forgetDrafts } from '../controls/drafts';
import { isTabbedPlace, PLACE_TABS, routeFor, standsWithoutTabs, type Place, type Route } from './sections';

export type AppInfo = {
  signed_in: boolean; demo: boolean; version: string; platform: string; server: string; default_server: string;
  custom_server: boolean; updater: boolean; starter?: boolean; use_mcp?: boolean; sandbox?: boolean;
  ollama_key?: boolean; ollama_model?: string;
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
const START_ROUTE: Route = { section: 'chat', tab: null, id: null };

function readStoredAgent(): string | null {
  try {
    return localStorage.getItem(AGENT_KEY);
  } catch {
    return null;
  }
}

/** Drops every cached answer but the application state (sign-out, an ended sign-in). */
export function dropAccountCache(client: QueryClient): void {
  client.removeQueries({ predicate: (q) => q.queryKey[0] !== APP_STATE_KEY[0] });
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
    queryKey: ['me', demo],
    queryFn: () => {
      setDemoMode(demo);
      return portalRequest<Me>('/me');
    },
    enabled: signedIn,
    staleTime: 300_000,
  });
  const me = signedIn ? meQuery.data : undefined;

  const [storedAgent, setStoredAgent] = useState<string | null>(readStoredAgent);
  const agents = me?.agents ?? [];
  const agent = agents.find((a) => a.id === storedAgent) ?? agents[0] ?? null;

  const [route, setRoute] = useState<Route>(START_ROUTE);
  const lastTabs = useRef(new Map<string, string>());
  const [conversation, setConversation] = useState(0);
  const [codeDraft, setCodeDraft] = useState<CodeDraft | null>(null);
  const chatAsk = useRef<{ conversation: string | null; text: string; ready: boolean } | null>(null);
  const chatAnchor = useRef<ChatAnchor | null>(null);

  const refresh = useCallback(() => client.invalidateQueries({ queryKey: APP_STATE_KEY }), [client]);

  const show = useCallback((next: Route) => {
    // From Code, a page of its own, Library opens on its first tab again: else its key and the
    // sidebar would only ever lead back to Code.
    if (standsWithoutTabs(next)) lastTabs.current.delete(next.section);
    else if (next.tab) lastTabs.current.set(next.section, next.tab);
    setRoute(next);
  }, []);
  const go = useCallback(
    (word: string, t: string | null = null, item?: string) => {
      const next = routeFor(word, t, item);
      if (next) show(next);
    },
    [show],
  );
  const openPlace = useCallback(
    (place: Place) => {
      const tab = isTabbedPlace(place) ? (lastTabs.current.get(place) ?? PLACE_TABS[place][0].id) : null;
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
      if (status === 'signed_out') dropAccountCache(client);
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
        chatAnchor.current = null;
      },
      refresh,
      enterDemo: async () => {
        await resetDemoBackend();
        await invokeCommand('set_demo', { on: true });
        setDemoMode(true);
        await refresh();
      },
      signOut: async () => {
        chatAsk.current = null;
        chatAnchor.current = null;
        openAgentStream(null);
        await invokeCommand('auth_sign_out').catch(() => undefined);
        setDemoMode(false);
        dropAccountCache(client);
        forgetDrafts();
        lastTabs.current.clear();
        setRoute(START_ROUTE);
        await refresh();
      },
      route,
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
        chatAsk.current = { conversation: conv, text, ready };
        go('chat', conv);
      },
      takeChatAsk: (conv) => {
        const ask = chatAsk.current;
        if (!ask || ask.conversation !== conv) return null;
        chatAsk.current = null;
        return { text: ask.text, ready: ask.ready };
      },
      tellInChat: (anchor) => {
        chatAnchor.current = anchor;
        show(START_ROUTE);
      },
      takeChatAnchor: () => {
        const anchor = chatAnchor.current;
        chatAnchor.current = null;
        return anchor;
      },
    }),
    [info, signedIn, demo, me, meQuery, agent, refresh, client, route, go, openPlace, conversation, codeDraft, show],
  );

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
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

