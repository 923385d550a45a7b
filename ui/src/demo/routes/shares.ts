// Share links of documents and live pages: the same rules, with a role and an assistant budget
// for documents only.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { clamp, findOr404, looksLikeEmail, nowSeconds, randomHex, route, str, type Body, type Route } from './kit';

export type Share = Body & { id: string; access: string; people: string[]; expires_at: number | null };
export type Shareable = { untrusted: boolean; shares: Share[] };

type ShareRules = {
  base: string;                                          // "docs" or "pages"
  find: (state: DemoState, id: string) => Shareable;
  forDocs: boolean;
  untrustedRefusal: (widening: boolean) => string;
};

const WIDTH = ['people', 'link', 'public'];
const PEOPLE_NEEDED = 'name at least one person (their email address) for a link only they can open';
const newShareId = () => randomHex(24);
const shareUrl = (id: string) => `https://vorn.molvari.tech/s/${id}`;

function people(value: unknown): string[] {
  return Array.isArray(value) ? value.map((p) => str(p).trim().toLowerCase()).filter(looksLikeEmail) : [];
}

function expiry(access: string, days: unknown): number | null {
  if (access === 'public') return null;
  return nowSeconds() + clamp(Math.round(Number(days ?? 7)) || 7, 1, 90) * 86400;
}

function applyFields(share: Share, body: Body, rules: ShareRules, creating: boolean): void {
  const access = 'access' in body ? str(body.access) : share.access;
  if (!WIDTH.includes(access)) fail(400, 'access is link, people or public');
  const who = 'people' in body ? people(body.people) : share.people;
  if (access === 'people' && who.length === 0) fail(rules.forDocs ? 400 : 409, PEOPLE_NEEDED);
  Object.assign(share, { access, people: who, updated_at: nowSeconds() });
  if ('label' in body) share.label = str(body.label).slice(0, 60);
  if ('days' in body || 'access' in body || creating) share.expires_at = expiry(access, body.days);
  if (!rules.forDocs) return;
  if ('role' in body) {
    if (!['view', 'comment', 'edit'].includes(str(body.role))) fail(400, 'role is view, comment or edit');
    share.role = str(body.role);
  }
  if ('ai' in body) share.ai = Boolean(body.ai);
  if ('cap_usd' in body) share.cap_usd = clamp(Number(body.cap_usd) || 0, 0, creating ? 20 : 50);
}

function widens(before: string, after: string): boolean {
  return WIDTH.indexOf(after) > WIDTH.indexOf(before);
}

export function shareRoutes(rules: ShareRules): Route[] {
  const at = (tail: string) => new RegExp(`^${rules.base}/([^/]+)/shares${tail}$`);
  const shareOf = (state: DemoState, id: string, sid: string) => findOr404(rules.find(state, id).shares, sid, 'no such share link');
  return [
    route('GET', at(''), ({ state, params: [id] }) => rules.find(state, id).shares),
    route('POST', at(''), ({ state, params: [id], body }) => {
      const item = rules.find(state, id);
      if (item.untrusted && (rules.forDocs || str(body.access) === 'public')) fail(409, rules.untrustedRefusal(false));
      const sid = newShareId();
      const share: Share = {
        id: sid, label: '', copyable: true, url: shareUrl(sid), access: 'link', people: [], expires_at: null, created_at: nowSeconds(),
        updated_at: nowSeconds(), views: 0, last_viewed: null, by: 'Maren Holt', opened: false, visitors: [],
        ...(rules.forDocs ? { role: 'view', ai: false, cap_usd: 2, spent_usd: 0 } : {}),
      };
      applyFields(share, body, rules, true);
      item.shares.push(share);
      return share;
    }),
    route('PATCH', at('/([^/]+)'), ({ state, params: [id, sid], body }) => {
      const item = rules.find(state, id);
      const share = shareOf(state, id, sid);
      if (item.untrusted && 'access' in body && widens(share.access, str(body.access))) fail(409, rules.untrustedRefusal(true));
      applyFields(share, body, rules, false);
      return share;
    }),
    route('DELETE', at('/([^/]+)'), ({ state, params: [id, sid] }) => {
      const item = rules.find(state, id);
      shareOf(state, id, sid);
      item.shares = item.shares.filter((s) => s.id !== sid);
      return { deleted: true };
    }),
    route('POST', at('/([^/]+)/replace'), ({ state, params: [id, sid] }) => {
      const share = shareOf(state, id, sid);
      const fresh = newShareId();
      Object.assign(share, { id: fresh, url: shareUrl(fresh), views: 0, last_viewed: null, opened: false, visitors: [], updated_at: nowSeconds() });
      return { ...share, replaced: sid };
    }),
  ];
}

