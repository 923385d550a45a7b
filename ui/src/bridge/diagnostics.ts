// A rolling record of recent failures that the feedback form can send along.

export type DiagnosticsEntry = { t: number; kind: 'error' | 'api'; text: string };

const MAX_ENTRIES = 150;
const MAX_TEXT = 400;
export const diagnosticsLog: DiagnosticsEntry[] = [];

export function recordDiagnostic(kind: DiagnosticsEntry['kind'], text: string): void {
  diagnosticsLog.push({ t: Math.round(Date.now() / 1000), kind, text: text.slice(0, MAX_TEXT) });
  if (diagnosticsLog.length > MAX_ENTRIES) diagnosticsLog.splice(0, diagnosticsLog.length - MAX_ENTRIES);
}

export function recordApiFailure(method: string, path: string, status: number, detail: string): void {
  const answered = status ? String(status) : 'no answer';
  recordDiagnostic('api', [method, path.split('?')[0], answered, detail].join(' '));
}

export function describePageError(message: string | undefined, file: string | undefined, line: number | undefined): string {
  const script = (file ?? '').split('/').pop() ?? '';
  return `${message || 'error'}:${script}(${line ?? 0})`;
}

export function diagnosticsReport(extra: Record<string, unknown> = {}) {
  return {
    agent: navigator.userAgent,
    screen: `${window.innerWidth}x${window.innerHeight}`,
    language: navigator.language,
    ...extra,
    entries: diagnosticsLog.map((e) => ({ ...e })),
  };
}

/** Uncaught errors and rejections go into the record; friendly failures were already shown. */
export function installPageErrorRecorder(): void {
  window.addEventListener('error', (e) => recordDiagnostic('error', describePageError(e.message, e.filename, e.lineno)));
  window.addEventListener('unhandledrejection', (e) => {
    const reason = e.reason as { friendly?: boolean; message?: string } | undefined;
    if (reason?.friendly) return;
    recordDiagnostic('error', `unhandled: ${reason?.message ?? String(reason)}`);
  });
}
