import { FileCode, X } from 'lucide-react';
import { lazy, Suspense, useEffect, type KeyboardEvent } from 'react';
import { Button } from '../../controls/Button';
import { ConfirmDialog } from '../../controls/Modal';
import { Pill, Segmented } from '../../controls/choices';
import { EmptyState, Skeleton } from '../../controls/states';
import { isUnsaved, type Files, type OpenFile } from './useFiles';

const CodeEditor = lazy(() => import('./CodeEditor'));
const VIEWS = [
  { id: 'edit', label: 'Edit' },
  { id: 'diff', label: 'Changes' },
];

const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
function tabName(file: OpenFile, all: OpenFile[]): string {
  const name = baseName(file.path);
  if (all.filter((f) => baseName(f.path) === name).length < 2) return name;
  const parts = file.path.split('/');
  return parts.length > 1 ? `${parts[parts.length - 2]}/${name}` : name;
}

function Tabs({ files }: { files: Files }) {
  const list = files.openFiles;
  const move = (e: KeyboardEvent, at: number) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      files.setActive(list[at].path);
    } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      const next = (at + (e.key === 'ArrowLeft' ? -1 : 1) + list.length) % list.length;
      files.setActive(list[next].path);
      (e.currentTarget.parentElement?.children[next] as HTMLElement | undefined)?.querySelector<HTMLElement>('[role=tab]')?.focus();
    }
  };
  return (
    <div className="editor-tabs" role="tablist" aria-label="Open files">
      {list.map((f, at) => {
        const name = tabName(f, list);
        const unsaved = isUnsaved(f);
        return (
          <div key={f.path} className={`editor-tab${f.path === files.active ? ' on' : ''}`} onAuxClick={(e) => e.button === 1 && files.close(f.path)}>
            <span role="tab" tabIndex={0} aria-selected={f.path === files.active} onClick={() => files.setActive(f.path)} onKeyDown={(e) => move(e, at)}>
              {name}
              {unsaved && <span className="unsaved-dot" aria-hidden />}
            </span>
            <button
              type="button"
              className="icon-btn"
              aria-label={`Close ${name}${unsaved ? ' (unsaved changes)' : ''}`}
              title={unsaved ? 'Unsaved changes. Close' : 'Close'}
              onClick={() => files.close(f.path)}
            >
              <X size={12} aria-hidden />
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function EditorPanel({ files }: { files: Files }) {
  const file = files.openFiles.find((f) => f.path === files.active) ?? null;
  const mode = file?.original != null ? files.mode : 'edit';
  const { save } = files;
  const activePath = file?.path;
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 's' && activePath) {
        e.preventDefault();
        void save(activePath);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [save, activePath]);

  if (files.openFiles.length === 0) {
    return <EmptyState icon={FileCode} title="No file open" text="Choose a file in the tree to read or edit it. Files the agent changed open with their changes." />;
  }
  return (
    <div className="code-editor-panel">
      <Tabs files={files} />
      {file ? (
        <>
          <div className="editor-bar">
            <span className="editor-crumbs">
              {file.path.split('/').map((seg, i, all) => (
                <span key={i}>
                  {seg}
                  {i < all.length - 1 && <span className="muted"> / </span>}
                </span>
              ))}
            </span>
            {(file.readOnly || mode === 'diff') && (
              <span title={mode === 'diff' ? 'Switch to Edit to change the file' : undefined}>
                <Pill>Read only</Pill>
              </span>
            )}
            {file.original != null && <Segmented label="View" options={VIEWS} value={mode} onChange={(id) => files.setMode(id as 'edit' | 'diff')} />}
          </div>
          {file.note && (
            <div className="editor-banner" role="status">
              <span>{file.note}</span>
            </div>
          )}
          {file.disk && (
            <div className="editor-banner" role="alert">
              {/* An agent, a formatter, git or a shell: what changed it is not known here. */}
              <span>{`${file.path} changed on disk while you were editing it.`}</span>
              <Button size="small" onClick={() => files.loadDisk(file.path)}>
                Load its version
              </Button>
              <Button size="small" kind="ghost" onClick={() => files.keepMine(file.path)}>
                Keep mine
              </Button>
            </div>
          )}
          <Suspense fallback={<Skeleton lines={8} />}>
            <CodeEditor files={files.openFiles} active={file.path} mode={mode} onChange={files.change} />
          </Suspense>
        </>
      ) : (
        <EmptyState icon={FileCode} title="No file open" text="Choose a file in the tree to look at it or change it." />
      )}
      {files.asking && (
        <ConfirmDialog title={`Close ${baseName(files.asking)}?`} text={`${files.asking} has changes that aren’t saved.`}
          confirmLabel="Close without saving" danger onConfirm={() => files.close(files.asking!, true)} onClose={files.keepOpen} />
      )}
    </div>
  );
}
