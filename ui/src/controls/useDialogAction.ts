import { useState } from 'react';
import { userMessage } from '../bridge/errors';

/** An action a person started: busy while it runs, the failure's sentence kept when it did not
 * work. `describe` words the failure where a screen says more than the plain sentence; `setError`
 * shows a check's sentence before anything is sent. `run` answers whether the action worked. */
export function useBusyAction(describe: (failure: unknown) => string = userMessage) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError('');
    try {
      await action();
      return true;
    } catch (failure) {
      setError(describe(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

/** A dialog's main action: as above, and the dialog closed when it worked. */
export function useDialogAction(onClose: () => void, describe: (failure: unknown) => string = userMessage) {
  const action = useBusyAction(describe);
  const run = async (work: () => Promise<unknown>) => {
    if (await action.run(work)) onClose();
  };
  return { ...action, run };
}
