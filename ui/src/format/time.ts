// Times arrive as seconds, milliseconds (10^12 and above) or date texts.

export function toDate(value: unknown): Date | null {
  if (typeof value === 'number' && Number.isFinite(value)) return new Date(value >= 1e12 ? value : value * 1000);
  if (typeof value === 'string' && value.trim() !== '') {
    const d = new Date(value);
    return Number.isNaN(d.getTime()) ? null : d;
  }
  return null;
}

const dayMonth = (d: Date) => d.toLocaleDateString('en-GB', { day: 'numeric', month: 'short' });

export function relativeTime(value: unknown, now = Date.now()): string {
  const d = toDate(value);
  if (!d) return '';
  const seconds = (now - d.getTime()) / 1000;
  if (seconds >= 0) {
    if (seconds < 45) return 'just now';
    if (seconds < 3600) return `${Math.max(1, Math.round(seconds / 60))} min ago`;
    if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
    if (seconds < 7 * 86400) return `${Math.floor(seconds / 86400)} d ago`;
    return dayMonth(d);
  }
  const ahead = -seconds;
  if (ahead <= 60) return 'just now';
  if (ahead < 3600) return `in ${Math.max(1, Math.round(ahead / 60))} min`;
  if (ahead < 86400) return `in ${Math.floor(ahead / 3600)} h`;
  if (ahead < 7 * 86400) return `in ${Math.floor(ahead / 86400)} d`;
  return dayMonth(d);
}

const hoursMinutes = (d: Date) => d.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' });
const sameDay = (a: Date, b: Date) => a.toDateString() === b.toDateString();

export function fullTime(value: unknown): string {
  const d = toDate(value);
  return d ? `${d.toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' })}, ${hoursMinutes(d)}` : '';
}

export function clockTime(value: unknown, now = new Date()): string {
  const d = toDate(value);
  if (!d) return '';
  if (sameDay(d, now)) return hoursMinutes(d);
  return `${d.toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' })} ${hoursMinutes(d)}`;
}

export function daySeparator(value: unknown, now = new Date()): string {
  const d = toDate(value);
  if (!d) return '';
  if (sameDay(d, now)) return 'Today';
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (sameDay(d, yesterday)) return 'Yesterday';
  return d.toLocaleDateString('en-GB', { weekday: 'long', day: 'numeric', month: 'long' });
}

export const shortDay = (value: unknown) => {
  const d = toDate(value);
  return d ? dayMonth(d) : '';
};
