import { useQuery } from '@tanstack/react-query';
import { agentApi, portalRequest } from './portal';
import { segment, withQuery } from './pathEncoding';

const asList = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

type ProxyQuery<T> = {
  key: Array<string | null>;
  path: string;
  /** A fixed interval, or one decided from the latest answer (false: no polling). */
  refetchMs?: number | ((data: T | undefined) => number | false);
  staleMs?: number;
  list?: boolean;
  enabled?: boolean;
};

export function useProxy<T>(agentId: string | null, { key, path, refetchMs, staleMs, list, enabled = true }: ProxyQuery<T>) {
  return useQuery({
    queryKey: [agentId, ...key],
    queryFn: async () => {
      const answer = await agentApi.px(agentId as string, path);
      return (list ? asList(answer) : answer) as T;
    },
    enabled: agentId !== null && enabled,
    refetchInterval: typeof refetchMs === 'function' ? (query) => refetchMs(query.state.data as T | undefined) : refetchMs,
    staleTime: staleMs,
  });
}

export type StatusAnswer = {
  badge?: number;
  channels?: Record<string, unknown>;
  attention?: Array<{ kind: string; level: string; id: string; text: string; detail?: string }>;
};
export type Approval = {
  id: string; status: string; summary?: string; action?: string; payload?: unknown; created_at?: unknown; decided_at?: unknown; result?: unknown;
  run_id?: string | null;
};
export type Todo = { id: string; title: string; status: string; due_at?: unknown; when?: string; overdue?: boolean; days_late?: number; source?: string; from_outside?: boolean };
export type Commitment = {
  id: string; title: string; status: string; source_untrusted?: boolean; suggested?: unknown; owner?: string; counterparty?: string | null;
  who?: { name?: string; email?: string } | null; due_at?: unknown; when?: string; overdue?: boolean; days_late?: number;
};
export type Goal = { id: string; title: string; status: string; next_step?: { title?: string } | null };
export type Thread = { id: string; title?: string; locked?: boolean; archived_at?: unknown; context_id?: string | null; last_activity?: unknown; running?: boolean };
export type Doc = { id: string; title?: string };
export type Business = { id: string; name: string; kind?: string; description?: string; walled?: boolean };
export type FocusAnswer = { focus: string | null; scope?: string; walled?: string[] };
export type Device = { id: string; this_device?: boolean; previews?: boolean };

export const useStatus = (a: string | null) => useProxy<StatusAnswer>(a, { key: ['status'], path: 'status', refetchMs: 60_000 });
export const usePending = (a: string | null) =>
  useProxy<Approval[]>(a, { key: ['approvals', 'pending'], path: 'approvals', refetchMs: 60_000, list: true });
export const useTodos = (a: string | null, status = 'active') =>
  useProxy<Todo[]>(a, {
    key: ['todos', status],
    path: status === 'active' ? 'todos' : withQuery('todos', { status }),
    refetchMs: status === 'active' ? 60_000 : undefined,
    list: true,
  });
export const useCommitments = (a: string | null) =>
  useProxy<Commitment[]>(a, { key: ['commitments'], path: 'commitments', list: true });
export const useGoals = (a: string | null) => useProxy<Goal[]>(a, { key: ['goals'], path: 'goals', list: true });
export const useApprovalHistory = (a: string | null) =>
  useProxy<Approval[]>(a, { key: ['approvals', 'any'], path: 'approvals?status=any', list: true });
export const useThreads = (a: string | null) => useProxy<Thread[]>(a, { key: ['threads'], path: 'threads', list: true });
export const useDocs = (a: string | null) => useProxy<Doc[]>(a, { key: ['docs'], path: 'docs', list: true });
export const useContexts = (a: string | null) =>
  useProxy<Business[]>(a, { key: ['contexts'], path: 'contexts', staleMs: 300_000, list: true });
export const useFocus = (a: string | null) => useProxy<FocusAnswer>(a, { key: ['focus'], path: 'focus' });

export const useDevices = () =>
  useQuery({ queryKey: ['devices'], queryFn: async () => asList<Device>(await portalRequest('/devices')) });

export type RunFile = { doc_id?: string; account?: string; file_id?: string; name?: string; label?: string; trusted?: boolean };
export type WorkRun = {
  id: string; kind: string; name?: string; request?: string; status: string; attempt?: number; steps?: unknown[];
  approvals?: Approval[]; created_at?: unknown; started_at?: unknown; finished_at?: unknown; next_attempt_at?: unknown;
  result?: unknown; error?: string | null; files?: RunFile[]; context_id?: string | null;
};
const IN_PROGRESS = new Set(['queued', 'running', 'retry']);
export const isInProgress = (status: string | undefined) => IN_PROGRESS.has(status ?? '');

/** `followProgress`: poll every 4 s while a run other than a brief is in progress (the Running tab). */
export const useWork = (a: string | null, followProgress = false) =>
  useProxy<WorkRun[]>(a, {
    key: ['work'],
    path: 'work?limit=60',
    refetchMs: followProgress ? (runs) => (runs?.some((r) => r.kind !== 'brief' && isInProgress(r.status)) ? 4_000 : 20_000) : 20_000,
    list: true,
  });
export const useRun = (a: string | null, id: string | null) =>
  useProxy<WorkRun>(a, {
    key: ['work', id],
    path: `work/${segment(id ?? '')}`,
    refetchMs: (run) => (isInProgress(run?.status) ? 4_000 : false),
    enabled: Boolean(id),
  });

export type ScheduledTask = {
  id: string; name?: string; prompt?: string; cron?: string | null; run_at?: unknown; enabled?: boolean; system?: boolean;
  next_run?: unknown; last_run?: unknown; expires_at?: unknown; last_result?: unknown; context_id?: string | null; item_key?: string | null;
};
export const useTasks = (a: string | null) => useProxy<ScheduledTask[]>(a, { key: ['tasks'], path: 'tasks', list: true });

export type LivePage = {
  id: string; title?: string; context_id?: string | null; refresh?: { cron?: string; enabled?: boolean } | null; refresh_task?: string | null;
  untrusted?: boolean; html_untrusted?: boolean; version?: number; created_at?: unknown; updated_at?: unknown; html?: string; data?: unknown;
};
/** Live page ids the service hands out; anything else is never asked for. */
export const isPageId = (id: string | null | undefined): id is string => typeof id === 'string' && /^pg_[A-Za-z0-9]{1,40}$/.test(id);
export const usePages = (a: string | null, poll = false) =>
  useProxy<LivePage[]>(a, { key: ['pages'], path: 'pages', refetchMs: poll ? 30_000 : undefined, list: true });
export const usePage = (a: string | null, id: string | null, poll = false) =>
  useProxy<LivePage>(a, {
    key: ['pages', id],
    path: `pages/${encodeURIComponent(id ?? '')}`,
    refetchMs: poll ? 30_000 : undefined,
    enabled: isPageId(id),
  });

export type DocDetail = Doc & { content?: unknown; version?: number; files?: string[]; comments?: unknown[]; suggestions?: unknown[]; [k: string]: unknown };
export const useDoc = (a: string | null, id: string | null, poll = false) =>
  useProxy<DocDetail>(a, { key: ['docs', id], path: `docs/${encodeURIComponent(id ?? '')}`, refetchMs: poll ? 5_000 : undefined, enabled: Boolean(id) });

export type Idea = { id: string; text?: string; title?: string; why?: string };
export const useIdeas = (a: string | null) => useProxy<Idea[]>(a, { key: ['ideas'], path: 'ideas', list: true });

export type TranscriptMessage = {
  id: string; role: string; text?: string; channel?: string; created_at?: unknown; files?: string[]; choices?: unknown;
};
export const useTranscript = (a: string | null, thread: string | null) =>
  useProxy<TranscriptMessage[]>(a, {
    key: ['transcript', thread],
    path: `transcript?limit=80${thread ? `&thread_id=${encodeURIComponent(thread)}` : ''}`,
    list: true,
  });

export type InboxItem = { ts: number; text?: string; files?: string[]; conversation?: string | null };
export const useInbox = (a: string | null) => useProxy<InboxItem[]>(a, { key: ['inbox'], path: 'inbox', list: true });

/** The replies the assistant waits on; a failed read shows none, since the list is only a side note. */
export function useWatches<T>(agentId: string | null) {
  return useQuery({
    queryKey: [agentId, 'watches'],
    queryFn: async () => {
      try {
        return asList<T>(await agentApi.px(agentId as string, 'watches'));
      } catch {
        return [] as T[];
      }
    },
    enabled: agentId !== null,
  });
}
