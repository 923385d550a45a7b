import { useQuery } from '@tanstack/react-query';
import { serviceRequest } from '../bridge/portal';
import { useSession } from '../session/session';
import type { Provider } from './useSignIn';

const ALL: Provider[] = ['google', 'microsoft', 'saml'];

/** The single sign-on buttons to show: all three until the service says which it offers. */
export function useProviders(): Provider[] {
  const { info } = useSession();
  const providers = useQuery({
    queryKey: ['sso-providers', info?.server],
    // Never the demo's answer: leaving the demo can leave its flag on for a moment.
    queryFn: () => serviceRequest<Partial<Record<Provider, boolean>>>('/sso/providers', { timeoutMs: 10_000 }),
    enabled: Boolean(info) && !info?.demo,
    staleTime: 5 * 60_000,
    retry: false,
    refetchOnWindowFocus: false,
  });
  if (!providers.data) return ALL;
  return ALL.filter((p) => providers.data[p] === true);
}
