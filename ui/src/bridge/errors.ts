// Every failure shown to the person becomes one sentence. These rules decide which sentence.

export class ServiceError extends Error {
  readonly friendly = true;
  constructor(
    message: string,
    readonly status: number,
    readonly data: unknown,
    readonly timeout: boolean,
    readonly raw: string | undefined,
    readonly notYet: boolean,
  ) {
    super(message);
    this.name = 'ServiceError';
  }
  get offline(): boolean {
    return !this.timeout && [0, 502, 503, 504].includes(this.status);
  }
  get timedOut(): boolean {
    return this.timeout;
  }
  get detail(): string {
    return this.raw ?? this.message;
  }
}

const STOCK_PHRASES = new Set([
  'not found', 'forbidden', 'bad request', 'unauthorised', 'unauthorized', 'conflict',
  'internal server error', 'bad gateway', 'service unavailable', 'gateway timeout', 'gateway time-out',
  'unprocessable entity', 'unprocessable content', 'method not allowed', 'too many requests',
  'payload too large', 'not available in the portal', 'not an address the app may call', 'bad method',
  'bad upload', 'bad json', 'expected an object',
]);

// Names of the native side's HTTP stack; its texts are technical, never for the person.
const TECHNICAL_FRAGMENTS = [
  'traceback', 'exception', 'stack trace', 'os error', 'error sending request', 'is not a function',
  'cannot read propert', 'boost::', 'beast', 'asio', 'openssl',
];

export function isUsableSentence(text: unknown): text is string {
  if (typeof text !== 'string') return false;
  const t = text.trim();
  if (t === '' || t.length > 400) return false;
  const lower = t.toLowerCase();
  if (/^\d{3}( error)?$/.test(lower) || STOCK_PHRASES.has(lower)) return false;
  if (/^[a-z0-9]+(_[a-z0-9]+)+$/.test(lower)) return false;
  if (/^[[{<]/.test(t)) return false;
  if (TECHNICAL_FRAGMENTS.some((f) => lower.includes(f))) return false;
  if (/\bat \S+ \(/.test(t) || /\b(undefined|null)\b/.test(lower)) return false;
  return true;
}

export function asSentence(text: string): string {
  const t = text.trim();
  const capital = t.charAt(0).toUpperCase() + t.slice(1);
  return /[A-Za-z0-9_)\]}'’"]$/.test(capital) ? `${capital}.` : capital;
}

const NOT_FOUND_DETAILS = new Set([
  'not found', 'not available in the portal', 'method not allowed', '403 error', '404 error', '405 error',
]);
const NOT_YET_PATHS = new Set(['voice/chat', 'chat/upload', 'chat/stop', 'inbox/read', 'session/rotate']);

/** The portal path with its query and the assistant proxy prefix taken off. */
export function featurePath(path: string): string {
  return path
    .split('?')[0]
    .replace(/^\/agents\/[^/]+\/proxy\//, '')
    .replace(/^\//, '');
}

export function isNotYetOffered(status: number, detail: string, path: string | undefined): boolean {
  const d = detail.trim().toLowerCase();
  if (status === 403) return d === 'not available in the portal';
  if ((status !== 404 && status !== 405) || !NOT_FOUND_DETAILS.has(d)) return false;
  // Without a request path there is no feature to blame: the failure is an ordinary one.
  if (path === undefined) return false;
  const feature = featurePath(path);
  return status === 405 || !feature.includes('/') || NOT_YET_PATHS.has(feature);
}

type NotYetFeature = { prefix: string; label: string; plural: boolean; match?: 'as-written' | 'whole' };
const NOT_YET_FEATURES: NotYetFeature[] = [
  { prefix: 'docs', label: 'Docs', plural: true },
  { prefix: 'interviews', label: 'Setup and reviews by chat', plural: true },
  { prefix: 'goals', label: 'Goals', plural: true },
  { prefix: 'todos', label: 'To-dos', plural: true },
  { prefix: 'ideas', label: 'Ideas', plural: true },
  { prefix: 'pages', label: 'Live pages', plural: true },
  { prefix: 'commitments', label: 'Promises', plural: true },
  { prefix: 'work', label: 'Work', plural: false },
  { prefix: 'threads', label: 'Side conversations', plural: true },
  { prefix: 'voice/', label: 'Voice notes', plural: true, match: 'as-written' },
  { prefix: 'focus', label: 'Focus', plural: false },
  { prefix: 'working', label: 'Live status', plural: false, match: 'whole' },
  { prefix: 'inbox', label: 'Live updates', plural: true },
  { prefix: 'events', label: 'Live updates', plural: true },
];

function featureMatches(feature: string, f: NotYetFeature): boolean {
  if (f.match === 'whole') return feature === f.prefix;
  if (f.match === 'as-written') return feature.startsWith(f.prefix);
  return feature === f.prefix || feature.startsWith(`${f.prefix}/`);
}

export function notYetMessage(path: string): string {
  const feature = featurePath(path);
  const hit = NOT_YET_FEATURES.find((f) => featureMatches(feature, f));
  if (!hit) return 'This arrives with the next Vorn update. Your Vorn doesn’t offer it yet.';
  return `${hit.label} ${hit.plural ? 'arrive' : 'arrives'} with the next Vorn update. Your Vorn doesn’t offer ${hit.plural ? 'them' : 'it'} yet.`;
}

const includesAny = (text: string, parts: string[]) => parts.some((p) => text.includes(p));

export function friendlyMessage(status: number, rawDetail: string, path?: string, timeout = false): string {
  const detail = rawDetail.trim();
  const lower = detail.toLowerCase();
  const usable = isUsableSentence(detail);
  if (timeout) return 'Vorn took too long to answer. Try again in a moment.';
  if (isNotYetOffered(status, detail, path)) return notYetMessage(path ?? '');
  if (status === 0) {
    if (lower.includes('save dialog closed')) return 'The file wasn’t saved.';
    if (includesAny(lower, ['os error', "can't save there", 'can’t save there'])) {
      return 'The file couldn’t be saved there. Choose another folder.';
    }
    if (usable && !lower.includes('network error')) return asSentence(detail);
    return 'Vorn can’t be reached. Check your connection and try again.';
  }
  if (status === 401) return 'Your sign-in has ended. Sign in again.';
  if (status === 403 && lower === 'not an address the app may call') return 'Vorn Desktop can’t open that.';
  if (status === 404 && (NOT_FOUND_DETAILS.has(lower) || !usable)) {
    return 'That isn’t there any more. It may have been deleted.';
  }
  if ([502, 503, 504].includes(status)) return 'Your assistant can’t be reached right now. Try again in a moment.';
  if (status >= 500) return 'Something went wrong in Vorn. Try again in a moment.';
  if (status === 422) return 'Vorn couldn’t use what was sent. Check it and try again.';
  if (usable) return asSentence(detail);
  const byStatus: Record<number, string> = {
    403: 'You don’t have access to that.',
    409: 'That changed in the meantime. Look again, then try once more.',
    413: 'That’s too large.',
    429: 'That’s been tried too often. Wait a little and try again.',
    400: 'Vorn couldn’t do that. Check what you entered and try again.',
  };
  return byStatus[status] ?? 'Something went wrong. Try again in a moment.';
}

export function fromServer(status: number, detail: string, path: string, data?: unknown, timeout = false): ServiceError {
  const notYet = !timeout && isNotYetOffered(status, detail.trim(), path);
  return new ServiceError(friendlyMessage(status, detail, path, timeout), status, data, timeout, detail, notYet);
}

const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');

export function toServiceError(failure: unknown, path: string): ServiceError {
  if (failure instanceof ServiceError) return failure;
  if (failure && typeof failure === 'object' && 'status' in failure) {
    const f = failure as { status: unknown; detail?: unknown; message?: unknown; data?: unknown; timeout?: unknown };
    const detail = textOf(f.detail) || textOf(f.message);
    return fromServer(Number(f.status) || 0, detail, path, f.data, Boolean(f.timeout));
  }
  const text = typeof failure === 'string' ? failure : textOf((failure as { message?: unknown } | null)?.message);
  return fromServer(0, text, path);
}

export const DEFAULT_FALLBACK = 'Something went wrong. Try again in a moment.';
const PROGRAMMING_ERRORS = new Set(['TypeError', 'ReferenceError', 'SyntaxError', 'RangeError']);

export function userMessage(failure: unknown, fallback = DEFAULT_FALLBACK): string {
  if (failure === undefined || failure === null) return fallback;
  if (typeof failure === 'string') return isUsableSentence(failure) ? asSentence(failure) : fallback;
  if (typeof failure !== 'object') return fallback;
  const f = failure as { friendly?: unknown; message?: unknown; status?: unknown; detail?: unknown; name?: unknown };
  if (f.friendly === true && typeof f.message === 'string') return f.message;
  if (typeof f.status === 'number') return friendlyMessage(f.status, textOf(f.detail) || textOf(f.message));
  if (typeof f.name === 'string' && PROGRAMMING_ERRORS.has(f.name)) return fallback;
  return isUsableSentence(f.message) ? asSentence(f.message) : fallback;
}
