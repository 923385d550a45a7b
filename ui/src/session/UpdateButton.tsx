import { useMutation, useQuery } from '@tanstack/react-query';
import { ArrowUpCircle } from 'lucide-react';
import { invokeCommand } from '../bridge/channel';
import { userMessage } from '../bridge/errors';
import { Spinner } from '../controls/Spinner';
import { useToast } from '../controls/toasts';
import { useSession } from './session';

type UpdateCheck = { configured?: boolean; available?: boolean; version?: string };

/** The update check, shared by the prompt in the sidebar and the Settings page. */
export function useUpdateCheck() {
  const { info } = useSession();
  return useQuery({
    queryKey: ['update'],
    queryFn: () => invokeCommand<UpdateCheck>('update_check'),
    enabled: Boolean(info?.updater),
    staleTime: 30 * 60_000,
    refetchInterval: 60 * 60_000,
    refetchIntervalInBackground: true,
    retry: 1,
  });
}

export function useUpdateInstall() {
  const toast = useToast();
  return useMutation({
    mutationFn: () => invokeCommand('update_install'),
    onError: (e) => toast(`Couldn’t update: ${userMessage(e)}`, 'err'),
  });
}

export function UpdateButton() {
  const check = useUpdateCheck();
  const install = useUpdateInstall();
  if (!check.data?.available) return null;
  const version = check.data.version ?? '';
  return (
    <button type="button" className="update-button" disabled={install.isPending} onClick={() => install.mutate()}>
      {install.isPending ? <Spinner size={14} /> : <ArrowUpCircle size={15} aria-hidden />}
      <span>{install.isPending ? `Updating to ${version}…` : `Restart to update to ${version}`}</span>
    </button>
  );
}
