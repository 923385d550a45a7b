import { QueryClient } from '@tanstack/react-query';

/** Retry once, and only when nothing answered: a status means the service already decided. */
export function shouldRetry(failureCount: number, error: unknown): boolean {
  const status = (error as { status?: unknown } | null)?.status;
  return failureCount < 1 && (status === undefined || status === 0);
}

export function makeQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: shouldRetry, refetchOnWindowFocus: true, staleTime: 15_000 },
    },
  });
}
