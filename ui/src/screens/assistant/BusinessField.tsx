import { type Business } from '../../bridge/hooks';
import { agentApi } from '../../bridge/portal';
import { businessId } from './connectionRules';

const KINDS = ['Business', 'Role', 'Department', 'Personal'];
const NEW = '__new__';

export type BusinessChoice = { id: string | null; creating: boolean; newName: string; newKind: string };
export const noBusiness: BusinessChoice = { id: null, creating: false, newName: '', newKind: 'Business' };

const kindWord = (kind: string | undefined) => (kind ? ` (${kind.charAt(0).toUpperCase()}${kind.slice(1)})` : '');

/** The business an account belongs to: an existing one, none, or a new one made when the form is saved. */
export function BusinessField({ businesses, value, onChange, hint }: {
  businesses: Business[]; value: BusinessChoice; onChange: (v: BusinessChoice) => void; hint?: string;
}) {
  const { creating } = value;
  return (
    <div className="conn-field">
      <label>
        <span>Business</span>
        <select value={creating ? NEW : value.id ?? ''} onChange={(e) => {
          const picked = e.target.value;
          onChange({ ...value, creating: picked === NEW, id: picked === NEW || picked === '' ? null : picked });
        }}>
          <option value="">No particular business</option>
          {businesses.map((b) => <option key={b.id} value={b.id}>{b.name}{kindWord(b.kind)}</option>)}
          <option value={NEW}>New business…</option>
        </select>
      </label>
      {hint && <span className="muted small">{hint}</span>}
      {creating && (
        <div className="conn-field-row">
          <label><span>Business name</span>
            <input value={value.newName} maxLength={80} onChange={(e) => onChange({ ...value, id: null, newName: e.target.value })} /></label>
          <label><span>Kind</span>
            <select value={value.newKind} onChange={(e) => onChange({ ...value, newKind: e.target.value })}>
              {KINDS.map((k) => <option key={k}>{k}</option>)}
            </select></label>
        </div>
      )}
    </div>
  );
}

/** The business id to send: creates the new business first when one was asked for. */
export async function resolveBusiness(agentId: string, choice: BusinessChoice, businesses: Business[]): Promise<string | null> {
  if (!choice.creating) return choice.id;
  const name = choice.newName.trim();
  if (!name) throw new Error('Give the new business a name, or choose an existing one.');
  const id = businessId(name, businesses.map((b) => b.id));
  await agentApi.px(agentId, `contexts/${encodeURIComponent(id)}`, {
    method: 'PUT', body: { name, kind: choice.newKind.toLowerCase(), description: '' },
  });
  return id;
}
