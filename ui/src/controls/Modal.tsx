import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Button } from './Button';
import { keyName } from './keys';

type ModalProps = { title: string; onClose: () => void; wide?: boolean; className?: string; children: ReactNode };

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', 'iframe', '[contenteditable="true"]', '[tabindex]:not([tabindex="-1"])',
].join(',');

// Inside a closed <details> a control still has a box, so having one is not enough to be shown.
const shown = (el: HTMLElement) =>
  el.getClientRects().length > 0 && (el.checkVisibility?.({ visibilityProperty: true }) ?? true);

/** The radio group a control belongs to, if it is a named radio button. */
const radioGroup = (el: Element | null) => (el instanceof HTMLInputElement && el.type === 'radio' && el.name ? el.name : null);

/**
 * The stops Tab makes inside a dialog, in document order; hidden controls left out. A radio group is
 * one stop: its checked button, or its first when none is checked.
 */
function focusables(dialog: HTMLElement): HTMLElement[] {
  const all = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(shown);
  return all.filter((el) => {
    const group = radioGroup(el);
    if (!group) return true;
    const members = all.filter((other) => radioGroup(other) === group) as HTMLInputElement[];
    return members.find((m) => m.checked) ? (el as HTMLInputElement).checked : members[0] === el;
  });
}

/** Whether focus at `at` stands on the stop `stop`: any button of a radio group stands on the group's. */
const standsOn = (at: Element | null, stop: HTMLElement) => at === stop || (radioGroup(at) !== null && radioGroup(at) === radioGroup(stop));

// Open dialogs, innermost last: only that one answers Escape and keeps Tab.
const openDialogs: HTMLElement[] = [];

// Dialogs of the desktop's own over the window (its folder chooser) that the page is waiting on.
let outsideDialogs = 0;

/** Whether a dialog is open: going elsewhere now would throw away what it holds. */
export const dialogIsOpen = () => openDialogs.length > 0 || outsideDialogs > 0;

// What came from outside while a dialog was open, done once the last one has closed.
let afterDialogs: (() => void) | null = null;
// Counts the works kept: 0 while none waits, else a new number for each one kept.
let waiting = 0;
const watchers = new Set<() => void>();
const setWaiting = (next: number) => {
  waiting = next;
  watchers.forEach((tell) => tell());
};

/**
 * Does `work` now when no dialog is open; else keeps it (in place of any kept before) until the last
 * dialog closes, and answers false. A dialog closed as another opens in the same update does not count.
 */
export function whenNoDialog(work: () => void): boolean {
  if (!dialogIsOpen()) {
    work();
    return true;
  }
  afterDialogs = work;
  setWaiting(waiting + 1);
  return false;
}

function runAfterDialogs() {
  setTimeout(() => {
    if (dialogIsOpen() || !afterDialogs) return;
    const work = afterDialogs;
    afterDialogs = null;
    setWaiting(0);
    work();
  });
}

/**
 * Runs `work`, which shows a dialog of the desktop's own and ends when it closes, as an open dialog:
 * a link from outside waits for it too, or the answer would land in a place the person has left.
 */
export async function whileOutsideDialog<T>(work: () => Promise<T>): Promise<T> {
  outsideDialogs += 1;
  try {
    return await work();
  } finally {
    outsideDialogs -= 1;
    if (!dialogIsOpen()) runAfterDialogs();
  }
}

/**
 * A quiet line for as long as something from outside waits for the dialogs to close, in the strip
 * above them that no dialog covers; each new one that waits says so again.
 */
export function WaitingForDialogs({ text }: { text: string }) {
  const kept = useSyncExternalStore((tell) => {
    watchers.add(tell);
    return () => watchers.delete(tell);
  }, () => waiting);
  if (!kept) return null;
  return (
    <div className="waiting-for-dialogs">
      <p key={kept} role="status">{text}</p>
    </div>
  );
}

/**
 * A dialog that closes on Escape and on a press on the backdrop outside it. While open it holds the
 * keyboard: focus moves into it (to a control that asked for it, else the first control, else the dialog
 * itself), Tab and Shift+Tab wrap around inside it, and on closing focus goes back where it was.
 */
export function Modal({ title, onClose, wide = false, className = '', children }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null);
  // Read while rendering, before a field inside the dialog takes focus as it mounts.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const close = useRef(onClose);
  close.current = onClose;

  // Held from the commit that shows it, not from a later passive effect: an update from outside a
  // press (a menu event) commits a frame or more before its effects run, and an Escape, or a Ctrl+K
  // judged by dialogIsOpen, in between would otherwise miss the dialog.
  useLayoutEffect(() => {
    const own = dialog.current;
    if (!own) return;
    openDialogs.push(own);
    const onKey = (e: KeyboardEvent) => {
      if (openDialogs.at(-1) !== own) return;
      const key = keyName(e);
      if (key === 'Escape') {
        e.stopPropagation();
        close.current();
      } else if (key === 'Tab') {
        const controls = focusables(own);
        const first = controls[0] ?? own;
        const last = controls.at(-1) ?? own;
        const at = document.activeElement;
        const outside = !own.contains(at);
        if (e.shiftKey && (outside || standsOn(at, first) || at === own)) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && (outside || standsOn(at, last))) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      openDialogs.splice(openDialogs.indexOf(own), 1);
    };
  }, []);

  // Focus moves in and back, and what waited for the dialogs runs, once the page around the dialog
  // has settled: on closing, the place a choice in the dialog opened has mounted by then and may
  // have taken focus itself.
  useEffect(() => {
    const own = dialog.current;
    if (!own) return;
    if (!own.contains(document.activeElement)) (focusables(own)[0] ?? own).focus();
    return () => {
      // Back to the control that opened it, unless that is gone or something else took focus since.
      const lost = !document.activeElement || document.activeElement === document.body || own.contains(document.activeElement);
      if (lost && opener?.isConnected) opener.focus();
      if (openDialogs.length === 0) runAfterDialogs();
    };
  }, [opener]);

  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialog} tabIndex={-1} className={`dialog ${wide ? 'wide' : ''} ${className}`} role="dialog" aria-modal="true" aria-label={title}>
        {children}
      </div>
    </div>
  );
}

type ConfirmProps = {
  title: string;
  text: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => Promise<unknown> | void;
  onClose: () => void;
};

export function ConfirmDialog({ title, text, confirmLabel, danger = false, onConfirm, onClose }: ConfirmProps) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await onConfirm();
    } finally {
      setBusy(false);
      onClose();
    }
  };
  return (
    <Modal title={title} onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      <div className="dialog-text">{text}</div>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind={danger ? 'danger' : 'primary'} busy={busy} onClick={confirm}>{confirmLabel}</Button>
      </div>
    </Modal>
  );
}
