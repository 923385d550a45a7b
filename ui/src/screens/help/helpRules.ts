// Help: setup topics and reviews in words, the score chart, which tutorial to show, and the
// tutorial files decoded without holding up the page.
export const TOPICS: Record<string, string> = {
  about_you: 'About you', businesses: 'Your businesses', people: 'People who matter', reach: 'How to reach you',
  rhythm: 'Your day: brief and quiet hours', autonomy: 'How much to do unasked', style: 'How you write', goals: 'Goals this quarter',
  routines: 'Recurring work',
};
export const topicLabel = (id: string) => TOPICS[id] ?? id;

export type Review = {
  id: string; period?: string; status?: string; score?: number | null; summary?: string;
  stats?: { approvals?: { acceptance_rate?: number | null; decided?: number }; replies?: { helpful_rate?: number | null }; corrections?: number; work?: { failed?: number } };
  changes?: Array<{ topic?: string; change?: string }>;
};

/** "March 2025" for "2025-03", read at noon on the 15th so no time zone moves it. */
export function periodName(period: string | undefined): string {
  const m = /^(\d{4})-(\d{2})$/.exec(period ?? '');
  if (!m) return period ?? '';
  return new Date(Number(m[1]), Number(m[2]) - 1, 15, 12).toLocaleDateString('en-GB', { month: 'long', year: 'numeric' });
}

const rate = (r: number | null | undefined) => (typeof r === 'number' ? `${Math.round(r * 100)}%` : '–');

export function reviewLine(r: Review): string {
  const s = r.stats ?? {};
  const corrections = s.corrections ?? 0;
  const failed = s.work?.failed ?? 0;
  return `Approved ${rate(s.approvals?.acceptance_rate)} of ${s.approvals?.decided ?? 0} asked · replies helpful ${rate(s.replies?.helpful_rate)} · `
    + `${corrections} correction${corrections === 1 ? '' : 's'} · ${failed} failed task${failed === 1 ? '' : 's'}`;
}

export const scoreTone = (score: number | null | undefined) => (typeof score !== 'number' ? '' : score >= 8 ? 'good' : score <= 5 ? 'low' : '');

/** The chart's bars, oldest first: the scored reviews among the last six done ones, when there are two or more. */
export function scoreBars(reviews: Review[]): Array<{ month: string; short: string; score: number }> | null {
  const scored = reviews.filter((r) => r.status === 'done').slice(0, 6).filter((r) => typeof r.score === 'number');
  if (scored.length < 2) return null;
  return scored.reverse().map((r) => {
    const month = periodName(r.period);
    return { month, short: month.slice(0, 3), score: r.score as number };
  });
}

export const chartDescription = (bars: Array<{ month: string; score: number }>) =>
  `Scores over time. ${bars.map((b) => `${b.month}: ${b.score} out of 10`).join(', ')}`;

export type Tutorial = { id: string; num: string; title: string; subtitle?: string; seconds?: number; poster?: string; video?: string; captions?: string; transcript?: string[] };

/** The one asked for, else the first not watched when the page opened, else the first. */
export function tutorialToShow(list: Tutorial[], asked: string | null, watched: string[]): Tutorial | null {
  return list.find((t) => t.id === asked) ?? list.find((t) => !watched.includes(t.id)) ?? list[0] ?? null;
}

export const fileName = (path: string | undefined) => (path ?? '').split('/').pop() ?? '';
export const lengthText = (seconds = 0) => `${Math.floor(seconds / 60)}:${String(Math.round(seconds % 60)).padStart(2, '0')}`;

const TYPES: Record<string, string> = { mp4: 'video/mp4', jpg: 'image/jpeg', vtt: 'text/vtt', json: 'application/json' };

export function fileType(name: string, mime: string | undefined): string {
  if (mime && mime !== 'application/octet-stream' && mime !== 'binary/octet-stream') return mime;
  return TYPES[name.split('.').pop()?.toLowerCase() ?? ''] ?? 'application/octet-stream';
}

export const PIECE = 1_048_576;

/** Base64 to bytes a piece at a time, letting the page breathe between pieces. */
export async function decodeInPieces(base64: string, pause: () => Promise<void> = () => new Promise((r) => setTimeout(r, 0))): Promise<Uint8Array[]> {
  const parts: Uint8Array[] = [];
  for (let i = 0; i < base64.length; i += PIECE) {
    const piece = atob(base64.slice(i, i + PIECE));
    // A plain loop: Uint8Array.from over the string's iterator costs twenty times as much.
    const bytes = new Uint8Array(piece.length);
    for (let j = 0; j < piece.length; j++) bytes[j] = piece.charCodeAt(j);
    parts.push(bytes);
    if (i + PIECE < base64.length) await pause();
  }
  return parts;
}

/** Keeps decoded files for the page's life; of videos only the three most recent. */
export class FileShelf<T> {
  private files = new Map<string, T>();
  private videos: string[] = [];
  constructor(private readonly drop: (file: T) => void = () => undefined) {}
  get(name: string): T | undefined {
    return this.files.get(name);
  }
  put(name: string, file: T): void {
    this.files.set(name, file);
    if (!name.endsWith('.mp4')) return;
    this.videos = [...this.videos.filter((v) => v !== name), name];
    while (this.videos.length > 3) {
      const oldest = this.videos.shift()!;
      const gone = this.files.get(oldest);
      this.files.delete(oldest);
      if (gone !== undefined) this.drop(gone);
    }
  }
  has(name: string): boolean {
    return this.files.has(name);
  }
}
