import { ChevronRight, File, Folder, Upload } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { userMessage } from '../../../bridge/errors';
import { Button } from '../../../controls/Button';
import { Modal } from '../../../controls/Modal';
import { ErrorState, Skeleton } from '../../../controls/states';
import { listPath, type ProjectConnection } from './projectConnection';

const SHOWN_CHARS = 200_000;
type Row = { path: string; name: string; dir: boolean; depth: number };
type Listing = { data?: Array<{ path?: unknown; type?: unknown }> };

/** The project's files, walked from the top through the expanded folders; hidden files and dependencies are left out. */
export async function listProject(conn: ProjectConnection, expanded: Set<string>): Promise<Row[]> {
  const rows: Row[] = [];
  const walk = async (path: string, depth: number) => {
    const answer = await conn.call<Listing>('GET', listPath(path));
    for (const entry of answer?.data ?? []) {
      const full = String(entry.path ?? '').replace(/\/$/, '');
      const name = full.split('/').pop() ?? '';
      if (!name || name.startsWith('.') || name === 'node_modules') continue;
      const dir = entry.type === 'directory';
      rows.push({ path: full, name, dir, depth });
      if (dir && expanded.has(full)) await walk(full, depth + 1);
    }
  };
  await walk('.', 0);
  return rows;
}

function FileDialog({ conn, path, onClose }: { conn: ProjectConnection; path: string; onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    conn.read(path).then((t) => setText(String(t ?? '')), (failure) => setError(userMessage(failure, 'Something went wrong')));
  }, [conn, path]);
  return (
    <Modal title={path} onClose={onClose} wide>
      <h2 className="dialog-title mono">{path}</h2>
      {error ? (
        <div className="form-error" role="alert">{error}</div>
      ) : text === null ? (
        <Skeleton lines={6} />
      ) : text === '' ? (
        <p className="muted">This file is empty.</p>
      ) : (
        <>
          {text.length > SHOWN_CHARS && <p className="muted small">Showing the start of this file: it’s too long to show here in full.</p>}
          <pre className="code-output cloud-file-text">{text.slice(0, SHOWN_CHARS)}</pre>
        </>
      )}
      <div className="dialog-actions"><Button onClick={onClose}>Close</Button></div>
    </Modal>
  );
}

type Props = { conn: ProjectConnection; changed: string[]; refresh: number; onChoose: () => void };

export function ProjectFiles({ conn, changed, refresh, onChoose }: Props) {
  const [expanded, setExpanded] = useState(() => new Set(['.']));
  const [rows, setRows] = useState<Row[] | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [open, setOpen] = useState<string | null>(null);
  const latest = useRef(0);

  const list = useCallback(async () => {
    const mine = ++latest.current;
    try {
      const next = await listProject(conn, expanded);
      if (mine === latest.current) {
        setRows(next);
        setFailure(null);
      }
    } catch (error) {
      if (mine === latest.current) setFailure(error);
    }
  }, [conn, expanded]);

  useEffect(() => void list(), [list, refresh]);

  const toggle = (path: string) => setExpanded((set) => {
    const next = new Set(set);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return next;
  });

  return (
    <div className="cloud-files">
      <Button size="small" kind="ghost" icon={Upload} className="cloud-drop" onClick={onChoose}>
        Drop files here to add them to the project, or choose them
      </Button>
      {failure ? (
        <ErrorState error={failure} assistantName="This project" onRetry={() => void list()} />
      ) : rows === null ? (
        <Skeleton lines={5} />
      ) : (
        <ul className="code-tree cloud-tree">
          {rows.map((row) => (
            <li key={row.path}>
              <button type="button" className="tree-row" style={{ paddingLeft: 12 + 14 * row.depth }} aria-expanded={row.dir ? expanded.has(row.path) : undefined}
                onClick={() => (row.dir ? toggle(row.path) : setOpen(row.path))}>
                {row.dir ? <ChevronRight size={13} className={expanded.has(row.path) ? 'turned' : ''} aria-hidden /> : <span className="tree-gap" />}
                {row.dir ? <Folder size={14} aria-hidden /> : <File size={14} aria-hidden />}
                <span className="tree-name">{row.name}</span>
                {changed.includes(row.path) && <span className="tree-mark mark-update" title="Changed in this session">M</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
      {open && <FileDialog conn={conn} path={open} onClose={() => setOpen(null)} />}
    </div>
  );
}
