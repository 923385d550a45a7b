// Scheduled tasks: a schedule in words, the built-in routines' names and order, and what a new
// reminder sends.
import { toDate } from '../format/time';

export type Task = {
  id: string; name: string; system?: boolean; item_key?: string | null; enabled?: boolean; prompt?: string; cron?: string | null;
  run_at?: unknown; next_run?: unknown; last_run?: unknown; last_result?: string | null; expires_at?: unknown;
};

export const ROUTINES: Array<{ name: string; label: string; description: string; icon: 'sun' | 'bolt' | 'moon' | 'target' | 'list' | 'chart' }> = [
  { name: 'morning_brief', label: 'Morning brief', description: 'A short summary of your day, urgent mail and decisions due.', icon: 'sun' },
  { name: 'weekend_brief', label: 'Weekend check-in', description: 'Saturdays and Sundays: only if something needs you that weekend (a meeting, an urgent email, a promise due).', icon: 'sun' },
  { name: 'heartbeat', label: 'Check-ins', description: 'Quietly checks mail, calendar and approvals, and only speaks up when something is urgent.', icon: 'bolt' },
  { name: 'reflection', label: 'Nightly reflection', description: 'Reviews the day, remembers what matters and learns repeatable skills.', icon: 'moon' },
  { name: 'goal_review', label: 'Goals check-in', description: 'Once a week, looks at what moved on each goal, notes it and flags what is slipping.', icon: 'target' },
  { name: 'midday_digest', label: 'Midday digest', description: 'When proactivity is set to active: important items and slipping goals, once at midday.', icon: 'list' },
  { name: 'monthly_review', label: 'Monthly review', description: 'Prepares the month’s numbers and asks you to start the review.', icon: 'chart' },
  { name: 'self_check', label: 'Self-check', description: 'A few times a day, re-checks what it told you against your mail and calendar, and corrects anything that turned out wrong.', icon: 'target' },
];

export const DAY_CHOICES = [
  { value: '*', label: 'Every day' }, { value: '1-5', label: 'Weekdays' }, { value: '0,6', label: 'Weekends' },
  { value: '1', label: 'Mondays' }, { value: '2', label: 'Tuesdays' }, { value: '3', label: 'Wednesdays' }, { value: '4', label: 'Thursdays' },
  { value: '5', label: 'Fridays' }, { value: '6', label: 'Saturdays' }, { value: '0', label: 'Sundays' },
];
export const FREQUENCIES = [10, 15, 20, 30, 60].map((n) => ({ value: n, label: n === 60 ? 'Every hour' : `Every ${n} minutes` }));

export const taskLabel = (name: string) => {
  const known = ROUTINES.find((r) => r.name === name);
  if (known) return known.label;
  const words = name.replace(/[_-]/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
};

const PLURAL_DAYS = ['Sundays', 'Mondays', 'Tuesdays', 'Wednesdays', 'Thursdays', 'Fridays', 'Saturdays'];
const SHORT_DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const isNumber = (s: string) => /^\d+$/.test(s);

export function ordinal(n: number): string {
  const hundred = n % 100;
  if (hundred >= 11 && hundred <= 13) return `${n}th`;
  return `${n}${({ 1: 'st', 2: 'nd', 3: 'rd' } as Record<number, string>)[n % 10] ?? 'th'}`;
}

/** A task's schedule in words: "weekdays 8:30", "every 15 minutes", "once, Mon 14 Dec 09:00". */
export function scheduleInWords(task: Pick<Task, 'cron' | 'run_at'>): string {
  if (task.cron) {
    const cron = task.cron.trim();
    const f = cron.split(/\s+/);
    if (f.length !== 5) return cron;
    const [minute, hour, dom, month, dow] = f;
    const time = isNumber(minute) && isNumber(hour) ? `${Number(hour)}:${minute.padStart(2, '0')}` : null;
    if (/^\*\/\d+$/.test(minute) && hour === '*' && dow === '*') return `every ${minute.slice(2)} minutes`;
    if (minute === '0' && hour === '*' && dow === '*') return 'every hour';
    if (isNumber(minute) && /^\*\/\d+$/.test(hour)) return `every ${hour.slice(2)} hours`;
    if (time && dom === '*' && month === '*') {
      if (dow === '*') return `daily ${time}`;
      if (dow === '1-5') return `weekdays ${time}`;
      if (dow === '0,6' || dow === '6,0') return `weekends ${time}`;
      if (/^\d$/.test(dow)) return `${PLURAL_DAYS[Number(dow) % 7]} ${time}`;
      if (/^\d(,\d)+$/.test(dow)) return `${dow.split(',').map((d) => SHORT_DAYS[Number(d) % 7]).join(', ')} ${time}`;
    }
    if (time && isNumber(dom) && month === '*' && dow === '*') return `monthly on the ${ordinal(Number(dom))}, ${time}`;
    return cron;
  }
  if (task.run_at != null) {
    const d = toDate(task.run_at);
    if (!d) return 'once';
    return `once, ${d.toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' })} ${d.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' })}`;
  }
  return 'not scheduled';
}

const routineRank = (name: string) => ROUTINES.findIndex((r) => r.name === name);

/** Built-in routines in their fixed order; names the table doesn't know come first. */
export function routinesInOrder(tasks: Task[]): Task[] {
  return tasks.filter((t) => t.system && !t.item_key).sort((a, b) => routineRank(a.name) - routineRank(b.name));
}

/** The person's reminders, soonest first, those without a next run last. */
export function remindersInOrder(tasks: Task[]): Task[] {
  const next = (t: Task) => toDate(t.next_run)?.getTime() ?? Number.MAX_SAFE_INTEGER;
  return tasks.filter((t) => !t.system && !t.item_key).sort((a, b) => next(a) - next(b));
}

/** A reminder's name from its text: its first six words as a short lower-case slug. */
export function reminderName(text: string): string {
  const slug = text.trim().split(/\s+/).slice(0, 6).join(' ')
    .toLowerCase()
    .normalize('NFD').replace(/[\u0300-\u036f]/g, '')
    .replace(/[^\w\s-]/g, '')
    .trim()
    .replace(/[\s_]+/g, '-')
    .replace(/-+/g, '-')
    .slice(0, 48);
  return slug || 'reminder';
}

/** What the time fields of a cron show: its time, and its days when they are one of the choices. */
export function cronFields(cron: string | null | undefined): { time: string; days: string; fixedDays: string | null } {
  const f = (cron ?? '').trim().split(/\s+/);
  if (f.length !== 5) return { time: '08:00', days: '*', fixedDays: null };
  const [minute, hour, dom, month, dow] = f;
  const time = isNumber(minute) && isNumber(hour) ? `${hour.padStart(2, '0')}:${minute.padStart(2, '0')}` : '08:00';
  if (dom !== '*' || month !== '*') {
    const words = scheduleInWords({ cron }).split(',')[0];
    return { time, days: dow, fixedDays: words.charAt(0).toUpperCase() + words.slice(1) };
  }
  return { time, days: DAY_CHOICES.some((d) => d.value === dow) ? dow : '*', fixedDays: null };
}

/** A new cron at the given "HH:MM", keeping the day-of-month and month fields of the old one when it names them. */
export function cronAt(time: string, days: string, old?: string | null): string {
  const [hh, mm] = time.split(':').map(Number);
  const f = (old ?? '').trim().split(/\s+/);
  if (f.length === 5 && (f[2] !== '*' || f[3] !== '*')) return `${mm} ${hh} ${f[2]} ${f[3]} ${f[4]}`;
  return `${mm} ${hh} * * ${days}`;
}

/** The check-ins' frequency from their cron, and the cron for a frequency. */
export function frequencyOf(cron: string | null | undefined): number {
  const minute = (cron ?? '').trim().split(/\s+/)[0] ?? '';
  if (/^\*\/\d+$/.test(minute)) return Number(minute.slice(2));
  if (minute === '0') return 60;
  return 20;
}
export const frequencyCron = (n: number) => (n === 60 ? '0 * * * *' : `*/${n} * * * *`);

/** Where results of a run arrive, for the running toast. */
export function resultsChannel(primary: string | null | undefined): string {
  if (!primary || primary === 'web') return 'your chat';
  const words = primary.replace(/[_-]/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}
