// Share links of documents and live pages: how a link reads and what a form sends.
import { relativeTime, shortDay } from '../format/time';

export type ShareKind = 'doc' | 'page';
export type Visitor = { who?: string; name?: string; email?: string; at?: unknown };
export type ShareLink = {
  id: string; label?: string; copyable?: boolean; url?: string | null; access?: string; people?: string[]; expires_at?: unknown;
  created_at?: unknown; updated_at?: unknown; views?: number; last_viewed?: unknown; by?: string; opened?: boolean; visitors?: Visitor[];
  role?: string; ai?: boolean; cap_usd?: number; spent_usd?: number; finished_at?: unknown; finished_by?: string;
};

export const ROLE_PILLS: Record<string, string> = { view: 'Can view', comment: 'Can comment', edit: 'Can edit' };

/** Dollars without decimals when whole, else with two. */
export const dollars = (n: number) => (Number.isInteger(n) ? String(n) : n.toFixed(2));

export const linkName = (link: ShareLink) => link.label?.trim() || `Link made ${shortDay(link.created_at)}`;

export const assistantLine = (link: ShareLink) =>
  link.ai ? `Assistant · $${(link.spent_usd ?? 0).toFixed(2)} of $${dollars(link.cap_usd ?? 0)}` : 'No assistant';

const times = (n: number) => `${n} time${n === 1 ? '' : 's'}`;

export function linkLine(link: ShareLink, now = Date.now()): string {
  const people = (link.people ?? []).filter(Boolean);
  const who = link.access === 'people'
    ? `Only ${people.length ? people.join(', ') : 'the people named'}`
    : link.access === 'public' ? 'Anyone, public' : 'Anyone with the link';
  const end = link.expires_at ? `works until ${shortDay(link.expires_at)}` : 'no end date';
  const views = typeof link.views === 'number' ? link.views : 0;
  const opened = views > 0
    ? `opened ${times(views)}${link.last_viewed ? `, last ${relativeTime(link.last_viewed, now)}` : ''}`
    : 'not opened yet';
  return `${who} · ${end} · ${opened}`;
}

export const visitorName = (v: Visitor) => v.who || v.name || v.email || 'Someone with the link';

export type ShareForm = { name: string; role: string; ai: boolean; cap: number; access: string; people: string; days: string };

export function formFor(link: ShareLink | null): ShareForm {
  if (!link) return { name: '', role: 'comment', ai: false, cap: 2, access: 'link', people: '', days: '7' };
  return {
    name: link.label ?? '', role: link.role ?? 'comment', ai: Boolean(link.ai), cap: typeof link.cap_usd === 'number' ? link.cap_usd : 2,
    access: link.access ?? 'link', people: (link.people ?? []).join(', '), days: '',
  };
}

export const CAPS = [1, 2, 5, 10, 20];
export const capChoices = (current: number) => (CAPS.includes(current) ? CAPS : [...CAPS, current].sort((a, b) => a - b));

export const PEOPLE_NEEDED = 'Add the email address of each person who may open it.';

/** The request body, or the sentence that stops it. */
export function shareBody(form: ShareForm, kind: ShareKind, creating: boolean): { body: Record<string, unknown> } | { refusal: string } {
  const people = form.people.split(/[\s,;]+/).map((p) => p.trim()).filter(Boolean);
  if (form.access === 'people' && !people.some((p) => p.includes('@'))) return { refusal: PEOPLE_NEEDED };
  const body: Record<string, unknown> = { label: form.name.trim(), access: form.access };
  if (kind === 'doc') {
    body.role = form.role;
    body.ai = form.ai;
    if (form.ai) body.cap_usd = form.cap;
  }
  if (form.access === 'people') body.people = people;
  if (form.access !== 'public') {
    if (form.days) body.days = Number(form.days);
    else if (creating) body.days = 7;
  }
  return { body };
}
