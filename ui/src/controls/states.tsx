import { CloudOff, Info, TriangleAlert, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { userMessage } from '../bridge/errors';
import { Button } from './Button';
import { Spinner } from './Spinner';

/** A centred spinner with its words, for whole-window waits. */
export function CentredSpinner({ label }: { label: string }) {
  return (
    <div className="centred" role="status" aria-live="polite">
      <Spinner size={26} />
      <span className="muted">{label}</span>
    </div>
  );
}

type EmptyProps = { icon?: LucideIcon; title: string; text?: ReactNode; actions?: ReactNode };

export function EmptyState({ icon: Icon = Info, title, text, actions }: EmptyProps) {
  return (
    <div className="empty">
      <div className="empty-mark" aria-hidden>
        <Icon size={22} />
      </div>
      <h2 className="empty-title">{title}</h2>
      {text && <p className="empty-text">{text}</p>}
      {actions && <div className="empty-actions">{actions}</div>}
    </div>
  );
}

export function Skeleton({ lines = 3, rows = false }: { lines?: number; rows?: boolean }) {
  return (
    <div className={rows ? 'skeleton rows' : 'skeleton'} aria-busy="true" aria-label="Loading">
      {Array.from({ length: lines }, (_, i) => (
        <span key={i} className="skeleton-line" style={{ width: rows ? '100%' : `${92 - ((i * 17) % 40)}%` }} />
      ))}
    </div>
  );
}

type ErrorProps = { error: unknown; assistantName?: string; onRetry?: () => void };

/** How a failed load looks: calm for a feature the service lacks, an offline note, else the sentence. */
export function ErrorState({ error, assistantName, onRetry }: ErrorProps) {
  const e = error as { notYet?: boolean; offline?: boolean; message?: string };
  const retry = onRetry && <Button onClick={onRetry}>Try again</Button>;
  if (e?.notYet) {
    return (
      <div className="state-line" role="status">
        <Info size={16} aria-hidden /> <span>{e.message}</span>
      </div>
    );
  }
  if (e?.offline) {
    return <EmptyState icon={CloudOff} title={`${assistantName ?? 'Vorn'} can’t be reached right now.`} actions={retry} />;
  }
  return (
    <div className="state-error" role="alert">
      <TriangleAlert size={16} aria-hidden />
      <span>{userMessage(error)}</span>
      {retry}
    </div>
  );
}

export function PageHead({ title, lead, children }: { title: string; lead?: ReactNode; children?: ReactNode }) {
  return (
    <header className="page-head">
      <div>
        <h1>{title}</h1>
        {lead && <p className="muted">{lead}</p>}
      </div>
      {children && <div className="page-head-actions">{children}</div>}
    </header>
  );
}
