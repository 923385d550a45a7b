import { useQuery } from '@tanstack/react-query';
import { hasNativeBridge, invokeCommand } from '../../bridge/channel';
import { useSession } from '../../session/session';
import { ENGINES, readiness, type AgentRow, type EngineId, type Readiness } from './engines';

/** The coding tools found on this computer, asked again whenever the Ollama key or the sign-in changes. */
export function useEngines() {
  const { info, signedIn, demo } = useSession();
  const demoOnThisComputer = demo && hasNativeBridge();
  const ollamaKey = Boolean(info?.ollama_key);
  const detect = useQuery({
    queryKey: ['agents-detect', ollamaKey, signedIn],
    queryFn: () => invokeCommand<AgentRow[]>('agents_detect'),
    staleTime: 0,
    retry: false,
  });
  const rows = detect.data ?? [];
  const status = Object.fromEntries(ENGINES.map((e) => [e.id, readiness(e, rows, { ollamaKey, signedIn, demoOnThisComputer })])) as Record<EngineId, Readiness>;
  return {
    loading: detect.isPending,
    failed: detect.isError,
    settledAt: detect.dataUpdatedAt || detect.errorUpdatedAt,
    status,
    claudeFound: rows.some((r) => r.agent === 'claude' && r.found),
  };
}
