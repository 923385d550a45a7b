import { describe, expect, it } from 'vitest';
import { budgetPill, canGiveAssistant, confirmingSecret, dollars, inviteNote, personLine, samlBody, tokens, type SamlDraft } from './orgRules';

describe('organisation rules', () => {
  it.each([
    ['123456', { code: '123456' }],
    ['12345', { password: '12345' }],
    ['1234567', { password: '1234567' }],
    ['12345a', { password: '12345a' }],
    ['hunter22', { password: 'hunter22' }],
  ])('a confirming entry %s is sent as %j', (entry, sent) => expect(confirmingSecret(entry)).toEqual(sent));

  it('words the invite result by what the service did', () => {
    expect(inviteNote({ email_sent: true, user: { name: '' } }, 'a@b.c', false).text).toBe(
      'Invite emailed to a@b.c. They can set a password from the link in that email. It works once and expires in 7 days.');
    expect(inviteNote({ email_sent: false, user: { activated: false, disabled: false } }, 'a@b.c', false)).toEqual({
      tone: 'warn', text: 'The invite for a@b.c could not be emailed. Ask Molvari support to send it; invite links are only ever sent by email.' });
    expect(inviteNote({ email_sent: false, user: { name: 'Ann', activated: true } }, 'a@b.c', true).text).toBe(
      'Ann already has an account. They now have that assistant too and can sign in as usual. Change their role in the list.');
  });

  it('describes a person and whether they can be given an assistant', () => {
    const assistants = [{ id: 'a1', name: 'Otto' }, { id: 'a2', name: 'Juniper' }];
    const now = Date.UTC(2026, 0, 10);
    expect(personLine({ id: 'p', name: 'Ann', email: 'ann@x.y', role: 'principal', agent_ids: ['a1'], last_login: now / 1000 - 7200 }, assistants, now))
      .toBe('ann@x.y · Otto · last signed in 2 h ago');
    expect(personLine({ id: 'p', email: 'bo@x.y', role: 'principal', activated: false }, assistants, now)).toBe('No assistant · invited, not signed in yet');
    expect(personLine({ id: 'p', email: 'bo@x.y', role: 'principal', disabled: true, last_login: 1 }, assistants, now)).toBe('No assistant · turned off');
    const active = { id: 'p', email: 'x', role: 'principal', activated: true, agent_ids: ['a1'] };
    expect(canGiveAssistant(active, assistants, true)).toBe(true);
    expect(canGiveAssistant(active, assistants, false)).toBe(false);
    expect(canGiveAssistant({ ...active, agent_ids: ['a1', 'a2'] }, assistants, true)).toBe(false);
    expect(canGiveAssistant({ ...active, activated: false }, assistants, true)).toBe(false);
  });

  it('shows usage in US digits and the limit state, offline first', () => {
    expect(dollars(1234.5)).toBe('$1,234.50');
    expect(tokens({ input_tokens: 3_900_000, output_tokens: 410_000 })).toBe('4,310,000');
    expect(budgetPill({ id: 'a', name: 'A', budget: { state: 'over' } })).toEqual(['err', 'At its monthly limit']);
    expect(budgetPill({ id: 'a', name: 'A', budget: null })).toEqual(['idle', 'No monthly limit']);
    expect(budgetPill({ id: 'a', name: 'A', online: false, budget: { state: 'over' } })).toEqual(['idle', 'Offline']);
  });

  it('sends only the identity-provider fields that were filled, trimmed', () => {
    const draft: SamlDraft = {
      metadata_url: ' https://idp/m ', metadata_xml: '  ', entity_id: '', sso_url: '', cert: '', domains: 'a.no, b.no',
      email_attribute: ' mail ', secret: '654321', enabled: true, jit: false, sso_only: true,
    };
    expect(samlBody(draft)).toEqual({
      domains: 'a.no, b.no', enabled: true, jit: false, sso_only: true, code: '654321', email_attribute: 'mail', metadata_url: 'https://idp/m',
    });
  });
});
