import { QueryClientProvider } from '@tanstack/react-query';
import { useState } from 'react';
import { makeQueryClient } from '../bridge/queryClient';
import { ToastProvider } from '../controls/toasts';
import { ErrorBoundary } from './ErrorBoundary';
import { Gate } from './Gate';
import { SessionProvider } from '../session/session';

export function Root() {
  const [client] = useState(makeQueryClient);
  return (
    <ErrorBoundary>
      <QueryClientProvider client={client}>
        <ToastProvider>
          <SessionProvider>
            <Gate />
          </SessionProvider>
        </ToastProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
