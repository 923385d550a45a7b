import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { portalRequest } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { Modal } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useDraft } from '../../controls/drafts';
import { initials } from '../../format/words';
import { Group } from './parts';
import {
  assistantsLacking, canGiveAssistant, inviteNote, personLine, roleLabel, roleMeaning, ROLES,
  type InviteNote, type InviteResult, type OrgAssistant, type PeopleRecord, type Permissions, type Person,
} from './orgRules';

export const PEOPLE_KEY = ['organisation', 'people'];

const assistantChoice = (a: OrgAssistant) => (a.principal_name ? `${a.name}, for ${a.principal_name}` : a.name);

function InviteForm({ record, perms, onInvited }: { record: PeopleRecord; perms: Permissions; onInvited: () => void }) {
  const toast = useToast();
  const grantable = record.roles.filter((r) => r.grantable).map((r) => r.id);
  const [agentId, setAgentId] = useState('');
  const [name, setName] = useDraft('invite-name', '');
  const [email, setEmail] = useDraft('invite-email', '');
  const [role, setRole] = useState(grantable[0] ?? 'principal');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<InviteNote | null>(null);
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    const address = email.trim();
    try {
      const result = await portalRequest<InviteResult>('/people', {
        method: 'POST', body: { email: address, name: name.trim(), role, ...(agentId ? { agent_id: agentId } : {}) },
      });
      setNote(inviteNote(result, address, Boolean(agentId)));
      setAgentId('');
      setName('');
      setEmail('');
      setRole(grantable[0] ?? 'principal');
      onInvited();
    } catch (failure) {
      setNote(null);
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="org-invite" onSubmit={submit} aria-label="Invite someone">
      <h3>Invite someone</h3>
      <div className="org-invite-fields">
        {perms.allAssistants && (
          <label>
            <span className="field-label">Their assistant</span>
            <select className="field" value={agentId} onChange={(e) => setAgentId(e.target.value)}>
              <option value="">None: a role only</option>
              {record.assistants.map((a) => <option key={a.id} value={a.id}>{assistantChoice(a)}</option>)}
            </select>
          </label>
        )}
        <label>
          <span className="field-label">Their name</span>
          <input className="field" placeholder="Full name" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          <span className="field-label">Their email</span>
          <input className="field" type="email" required placeholder="name@example.com" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <label>
          <span className="field-label">Role</span>
          <select className="field" value={role} onChange={(e) => setRole(e.target.value)}>
            {grantable.map((id) => <option key={id} value={id}>{roleLabel(id)}</option>)}
          </select>
        </label>
      </div>
      <div className="row-actions">
        <Button kind="primary" type="submit" busy={busy} disabled={!email.trim()}>Create invite</Button>
      </div>
      {note && <p className={`org-note org-note-${note.tone}`} role="status">{note.text}</p>}
    </form>
  );
}

function GiveAssistantDialog({ person, assistants, onClose, onGiven }: { person: Person; assistants: OrgAssistant[]; onClose: () => void; onGiven: () => void }) {
  const toast = useToast();
  const lacking = assistantsLacking(person, assistants);
  const [agentId, setAgentId] = useState(lacking[0]?.id ?? '');
  const [busy, setBusy] = useState(false);
  const name = person.name || person.email;
  const chosen = lacking.find((a) => a.id === agentId);
  const give = async () => {
    setBusy(true);
    try {
      await portalRequest('/people', { method: 'POST', body: { email: person.email, name: person.name ?? '', role: person.role, agent_id: agentId } });
      toast(`${name} now has that assistant`, 'ok');
      onGiven();
      onClose();
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal title={`Give ${name} an assistant`} onClose={onClose}>
      <h2 className="dialog-title">{`Give ${name} an assistant`}</h2>
      <p className="dialog-text">{`They see everything in it${chosen ? `: ${chosen.name}’s conversations, memories and documents` : ''}.`}</p>
      <label className="field-label" htmlFor="give-assistant">Assistant</label>
      <select id="give-assistant" className="field" value={agentId} onChange={(e) => setAgentId(e.target.value)}>
        {lacking.map((a) => <option key={a.id} value={a.id}>{assistantChoice(a)}</option>)}
      </select>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} disabled={!agentId} onClick={() => void give()}>Give assistant</Button>
      </div>
    </Modal>
  );
}

function PersonRow({ person, record, perms, me, onChanged }: { person: Person; record: PeopleRecord; perms: Permissions; me: string; onChanged: () => void }) {
  const toast = useToast();
  const [giving, setGiving] = useState(false);
  const [role, setRole] = useState<string | null>(null);
  const name = person.name || person.email;
  const mine = person.id === me;
  const grantable = record.roles.filter((r) => r.grantable).map((r) => r.id);
  const mayChangeRole = perms.manage && !mine && grantable.includes(person.role);
  const changeRole = async (next: string) => {
    setRole(next);
    try {
      await portalRequest(`/people/${encodeURIComponent(person.id)}`, { method: 'PATCH', body: { role: next } });
      toast(`Now ${roleLabel(next)}`, 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setRole(null);
      onChanged();
    }
  };
  return (
    <li className="org-person">
      <span className="org-initials" aria-hidden>{initials(person.name || person.email)}</span>
      <div className="org-person-text">
        <div className="org-person-name">{name}{mine && <Pill tone="accent">You</Pill>}</div>
        <div className="muted small">{personLine(person, record.assistants)}</div>
      </div>
      <div className="row-actions">
        {canGiveAssistant(person, record.assistants, perms.allAssistants) && (
          <Button size="small" onClick={() => setGiving(true)}>Give assistant</Button>
        )}
        {mayChangeRole ? (
          <select className="field org-role" aria-label={`Role for ${name}`} value={role ?? person.role} disabled={role !== null} onChange={(e) => void changeRole(e.target.value)}>
            {grantable.map((id) => <option key={id} value={id}>{roleLabel(id)}</option>)}
          </select>
        ) : (
          <span title={roleMeaning(person.role)}><Pill>{roleLabel(person.role)}</Pill></span>
        )}
      </div>
      {giving && <GiveAssistantDialog person={person} assistants={record.assistants} onClose={() => setGiving(false)} onGiven={onChanged} />}
    </li>
  );
}

export function PeopleGroup({ perms, me }: { perms: Permissions; me: string }) {
  const client = useQueryClient();
  const people = useQuery({ queryKey: PEOPLE_KEY, queryFn: () => portalRequest<PeopleRecord>('/people') });
  const refresh = () => void client.invalidateQueries({ queryKey: PEOPLE_KEY });
  const record = people.data;
  const mayInvite = Boolean(record?.roles.some((r) => r.grantable));
  return (
    <Group
      id="people"
      title="People"
      lead={`Who can sign in, their role, and which assistant is theirs.${perms.manage ? ' You can give roles up to your own.' : ''}`}
    >
      {people.isPending && <Skeleton rows />}
      {people.error && <ErrorState error={people.error} onRetry={() => void people.refetch()} />}
      {record && (
        <>
          {mayInvite && <InviteForm record={record} perms={perms} onInvited={refresh} />}
          <ul className="org-people">
            {record.people.map((p) => <PersonRow key={p.id} person={p} record={record} perms={perms} me={me} onChanged={refresh} />)}
          </ul>
          <dl className="org-roles">
            {ROLES.map((r) => (
              <div key={r.id}>
                <dt>{r.label}</dt>
                <dd className="muted small">{r.meaning}</dd>
              </div>
            ))}
          </dl>
        </>
      )}
    </Group>
  );
}
