// Calendar arithmetic in the person's own time zone, whatever zone the page runs in.
export const DEMO_TIMEZONE = 'Europe/Oslo';

const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export type LocalTime = { year: number; month: number; day: number; hour: number; minute: number; second: number };

const parts = new Map<string, Intl.DateTimeFormat>();
function formatter(zone: string): Intl.DateTimeFormat {
  let f = parts.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-GB', {
      timeZone: zone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric',
      hour: 'numeric', minute: 'numeric', second: 'numeric',
    });
    parts.set(zone, f);
  }
  return f;
}

export function localTime(seconds: number, zone = DEMO_TIMEZONE): LocalTime {
  const got: Record<string, number> = {};
  for (const p of formatter(zone).formatToParts(new Date(seconds * 1000))) {
    if (p.type !== 'literal') got[p.type] = Number(p.value);
  }
  return { year: got.year, month: got.month, day: got.day, hour: got.hour, minute: got.minute, second: got.second };
}

const asUtc = (t: LocalTime) => Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second) / 1000;

/** Seconds east of UTC at that instant in the zone. */
export const offsetAt = (seconds: number, zone = DEMO_TIMEZONE) => asUtc(localTime(seconds, zone)) - seconds;

/** The instant of a local wall-clock time in the zone. */
export function fromLocal(t: LocalTime, zone = DEMO_TIMEZONE): number {
  const guess = asUtc(t);
  const first = guess - offsetAt(guess, zone);
  return guess - offsetAt(first, zone);
}

/** Calendar days since 1970-01-01 of the local date of an instant. */
export function localDay(seconds: number, zone = DEMO_TIMEZONE): number {
  const t = localTime(seconds, zone);
  return Date.UTC(t.year, t.month - 1, t.day) / 86_400_000;
}

const two = (n: number) => String(n).padStart(2, '0');

export function isoDate(seconds: number, zone = DEMO_TIMEZONE): string {
  const t = localTime(seconds, zone);
  return `${t.year}-${two(t.month)}-${two(t.day)}`;
}

export const hhmm = (seconds: number, zone = DEMO_TIMEZONE) => {
  const t = localTime(seconds, zone);
  return `${two(t.hour)}:${two(t.minute)}`;
};

/** Local time with its offset, as the service writes it: 2026-03-05T09:00:00+01:00. */
export function localIso(seconds: number, zone = DEMO_TIMEZONE): string {
  const t = localTime(seconds, zone);
  const off = offsetAt(seconds, zone) / 60;
  const sign = off < 0 ? '-' : '+';
  const a = Math.abs(off);
  return `${isoDate(seconds, zone)}T${two(t.hour)}:${two(t.minute)}:${two(t.second)}${sign}${two(Math.floor(a / 60))}:${two(a % 60)}`;
}

/** "Thu 5 Mar". */
export function dayLabel(seconds: number, zone = DEMO_TIMEZONE): string {
  const t = localTime(seconds, zone);
  const weekday = new Date(Date.UTC(t.year, t.month - 1, t.day)).getUTCDay();
  return `${DAYS[weekday]} ${t.day} ${MONTHS[t.month - 1]}`;
}

/** The instant of hh:mm local time, `days` calendar days after the day of `from`. */
export function atLocal(from: number, days: number, hour: number, minute = 0, zone = DEMO_TIMEZONE): number {
  const t = localTime(from, zone);
  const date = new Date(Date.UTC(t.year, t.month - 1, t.day + days));
  return fromLocal({ year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate(), hour, minute, second: 0 }, zone);
}

/** An ISO date (09:00 local) or date and time (local); null when it is not one. */
export function parseLocal(text: string, zone = DEMO_TIMEZONE): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?$/i.exec(text.trim());
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const check = new Date(Date.UTC(year, month - 1, day));
  if (check.getUTCMonth() !== month - 1 || check.getUTCDate() !== day) return null;
  const hour = m[4] === undefined ? 9 : Number(m[4]);
  const minute = m[5] === undefined ? 0 : Number(m[5]);
  if (hour > 23 || minute > 59) return null;
  return fromLocal({ year, month, day, hour, minute, second: Number(m[6] ?? 0) }, zone);
}
