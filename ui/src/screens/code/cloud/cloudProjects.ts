// The cloud projects as the service describes them, and how their states read.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { withQuery, segment } from '../../../bridge/pathEncoding';
import { portalRequest } from '../../../bridge/portal';
import type { Tone } from '../../../controls/choices';

export type ModelChoice = 'builtin' | 'ollama';
export type Project = {
  id: string; agent_id: string; name: string; notes: string; model: ModelChoice; model_name: string; state: string;
  error?: string | null; app?: { url: string } | null; preview_url: string; created_at: number;
};
export type Overview = { enabled: boolean; projects: Project[]; ollama_key: boolean; models: { builtin: string; ollama: string } };
export type AccessEntry = { id: string; kind: string; email?: string | null; expires_at?: number | null; uses: number; last_used?: number | null };

const STATES: Record<string, { label: string; tone: Tone }> = {
  none: { label: 'Not started', tone: 'idle' },
  starting: { label: 'Starting', tone: 'warn' },
  running: { label: 'Running', tone: 'ok' },
  asleep: { label: 'Asleep', tone: 'idle' },
};
export const stateLook = (state: string) => STATES[state] ?? { label: state, tone: 'idle' as Tone };

export const FIRST_MESSAGE_KEY = 'code-first:';
export const projectPath = (id: string, tail = '') => `/code/${segment(id)}${tail}`;

export const overviewKey = (agentId: string) => [agentId, 'code'];
export const projectKey = (agentId: string, id: string) => [agentId, 'code', id];
export const accessKey = (agentId: string, id: string) => [agentId, 'code', id, 'preview-access'];

/** The overview, with only this assistant's projects. */
export function useOverview(agentId: string) {
  return useQuery({
    queryKey: overviewKey(agentId),
    queryFn: async () => {
      const overview = await portalRequest<Overview>(withQuery('/code', { agent_id: agentId }));
      return { ...overview, projects: (overview.projects ?? []).filter((p) => p.agent_id === agentId) };
    },
  });
}

/** Puts a project record the service answered into the caches: its own, and the overview as stale. */
export function useKeepProject(agentId: string) {
  const client = useQueryClient();
  return (project: Project) => {
    client.setQueryData(projectKey(agentId, project.id), project);
    void client.invalidateQueries({ queryKey: overviewKey(agentId), exact: true });
  };
}

/** The Ollama model's display name a project carries, without its prefix. */
export const ollamaName = (modelName: string) => modelName.replace(/^Ollama: /, '');
