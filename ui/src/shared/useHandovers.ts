import { useQuery } from '@tanstack/react-query';
import { agentApi } from '../bridge/portal';
import { waitingHandovers, type Handover } from './handoverRules';

/** The hand-overs waiting for the person; a failed read counts as none waiting. */
export function useHandovers(agentId: string | null) {
  return useQuery<Handover[]>({
    queryKey: [agentId, 'handovers'],
    queryFn: async () => {
      try {
        return waitingHandovers(await agentApi.px(agentId as string, 'browser/handovers'));
      } catch {
        return [];
      }
    },
    enabled: agentId !== null,
    refetchInterval: 30_000,
    staleTime: 10_000,
  });
}
