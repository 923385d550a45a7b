import { ChevronRight, File, Folder } from 'lucide-react';
import { useEffect } from 'react';
import { Skeleton } from '../../controls/states';
import type { Change } from './session';
import type { Files, Row } from './useFiles';

const SEALED = new Set(['node_modules', '.git', '.next']);
const MARKS: Record<Change, string> = { add: 'A', delete: 'D', update: 'M' };

function Rows({ path, depth, files, changed }: { path: string; depth: number; files: Files; changed: Record<string, Change> }) {
  const rows: Row[] = files.rows[path] ?? [];
  return rows.map((row) => {
    const sealed = SEALED.has(row.name);
    const open = row.dir && files.expanded.has(row.path);
    const mark = changed[row.path];
    const Icon = row.dir || sealed ? Folder : File;
    return (
      <li key={row.path}>
        <button
          type="button"
          className={`tree-row${sealed ? ' sealed' : ''}${files.active === row.path ? ' active' : ''}`}
          style={{ paddingLeft: 12 + 14 * depth }}
          disabled={sealed}
          aria-expanded={row.dir && !sealed ? open : undefined}
          title={row.path}
          onClick={() => (row.dir ? files.toggle(row.path) : void files.open(row.path, mark !== undefined && mark !== 'delete'))}
        >
          {row.dir ? <ChevronRight size={12} className={open ? 'turned' : ''} aria-hidden /> : <span className="tree-gap" />}
          <Icon size={14} aria-hidden />
          <span className="tree-name">{row.name}</span>
          {mark && <span className={`tree-mark mark-${mark}`}>{MARKS[mark]}</span>}
        </button>
        {open && !sealed && (
          <ul>
            <Rows path={row.path} depth={depth + 1} files={files} changed={changed} />
          </ul>
        )}
      </li>
    );
  });
}

export function FileTree({ files, changed }: { files: Files; changed: Record<string, Change> }) {
  const { list } = files;
  useEffect(() => void list(''), [list]);
  const root = files.rows[''];
  return (
    <nav className="code-tree" aria-label="Files">
      {root === undefined ? (
        <Skeleton lines={4} />
      ) : root.length === 0 ? (
        <p className="muted small code-tree-empty">Empty folder. Ask for something to build and the files appear here.</p>
      ) : (
        <ul>
          <Rows path="" depth={0} files={files} changed={changed} />
        </ul>
      )}
    </nav>
  );
}
