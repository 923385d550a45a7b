import type { ReactNode } from 'react';
import { Modal } from '../../controls/Modal';
import { useDialogAction } from '../../controls/useDialogAction';
import { Button } from '../../controls/Button';
import { useState } from 'react';

/** One group of the page: a heading, its lead and its rows. */
export function Group({ id, title, lead, children }: { id: string; title: string; lead?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-group" data-group={id} aria-labelledby={`group-${id}`}>
      <h2 id={`group-${id}`}>{title}</h2>
      {lead && <p className="muted settings-lead">{lead}</p>}
      <div className="settings-card">{children}</div>
    </section>
  );
}

/** One setting: its title and explanation on the left, its control on the right. */
export function Row({ title, text, children, below }: { title?: ReactNode; text?: ReactNode; children?: ReactNode; below?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-main">
        <div className="settings-row-text">
          {title && <div className="settings-row-title">{title}</div>}
          {text && <div className="muted small">{text}</div>}
        </div>
        {children && <div className="settings-row-control">{children}</div>}
      </div>
      {below}
    </div>
  );
}

type PasswordDialogProps = {
  title: string;
  lead: string;
  submitLabel: string;
  withCode?: boolean;
  onSubmit: (password: string, code: string) => Promise<unknown>;
  onClose: () => void;
};

/** The one shape of an action confirmed with the password (and, for some, a current code). */
export function PasswordDialog({ title, lead, submitLabel, withCode = false, onSubmit, onClose }: PasswordDialogProps) {
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const { busy, error, run } = useDialogAction(onClose);
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    void run(() => onSubmit(password, code.trim()));
  };
  return (
    <Modal title={title} onClose={onClose}>
      <form onSubmit={submit} className="settings-dialog-form">
        <h2 className="dialog-title">{title}</h2>
        <p className="dialog-text">{lead}</p>
        <label className="field-label" htmlFor="confirm-password">Your password</label>
        <input id="confirm-password" className="field" type="password" autoComplete="current-password" autoFocus value={password} onChange={(e) => setPassword(e.target.value)} />
        {withCode && (
          <>
            <label className="field-label" htmlFor="confirm-code">A current code (or a recovery code)</label>
            <input id="confirm-code" className="field" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value)} />
          </>
        )}
        {error && <p className="form-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <Button kind="ghost" onClick={onClose}>Cancel</Button>
          <Button kind="danger" type="submit" busy={busy} disabled={!password}>{submitLabel}</Button>
        </div>
      </form>
    </Modal>
  );
}
