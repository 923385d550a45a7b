// What the Dashboards pages decide, apart from drawing it.
import type { LivePage } from '../../bridge/hooks';

const DAYS = ['Sundays', 'Mondays', 'Tuesdays', 'Wednesdays', 'Thursdays', 'Fridays', 'Saturdays'];
const SHORT_DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const plain = (s: string) => /^\d+$/.test(s);

function ordinal(n: number): string {
  const teen = n % 100 >= 11 && n % 100 <= 13;
  const end = teen ? 'th' : ({ 1: 'st', 2: 'nd', 3: 'rd' } as Record<number, string>)[n % 10] ?? 'th';
  return `${n}${end}`;
}

/** A dashboard's refresh schedule in words; hourly ones keep their cron text, hours as written. */
export function scheduleWords(cron: string): string {
  const fields = cron.trim().split(/\s+/);
  if (fields.length !== 5) return cron;
  const [minute, hour, dom, month, dow] = fields;
  const every = /^\*\/(\d+)$/;
  if (every.test(minute) && hour === '*' && dow === '*') return `every ${every.exec(minute)![1]} minutes`;
  if (plain(minute) && every.test(hour)) return `every ${every.exec(hour)![1]} hours`;
  if (!plain(minute) || !plain(hour)) return cron;
  const time = `${hour}:${minute.padStart(2, '0')}`;
  if (dom === '*' && month === '*') {
    if (dow === '*') return `daily ${time}`;
    if (dow === '1-5') return `weekdays ${time}`;
    if (dow === '0,6' || dow === '6,0') return `weekends ${time}`;
    if (/^\d$/.test(dow)) return `${DAYS[Number(dow) % 7]} ${time}`;
    if (/^\d(,\d)+$/.test(dow)) return `${dow.split(',').map((d) => SHORT_DAYS[Number(d) % 7]).join(', ')} ${time}`;
  }
  if (plain(dom) && month === '*' && dow === '*') return `monthly on the ${ordinal(Number(dom))}, ${time}`;
  return cron;
}

export const scheduleOf = (page: Pick<LivePage, 'refresh'>): string | null => (page.refresh?.cron ? scheduleWords(page.refresh.cron) : null);

/** Whether a newer version may replace the shown one at once: only when neither is marked. */
export const replacesAtOnce = (shown: Pick<LivePage, 'untrusted'> | null, next: Pick<LivePage, 'untrusted'>) =>
  shown === null || (!shown.untrusted && !next.untrusted);

export const CHECK_ENABLED_AFTER_MS = 2050;
export const CHECK_REFUSED_BEFORE_MS = 2000;
export const POLL_MS = 30_000;
export const FAST_POLL_MS = 5_000;
export const FAST_POLL_FOR_MS = 240_000;
