import { useState } from 'react';
import { invokeCommand } from '../bridge/channel';
import { userMessage } from '../bridge/errors';
import { Button } from '../controls/Button';
import { useSession } from '../session/session';

export function ServerForm({ onClose }: { onClose: () => void }) {
  const { info, refresh } = useSession();
  const [address, setAddress] = useState(info?.custom_server ? info.server : '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError('');
    try {
      await invokeCommand('settings_set_server', { address: address.trim() || null });
      onClose();
      await refresh();
    } catch (failure) {
      setError(userMessage(failure, 'That didn’t work. Try again.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="server-form" onSubmit={save}>
      <label className="field-label" htmlFor="server-address">Vorn address (leave empty for Vorn)</label>
      <input
        id="server-address"
        className="field"
        autoFocus
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        placeholder={(info?.default_server ?? '').replace(/^https:\/\//, '')}
        value={address}
        onChange={(e) => setAddress(e.target.value)}
      />
      <p className="muted small">For development: another Vorn (plain http only for this computer).</p>
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="row-actions">
        <Button kind="primary" type="submit" busy={busy}>Use this address</Button>
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
      </div>
    </form>
  );
}
