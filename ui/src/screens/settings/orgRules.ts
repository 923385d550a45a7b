// What the Organisation page decides, apart from drawing it.
import type { Tone } from '../../controls/choices';
import { relativeTime } from '../../format/time';

export type Person = {
  id: string; name?: string; email: string; role: string; agent_ids?: string[]; activated?: boolean; disabled?: boolean; last_login?: unknown;
};
export type OrgAssistant = { id: string; name: string; principal_name?: string };
export type PeopleRecord = { people: Person[]; assistants: OrgAssistant[]; roles: Array<{ id: string; grantable: boolean }> };
export type UsageRow = {
  id: string; name: string; principal_name?: string; online?: boolean; budget?: { state?: string } | null;
  usage_30d?: { cost_usd?: number; calls?: number; input_tokens?: number; output_tokens?: number };
};

export const ROLES: Array<{ id: string; label: string; meaning: string }> = [
  { id: 'principal', label: 'Executive', meaning: 'uses the assistant that is theirs' },
  { id: 'auditor', label: 'Auditor', meaning: 'sees who has access, the activity log and what each assistant costs, and changes nothing' },
  { id: 'people_admin', label: 'People manager', meaning: 'invites people and sets their roles, up to their own; only the administrator gives anyone an assistant' },
  { id: 'tenant_admin', label: 'Administrator', meaning: 'everything, including every assistant and these controls' },
];
export const roleLabel = (id: string) => ROLES.find((r) => r.id === id)?.label ?? id;
export const roleMeaning = (id: string) => ROLES.find((r) => r.id === id)?.meaning ?? '';

export type Permissions = {
  people: boolean; manage: boolean; allAssistants: boolean; usage: boolean; audit: boolean; organisation: boolean;
};
export function permissionsOf(list: string[] | undefined): Permissions {
  const has = (p: string) => (list ?? []).includes(p);
  return {
    people: has('people.read'), manage: has('people.manage'), allAssistants: has('all_assistants'),
    usage: has('usage'), audit: has('audit'), organisation: has('organisation'),
  };
}

/** Six digits are a current authenticator code; anything else is the password. */
export function confirmingSecret(entry: string): { code: string } | { password: string } {
  return /^\d{6}$/.test(entry) ? { code: entry } : { password: entry };
}

export type InviteResult = { email_sent?: boolean; user?: { name?: string; activated?: boolean; disabled?: boolean } };
export type InviteNote = { tone: 'ok' | 'warn'; text: string };

export function inviteNote(result: InviteResult, email: string, withAssistant: boolean): InviteNote {
  const name = result.user?.name || '';
  if (result.email_sent) {
    return { tone: 'ok', text: `Invite emailed to ${email}. ${name || 'They'} can set a password from the link in that email. It works once and expires in 7 days.` };
  }
  if (result.user && !result.user.activated && !result.user.disabled) {
    return { tone: 'warn', text: `The invite for ${name || email} could not be emailed. Ask Molvari support to send it; invite links are only ever sent by email.` };
  }
  return {
    tone: 'ok',
    text: `${name || email} already has an account. ${withAssistant ? 'They now have that assistant too and' : 'They'} can sign in as usual. Change their role in the list.`,
  };
}

export function personLine(person: Person, assistants: OrgAssistant[], now = Date.now()): string {
  const theirs = (person.agent_ids ?? []).map((id) => assistants.find((a) => a.id === id)?.name).filter(Boolean);
  const state = person.disabled ? 'turned off'
    : person.last_login ? `last signed in ${relativeTime(person.last_login, now)}`
      : !person.activated ? 'invited, not signed in yet' : '';
  return [person.name ? person.email : '', theirs.length ? theirs.join(', ') : 'No assistant', state].filter(Boolean).join(' · ');
}

/** The assistants a person could still be given. */
export const assistantsLacking = (person: Person, assistants: OrgAssistant[]) =>
  assistants.filter((a) => !(person.agent_ids ?? []).includes(a.id));

export const canGiveAssistant = (person: Person, assistants: OrgAssistant[], allAssistants: boolean) =>
  allAssistants && Boolean(person.activated) && !person.disabled && assistantsLacking(person, assistants).length > 0;

const BUDGET: Record<string, [Tone, string]> = {
  ok: ['ok', 'Within its limit'], warn: ['warn', 'Near its monthly limit'], over: ['err', 'At its monthly limit'], none: ['idle', 'No monthly limit'],
};
export function budgetPill(row: UsageRow): [Tone, string] {
  if (row.online === false) return ['idle', 'Offline'];
  return BUDGET[row.budget?.state ?? 'none'] ?? BUDGET.none;
}

const us = (n: number, digits = 0) => n.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
export const dollars = (n: number | undefined) => `$${us(n ?? 0, 2)}`;
export const grouped = (n: number | undefined) => us(n ?? 0);
export const tokens = (u: UsageRow['usage_30d']) => grouped((u?.input_tokens ?? 0) + (u?.output_tokens ?? 0));

/** Fields of the identity-provider form that are sent only when filled. */
export const OPTIONAL_SAML_FIELDS = ['metadata_url', 'metadata_xml', 'entity_id', 'sso_url', 'cert'] as const;
export type SamlDraft = Record<(typeof OPTIONAL_SAML_FIELDS)[number] | 'domains' | 'email_attribute' | 'secret', string> & {
  enabled: boolean; jit: boolean; sso_only: boolean;
};

export function samlBody(draft: SamlDraft): Record<string, unknown> {
  const body: Record<string, unknown> = {
    domains: draft.domains, enabled: draft.enabled, jit: draft.jit, sso_only: draft.sso_only,
    ...confirmingSecret(draft.secret), email_attribute: draft.email_attribute.trim(),
  };
  for (const field of OPTIONAL_SAML_FIELDS) if (draft[field].trim()) body[field] = draft[field].trim();
  return body;
}
