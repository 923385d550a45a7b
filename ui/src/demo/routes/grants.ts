// Invitations and links that open a hosted app or a project's preview.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { findOr404, looksLikeEmail, newId, nowSeconds, randomHex, route, str, trimmed, type Route } from './kit';

export type Grant = { id: string; kind: 'invite' | 'link'; email: string | null; expires_at: number | null; created_at: number; uses: number; last_used: number | null; url?: string };
export type Grantable = { grants: Grant[]; visibility: string; url: string | null };

const LINK_DAYS = [1, 7, 30, 90];

/** The access routes under `base` (a pattern whose one group is the owner's id). */
export function grantRoutes(base: string, find: (state: DemoState, id: string) => Grantable): Route[] {
  const at = (tail: string) => new RegExp(`${base}${tail}$`);
  return [
    route('GET', at('/access'), ({ state, params: [id] }) => find(state, id).grants),
    route('DELETE', at('/access/([^/]+)'), ({ state, params: [id, gid] }) => {
      const owner = find(state, id);
      findOr404(owner.grants, gid, 'no such invite or link');
      owner.grants = owner.grants.filter((g) => g.id !== gid);
      return { deleted: true };
    }),
    route('POST', at('/invites'), ({ state, params: [id], body }) => {
      const owner = find(state, id);
      const email = trimmed(body.email).toLowerCase();
      if (!looksLikeEmail(email)) fail(400, 'that doesn’t look like an email address');
      owner.visibility = 'invite';
      const existing = owner.grants.find((g) => g.kind === 'invite' && g.email === email);
      if (existing && body.resend !== true) return { ...existing, emailed: false, already: true };
      const grant = existing ?? { id: newId('gr_'), kind: 'invite' as const, email, expires_at: null, created_at: nowSeconds(), uses: 0, last_used: null };
      if (!existing) owner.grants.push(grant);
      return { ...grant, emailed: true };
    }),
    route('POST', at('/links'), ({ state, params: [id], body }) => {
      const owner = find(state, id);
      const days = Number(body.days);
      if (!LINK_DAYS.includes(days)) fail(400, 'a link works for 1, 7, 30 or 90 days');
      owner.visibility = 'invite';
      const grant: Grant = { id: newId('gr_'), kind: 'link', email: null, expires_at: nowSeconds() + days * 86400, created_at: nowSeconds(),
        uses: 0, last_used: null, url: `${str(owner.url)}?access=${randomHex(20)}` };
      owner.grants.push(grant);
      return grant;
    }),
  ];
}
