import { Check, CircleAlert, Info } from 'lucide-react';
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';

export type ToastKind = 'info' | 'ok' | 'err';
type Toast = { id: number; text: string; kind: ToastKind };
type Show = (text: string, kind?: ToastKind) => void;

const MAX_SHOWN = 4;
const LIFETIME_MS: Record<ToastKind, number> = { info: 3800, ok: 3800, err: 7000 };
const ICONS = { info: Info, ok: Check, err: CircleAlert };

const ToastContext = createContext<Show | null>(null);

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);
  const show = useCallback<Show>((text, kind = 'info') => {
    const id = nextId.current++;
    setToasts((list) => [...list, { id, text, kind }].slice(-MAX_SHOWN));
    setTimeout(() => setToasts((list) => list.filter((t) => t.id !== id)), LIFETIME_MS[kind]);
  }, []);
  const value = useMemo(() => show, [show]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <div className="toasts" role="status" aria-live="polite">
        {toasts.map((t) => {
          const Icon = ICONS[t.kind];
          return (
            <div key={t.id} className={`toast toast-${t.kind}`}>
              <Icon size={16} aria-hidden />
              <span>{t.text}</span>
            </div>
          );
        })}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): Show {
  const show = useContext(ToastContext);
  if (!show) throw new Error('useToast outside ToastProvider');
  return show;
}
