import { useEffect, useRef, useState } from 'react';
import { hasNativeBridge, invokeQuietly, listenEvent } from '../bridge/channel';
import { unsavedPaths, watchUnsaved } from '../shared/unsavedEdits';

/**
 * Quitting with unsaved edits asks first. The window hands Quit (its menu, Ctrl+Q, closing the
 * window) to the page as the `menu` event "quit" while the page says it holds unsaved edits; the
 * person then quits or keeps editing, and the next Quit asks again.
 */
export function useQuitQuestion() {
  const [asking, setAsking] = useState<string[] | null>(null);
  const quitting = useRef(false);
  useEffect(() => {
    if (!hasNativeBridge()) return undefined;
    const report = () => invokeQuietly('set_unsaved_edits', { unsaved: unsavedPaths().length > 0 });
    report();
    const stop = watchUnsaved(report);
    let remove: (() => void) | undefined;
    let gone = false;
    listenEvent('menu', (payload) => {
      if (payload !== 'quit') return;
      const paths = unsavedPaths();
      if (paths.length) setAsking(paths);
      else invokeQuietly('app_quit');
    }).then((r) => (gone ? r() : (remove = r)));
    return () => {
      gone = true;
      remove?.();
      stop();
      // Without the shell nothing here could answer the question: Quit then ends at once. The edits
      // stay kept for their account.
      invokeQuietly('set_unsaved_edits', { unsaved: false });
    };
  }, []);
  return {
    asking,
    quit: () => {
      quitting.current = true;
      invokeQuietly('app_quit');
    },
    keepEditing: () => {
      setAsking(null);
      if (!quitting.current) invokeQuietly('set_unsaved_edits', { unsaved: unsavedPaths().length > 0 });
    },
  };
}
