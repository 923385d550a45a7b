import { useState } from 'react';
import { portalRequest } from '../bridge/portal';
import { Button } from '../controls/Button';
import { ConfirmDialog } from '../controls/Modal';
import { useToast } from '../controls/toasts';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

type Props = {
  /** The shared thing's invitations route. */
  path: string;
  inputId: string;
  placeholder?: string;
  /** Each dialog keeps its own spacing. */
  classes: { form: string; row: string; note: string };
  describe: (failure: unknown) => string;
  /** The question put when the address already has an invitation. */
  askAgain: (address: string) => { title: string; text: string };
  /** Told once an invitation went out, to refresh who has access. */
  onInvited: () => unknown;
};

type Answer = { already?: boolean; emailed?: boolean };

/** "Share privately with": invites one address by e-mail, and offers a new sign-in link to one already invited. */
export function InviteForm({ path, inputId, placeholder, classes, describe, askAgain, onInvited }: Props) {
  const toast = useToast();
  const [email, setEmail] = useState('');
  const [again, setAgain] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const invite = async (address: string, resend: boolean) => {
    setBusy(true);
    try {
      const answer = await portalRequest<Answer>(path, { method: 'POST', body: resend ? { email: address, resend: true } : { email: address } });
      if (answer.already && !resend) {
        setAgain(address);
        return;
      }
      if (answer.emailed) toast(`Invite sent to ${address}`, 'ok');
      else toast(`${address} can open it. The email couldn’t be sent: they can ask for a sign-in link on the app’s page.`, 'info');
      setEmail('');
      await onInvited();
    } catch (failure) {
      toast(describe(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    const address = email.trim();
    if (!EMAIL.test(address)) toast('Enter their email address', 'err');
    else void invite(address, false);
  };

  return (
    <>
      <form className={classes.form} onSubmit={submit}>
        <label className="field-label" htmlFor={inputId}>Share privately with</label>
        <div className={classes.row}>
          <input id={inputId} className="field" type="text" inputMode="email" autoComplete="off" placeholder={placeholder} value={email} onChange={(e) => setEmail(e.target.value)} />
          <Button type="submit" busy={busy}>Invite</Button>
        </div>
        <p className={classes.note}>They get an email with a sign-in link (it works once, for 15 minutes; they can ask for another on the app’s page).</p>
      </form>
      {again && (
        <ConfirmDialog {...askAgain(again)} confirmLabel="Send again"
          onConfirm={() => invite(again, true)} onClose={() => setAgain(null)} />
      )}
    </>
  );
}
