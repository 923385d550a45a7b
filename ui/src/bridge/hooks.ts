import { useQuery } from '@tanstack/react-query';
import { agentApi, portalRequest } from './portal';

const asList = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

type ProxyQuery = { key: Array<string | null>; path: string; refetchMs?: number; staleMs?: number; list?: boolean };

export function useProxy<T>(agentId: string | null, { key, path, refetchMs, staleMs, list }: ProxyQuery) {
  return useQuery({
    queryKey: [agentId, ...key],
    queryFn: async () => {
      const answer = await agentApi.px(agentId as string, path);
      return (list ? asList(answer) : answer) as T;
    },
    enabled: agentId !== null,
    refetchInterval: refetchMs,
    staleTime: staleMs,
  });
}

export type StatusAnswer = {
  badge?: number;
  channels?: Record<string, unknown>;
  attention?: Array<{ kind: string; level: string; id: string; text: string; detail?: string }>;
};
export type Approval = { id: string; status: string; summary?: string; action?: string; created_at?: unknown; decided_at?: unknown; result?: unknown };
export type Todo = { id: string; title: string; status: string; due_at?: unknown; when?: string; overdue?: boolean; days_late?: number; source?: string; from_outside?: boolean };
export type Commitment = {
  id: string; title: string; status: string; source_untrusted?: boolean; suggested?: unknown; owner?: string; counterparty?: string | null;
  who?: { name?: string; email?: string } | null; due_at?: unknown; when?: string; overdue?: boolean; days_late?: number;
};
export type Goal = { id: string; title: string; status: string; next_step?: { title?: string } | null };
export type Thread = { id: string; title?: string; locked?: boolean; archived_at?: unknown; context_id?: string | null; last_activity?: unknown; running?: boolean };
export type Doc = { id: string; title?: string };
export type Business = { id: string; name: string; walled?: boolean };
export type FocusAnswer = { focus: string | null; scope?: string; walled?: string[] };
export type Device = { id: string; this_device?: boolean; previews?: boolean };

export const useStatus = (a: string | null) => useProxy<StatusAnswer>(a, { key: ['status'], path: 'status', refetchMs: 60_000 });
export const usePending = (a: string | null) =>
  useProxy<Approval[]>(a, { key: ['approvals', 'pending'], path: 'approvals', refetchMs: 60_000, list: true });
export const useTodos = (a: string | null, status = 'active') =>
  useProxy<Todo[]>(a, {
    key: ['todos', status],
    path: status === 'active' ? 'todos' : `todos?status=${encodeURIComponent(status)}`,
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

export type WorkRun = {
  id: string; kind: string; name?: string; status: string; steps?: unknown[]; finished_at?: unknown; created_at?: unknown; result?: unknown;
};
export const useWork = (a: string | null) =>
  useProxy<WorkRun[]>(a, { key: ['work'], path: 'work?limit=60', refetchMs: 20_000, list: true });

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
