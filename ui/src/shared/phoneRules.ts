// Messaging channels, pairing and calls, as the phone page and the Settings summary show them.
import type { Tone } from '../controls/choices';

export type SetupField = { value?: string; set?: boolean; secret?: boolean; label?: string; help?: string };
export type LinkRecord = {
  state?: 'idle' | 'connecting' | 'qr' | 'open' | 'error' | 'logged_out'; qr?: string | null; me?: { id?: string; name?: string } | null;
  pairingCode?: string | null; paired?: boolean; error?: string | null; pairing_code?: string;
};
export type Owner = { id?: string; name?: string | null; paired_at?: unknown };
export type Channel = {
  name: string; title?: string; configured?: boolean; owner?: Owner | null; last_error?: string | null; last_activity?: unknown;
  setup?: Record<string, SetupField>; mode?: string; link_mode?: string | null; link?: LinkRecord | string | null;
  number?: string | null; other_messages?: Array<{ body?: string; from?: string; ts?: unknown }>; bot?: string | null;
};
export type ChannelsRecord = {
  channels?: Channel[]; primary?: string; pairing_code?: string;
  providers?: { twilio?: boolean; resend?: boolean; whatsapp_bridge?: boolean };
};
export type CallsRecord = {
  ready?: boolean; verified?: boolean; enabled?: boolean; outbound?: boolean; your_number?: string | null; your_number_display?: string | null;
  assistant_number?: string | null; assistant_number_display?: string | null; pin_set?: boolean; pin_locked?: boolean; last_error?: string | null;
};

export const CHANNELS: Array<{ name: string; label: string; short: string }> = [
  { name: 'whatsapp', label: 'WhatsApp', short: 'WhatsApp' },
  { name: 'telegram', label: 'Telegram', short: 'Telegram' },
  { name: 'sms', label: 'Text messages (SMS)', short: 'SMS' },
  { name: 'email', label: 'Email briefs', short: 'email' },
  { name: 'slack', label: 'Slack', short: 'Slack' },
  { name: 'imessage', label: 'iMessage', short: 'iMessage' },
];
const PHONE_CHANNELS = new Set(CHANNELS.map((c) => c.name));

export const channelLabel = (name: string) => CHANNELS.find((c) => c.name === name)?.label ?? name;
export const shortName = (name: string) => (name === 'web' ? 'Vorn' : CHANNELS.find((c) => c.name === name)?.short ?? name);

/** The channels the page lists, in their fixed order; texts and email only with their providers. */
export function shownChannels(record: ChannelsRecord | undefined): Channel[] {
  const list = record?.channels ?? [];
  return CHANNELS.map((c) => list.find((ch) => ch.name === c.name)).filter((ch): ch is Channel => Boolean(ch))
    .filter((ch) => (ch.name !== 'sms' || record?.providers?.twilio) && (ch.name !== 'email' || record?.providers?.resend));
}

export const isPaired = (ch: Channel | undefined) => Boolean(ch?.owner);
/** WhatsApp's stored link record; Telegram's `link` is an address instead. */
export const linkRecord = (ch: Channel | undefined): LinkRecord | null => (ch?.link && typeof ch.link === 'object' ? ch.link : null);
export const isLinking = (ch: Channel) => ch.name === 'whatsapp' && ['connecting', 'qr', 'open'].includes(linkRecord(ch)?.state ?? '');

export function channelState(ch: Channel, linking = isLinking(ch)): { tone: Tone; text: string } {
  if (ch.name === 'email') return ch.configured ? { tone: 'ok', text: 'On' } : { tone: 'idle', text: 'Not set up' };
  if (isPaired(ch)) return { tone: 'ok', text: 'Paired' };
  if (ch.last_error) return { tone: 'err', text: 'Needs attention' };
  if (ch.configured) return { tone: 'accent', text: 'Ready' };
  if (ch.name === 'whatsapp' && linking) return { tone: 'accent', text: 'Linking' };
  return { tone: 'idle', text: 'Not set up' };
}

/** Six digits as 3 + 3, eight letters or digits as 4 + 4, anything else whole. */
export function pairingGroups(code: string): string[] {
  if (/^\d{6}$/.test(code)) return [code.slice(0, 3), code.slice(3)];
  if (/^[A-Za-z0-9]{8}$/.test(code)) return [code.slice(0, 4), code.slice(4)];
  return [code];
}
export const pairingSpoken = (code: string) => `Pairing code ${[...code].join(' ')}`;

/** The owner's number for the phone channels: the id up to ":" or "@", as "+" and digits when it looks like one. */
export function ownerNumber(ch: Channel): string | null {
  const id = ch.owner?.id ?? '';
  if (!['whatsapp', 'sms', 'imessage'].includes(ch.name) || !id) return null;
  const head = id.split(/[:@]/)[0];
  if (/^\+?[\d\s()-]{7,}$/.test(head) && (head.match(/\d/g)?.length ?? 0) >= 7) return `+${head.replace(/\D/g, '')}`;
  return id.includes('@') ? id : null;
}

/** "Paired as Maren, +47 912 34 567, since 3 Mar. Last message 2 h ago." */
export function pairedLine(ch: Channel, sinceDate: string, lastMessage: string): string {
  const number = ownerNumber(ch);
  const who = ch.owner?.name || number || 'you';
  let line = `Paired as ${who}${ch.owner?.name && number ? `, ${number}` : ''}${sinceDate ? `, since ${sinceDate}` : ''}.`;
  if (lastMessage) line += ` Last message ${lastMessage}.`;
  return line;
}

/** A pairing date, the year only when not this year. */
export function sinceDate(value: Date | null, now = new Date()): string {
  if (!value) return '';
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short', ...(value.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}) };
  return value.toLocaleDateString('en-GB', options);
}

/** The channels among the six that gained an owner between two records. */
export function newlyPaired(before: ChannelsRecord | undefined, after: ChannelsRecord | undefined): string[] {
  if (!before) return [];
  const owned = (r: ChannelsRecord | undefined) => new Set((r?.channels ?? []).filter((c) => PHONE_CHANNELS.has(c.name) && c.owner).map((c) => c.name));
  const was = owned(before);
  return [...owned(after)].filter((n) => !was.has(n));
}

export function primaryLine(record: ChannelsRecord, name: string): string {
  const primary = record.primary ?? 'app';
  if (primary === 'app') return 'Proactive messages go to the Vorn app on your phone, as notifications. Briefs, reminders and urgent alerts arrive there first.';
  const channels = record.channels ?? [];
  const primaryPaired = isPaired(channels.find((c) => c.name === primary));
  if (primary === 'web' || !primaryPaired) {
    return channels.some((c) => PHONE_CHANNELS.has(c.name) && c.name !== 'email' && isPaired(c))
      ? 'Proactive messages appear here in Vorn. Choose Make primary on a paired channel to get them on your phone instead.'
      : `Until a phone is paired, proactive messages from ${name} appear here in Vorn.`;
  }
  return `Proactive messages go to ${shortName(primary)}. Briefs, reminders and urgent alerts arrive there first.`;
}

/** The newest three texts carrying a registration code, leaving out guest-chat invitations. */
export function registrationTexts(ch: Channel | undefined) {
  return (ch?.other_messages ?? [])
    .filter((m) => /\d{3}[- ]?\d{3}/.test(m.body ?? '') && !/wants to chat|chat as a guest/i.test(m.body ?? ''))
    .sort((a, b) => Number(b.ts ?? 0) - Number(a.ts ?? 0)).slice(0, 3);
}

/** A stored switch value read as on. */
export const isOn = (value: unknown) => typeof value === 'string' && ['on', 'yes', 'true', '1'].includes(value.trim().toLowerCase());

/** What a settings form sends: secrets when typed, other fields when changed. */
export function changedFields(setup: Record<string, SetupField>, typed: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, field] of Object.entries(setup)) {
    const value = typed[key] ?? '';
    if (field.secret ? value !== '' : value.trim() !== (field.value ?? '').trim()) out[key] = field.secret ? value : value.trim();
  }
  return out;
}

/** The call PIN field's live line. */
export function pinLine(text: string): string {
  if (/[^\d\s]/.test(text)) return 'Digits only.';
  const n = text.replace(/\D/g, '').length;
  if (n === 0) return 'The PIN is 6 to 10 digits, entered on your phone’s keypad.';
  if (n < 6) return `${n} ${n === 1 ? 'digit' : 'digits'}: ${6 - n} more needed (6 to 10 digits).`;
  return `${n} digits: good.`;
}
export const pinReady = (text: string) => /^\d{6,10}$/.test(text.trim());
/** The digits submitted, or null when they are not 6 to 10. */
export function pinToSave(text: string): string | null {
  const digits = text.replace(/\D/g, '');
  return digits.length >= 6 && digits.length <= 10 ? digits : null;
}

export function callsState(calls: CallsRecord | undefined, loading: boolean, failed: boolean): string {
  if (loading) return 'Loading…';
  if (failed || !calls) return 'Couldn’t be read';
  if (!calls.ready) return 'Not available yet';
  if (!calls.verified) return 'Not set up';
  return calls.enabled ? 'On' : 'Calls are off';
}

/** The WhatsApp start-up wait, by seconds since the start. */
export function startingLine(seconds: number): string {
  if (seconds <= 3) return 'This can take up to 20 seconds.';
  if (seconds <= 22) return `This can take up to 20 seconds. ${seconds} s so far.`;
  return `Still starting (${seconds} s). WhatsApp can be slow to answer; keep this page open.`;
}

export const isImageData = (value: unknown): value is string => typeof value === 'string' && /^data:image\/[a-z0-9.+-]+[;,]/i.test(value);

export const SUMMARY_NAMES: Record<string, string> = {
  whatsapp: 'WhatsApp', telegram: 'Telegram', sms: 'Text messages', email: 'Email briefs', slack: 'Slack', imessage: 'iMessage',
};

/** The Settings rows: every channel but the portal that is paired or configured. */
export function summaryRows(record: ChannelsRecord | undefined) {
  return (record?.channels ?? []).filter((c) => c.name !== 'web' && (isPaired(c) || c.configured)).map((c) => {
    const name = SUMMARY_NAMES[c.name] ?? c.title ?? c.name;
    const line = c.name === 'email' ? `Briefs go to ${c.setup?.to?.value || 'your inbox'}`
      : isPaired(c) ? `Paired as ${c.owner?.name || c.owner?.id}`
      : c.last_error || 'Waiting for your pairing code';
    const pill: [string, Tone] = record?.primary === c.name && isPaired(c) ? ['Primary', 'ok']
      : c.name === 'email' && c.configured && !c.last_error ? ['On', 'ok']
      : isPaired(c) ? ['Paired', 'ok'] : c.last_error ? ['Needs attention', 'err'] : ['Ready', 'accent'];
    return { id: c.name, name, line, pill };
  });
}

/** Whether the chosen channel waits for the person's code, so the record is fetched again until it pairs. */
export function waitsForCode(record: ChannelsRecord | undefined, chosen: string): boolean {
  const ch = record?.channels?.find((c) => c.name === chosen);
  if (!ch || isPaired(ch) || chosen === 'email') return false;
  if (chosen !== 'whatsapp') return Boolean(ch.configured) && !ch.last_error;
  if (isLinking(ch)) return false;
  const texts = record?.channels?.find((c) => c.name === 'sms');
  return (ch.mode ?? 'linked') === 'linked' ? Boolean(texts?.number ?? texts?.setup?.number?.value) : Boolean(ch.configured);
}
