import { useState } from 'react';
import { userMessage } from '../bridge/errors';

/** A dialog's main action: busy while it runs, the dialog closed when it worked, the failure's
 * sentence kept in the dialog when it did not. */
export function useDialogAction(onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError('');
    try {
      await action();
      onClose();
    } catch (failure) {
      setError(userMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}
