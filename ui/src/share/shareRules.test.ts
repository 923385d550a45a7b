import { describe, expect, it } from 'vitest';
import { assistantLine, capChoices, formFor, linkLine, PEOPLE_NEEDED, shareBody } from './shareRules';

const NOW = Date.UTC(2026, 11, 12, 12) ;

describe('share links', () => {
  it.each([
    [{ id: 'a', access: 'link', expires_at: null, views: 0 }, 'Anyone with the link · no end date · not opened yet'],
    [{ id: 'a', access: 'people', people: ['a@x.org', 'b@x.org'], views: 1 }, 'Only a@x.org, b@x.org · no end date · opened 1 time'],
    [{ id: 'a', access: 'people', people: [], views: 3, last_viewed: NOW / 1000 - 7200 }, 'Only the people named · no end date · opened 3 times, last 2 h ago'],
    [{ id: 'a', access: 'public', views: 0 }, 'Anyone, public · no end date · not opened yet'],
  ])('reads %o as %s', (link, line) => expect(linkLine(link, NOW)).toBe(line));

  it('shows the assistant budget with whole dollars bare and cents when there are some', () => {
    expect(assistantLine({ id: 'a', ai: true, spent_usd: 0.5, cap_usd: 2 })).toBe('Assistant · $0.50 of $2');
    expect(assistantLine({ id: 'a', ai: true, spent_usd: 1, cap_usd: 2.5 })).toBe('Assistant · $1.00 of $2.50');
    expect(assistantLine({ id: 'a', ai: false })).toBe('No assistant');
    expect(capChoices(2)).toEqual([1, 2, 5, 10, 20]);
    expect(capChoices(50)).toEqual([1, 2, 5, 10, 20, 50]);
  });

  it('builds the body a form sends, or refuses a people link without an address', () => {
    const fresh = formFor(null);
    expect(shareBody({ ...fresh, days: '' }, 'doc', true)).toEqual({ body: { label: '', access: 'link', role: 'comment', ai: false, days: 7 } });
    expect(shareBody({ ...fresh, access: 'people', people: 'Ines, Ola' }, 'doc', true)).toEqual({ refusal: PEOPLE_NEEDED });
    expect(shareBody({ ...fresh, name: ' Ines ', access: 'people', people: 'ines@x.org, ola@x.org', ai: true, cap: 5, days: '30' }, 'doc', true)).toEqual({
      body: { label: 'Ines', access: 'people', role: 'comment', ai: true, cap_usd: 5, people: ['ines@x.org', 'ola@x.org'], days: 30 },
    });
    // A kept end sends no days; a public page link never has any.
    expect(shareBody(formFor({ id: 'a', access: 'link', label: 'x' }), 'page', false)).toEqual({ body: { label: 'x', access: 'link' } });
    expect(shareBody({ ...fresh, access: 'public' }, 'page', true)).toEqual({ body: { label: '', access: 'public' } });
  });
});
