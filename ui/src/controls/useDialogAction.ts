import { useState } from 'react';
import { userMessage } from '../bridge/errors';

/** A dialog's main action: busy while it runs, the dialog closed when it worked, the failure's
 * sentence kept in the dialog when it did not. `describe` words the failure where a dialog says
 * more than the plain sentence; `setError` shows a check's sentence before anything is sent. */
export function useDialogAction(onClose: () => void, describe: (failure: unknown) => string = userMessage) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError('');
    try {
      await action();
      onClose();
    } catch (failure) {
      setError(describe(failure));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
