// Pure rules of the Settings page: which groups show, which one is current, and the checks made before a call.

export type GroupId =
  | 'assistant' | 'preferences' | 'preview' | 'notifications' | 'security' | 'devices' | 'support' | 'organisation' | 'data'
  | 'code' | 'advanced';

export const GROUPS: Array<{ id: GroupId; label: string }> = [
  { id: 'assistant', label: '' },
  { id: 'preferences', label: 'Preferences' },
  { id: 'preview', label: 'Websites and computer' },
  { id: 'notifications', label: 'Notifications' },
  { id: 'security', label: 'Sign-in security' },
  { id: 'devices', label: 'Phones and devices' },
  { id: 'support', label: 'Support access' },
  { id: 'organisation', label: 'Your organisation' },
  { id: 'data', label: 'Your data' },
  { id: 'code', label: 'Code' },
  { id: 'advanced', label: 'Advanced' },
];

/** The groups in order, the assistant's labelled with its name; "Your organisation" only with an organisation permission. */
export function visibleGroups(assistantName: string, organisation: boolean) {
  return GROUPS.filter((g) => organisation || g.id !== 'organisation').map((g) => (g.id === 'assistant' ? { ...g, label: assistantName } : g));
}

export const isGroupId = (word: string | null): word is GroupId => GROUPS.some((g) => g.id === word);

export const SCROLL_OFFSET = 20;
const CURRENT_WITHIN = 90;
const END_WITHIN = 2;

/** While scrolling: the last group whose top is within 90 px of the pane's top, or the last group at the end. */
export function currentGroup(tops: number[], scrollTop: number, scrollHeight: number, clientHeight: number): number {
  if (tops.length === 0) return -1;
  if (scrollHeight - clientHeight - scrollTop <= END_WITHIN) return tops.length - 1;
  let current = 0;
  tops.forEach((top, i) => {
    if (top - scrollTop <= CURRENT_WITHIN) current = i;
  });
  return current;
}

export const MIN_PASSWORD = 10;

/** The local refusal of a password change, or null when it may be sent. */
export function passwordProblem(next: string, again: string): string | null {
  if (next.length < MIN_PASSWORD) return 'Choose a new password with at least 10 characters.';
  if (next !== again) return 'The new passwords don’t match.';
  return null;
}

/** Whether a failed password change means the current password was wrong. */
export function isWrongCurrentPassword(failure: unknown): boolean {
  const f = failure as { status?: number; detail?: string; message?: string } | null;
  if (f && (f.status === 401 || f.status === 403)) return true;
  const text = typeof failure === 'string' ? failure : `${f?.detail ?? ''} ${f?.message ?? ''}`;
  return /current password/i.test(text);
}

export const capitalised = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

/** The assistant's name lower-cased, every run of other than word characters and "-" as one "-". */
export const exportFileName = (name: string) => `${name.toLowerCase().replace(/[^\w-]+/g, '-')}-my-data.zip`;

export const PLATFORM_LABELS: Record<string, string> = { ios: 'iOS', android: 'Android' };
export const platformLabel = (platform: unknown) => PLATFORM_LABELS[String(platform)] ?? 'Phone';

/** A name as it is saved: trimmed, inner white space as one space. */
export const tidyName = (name: string) => name.trim().replace(/\s+/g, ' ');

export type QuietHours = { on: boolean; from: string; to: string };
const TIME = '(\\d{1,2}):(\\d{2})';
const QUIET_TEXT = new RegExp(`^\\s*${TIME}\\s*-\\s*${TIME}\\s*$`);
const pad = (hours: string, minutes: string) => `${hours.padStart(2, '0')}:${minutes}`;
export const DEFAULT_QUIET: QuietHours = { on: false, from: '22:00', to: '07:00' };

/** The configuration's quiet-hours text read as two padded times; anything else is off. */
export function readQuietHours(text: unknown): QuietHours {
  const m = typeof text === 'string' ? QUIET_TEXT.exec(text) : null;
  return m ? { on: true, from: pad(m[1], m[2]), to: pad(m[3], m[4]) } : DEFAULT_QUIET;
}

export const CHANNEL_LABELS: Array<[string, string]> = [
  ['app', 'The Vorn app'], ['whatsapp', 'WhatsApp'], ['telegram', 'Telegram'], ['slack', 'Slack'],
  ['imessage', 'iMessage'], ['sms', 'Text message'], ['email', 'Email'],
];

/** The configured channels in their fixed order. */
export function configuredChannels(channels: Record<string, unknown> | undefined): Array<{ id: string; label: string }> {
  const configured = (id: string) => {
    const c = channels?.[id] as { configured?: boolean } | undefined;
    return Boolean(c && typeof c === 'object' && c.configured !== false);
  };
  return CHANNEL_LABELS.filter(([id]) => configured(id)).map(([id, label]) => ({ id, label }));
}

/** The portal is never one of the configured channels, but it can be the primary one; its name keeps its capital. */
export const WEB_LABEL = 'The web portal';

/** Where the assistant reaches the person first, as a sentence. */
export function reachSentence(name: string, primary: string): string {
  if (primary === 'app') return 'Your brief, alerts, reminders and approvals come to the Vorn apps as notifications, here and on your phone.';
  if (primary === 'web') return `${name} reaches you first on ${WEB_LABEL}.`;
  const label = CHANNEL_LABELS.find(([id]) => id === primary)?.[1] ?? primary;
  return `${name} reaches you first on ${label.replace(/^The /, 'the ')}.`;
}

/** This computer's quiet hours after one change, as they are shown and saved. */
export type DeviceQuiet = { on?: boolean; start?: string; end?: string; timezone?: string | null };
export function nextDeviceQuiet(current: DeviceQuiet | undefined, change: DeviceQuiet, zone: string | null): Required<DeviceQuiet> {
  return {
    on: current?.on ?? false,
    start: current?.start ?? '22:00',
    end: current?.end ?? '07:00',
    ...change,
    timezone: zone ?? current?.timezone ?? null,
  } as Required<DeviceQuiet>;
}

export const PICTURE_LIMIT = 5_242_880;

export type SecurityRecord = { totp_enabled?: boolean; recovery_codes_left?: number; required_by_organisation?: boolean; sso?: string[] };

/** The two-factor row: its sentence, whether it is on, and which button it offers. */
export function twoFactorRow(s: SecurityRecord | undefined): { text: string; on: boolean; action: 'turn-off' | 'turn-on' | null } {
  if (s?.totp_enabled) {
    return { text: `${s.recovery_codes_left ?? 0} recovery codes left.`, on: true, action: s.required_by_organisation ? null : 'turn-off' };
  }
  const text = s?.required_by_organisation ? 'Your organisation requires it.' : 'Your password alone signs you in.';
  return { text, on: false, action: 'turn-on' };
}

/** The sign-in providers offered, Google before Microsoft. */
export const offeredProviders = (offered: { google?: boolean; microsoft?: boolean } | undefined) =>
  (['google', 'microsoft'] as const).filter((p) => offered?.[p] === true);
