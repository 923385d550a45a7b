import { useQuery } from '@tanstack/react-query';
import { Download, ExternalLink, FileX, X } from 'lucide-react';
import { useState } from 'react';
import { isDemoMode } from '../bridge/demoMode';
import { userMessage } from '../bridge/errors';
import { agentApi, proxyPath, saveFile, viewFile } from '../bridge/portal';
import { Button, IconButton } from '../controls/Button';
import { Segmented } from '../controls/choices';
import { Modal } from '../controls/Modal';
import { ErrorState, Skeleton } from '../controls/states';
import { useToast } from '../controls/toasts';
import { formatSize } from '../format/words';
import { downloadPath, useFilePicture } from './useFilePicture';
import { columnLetter, isNumericCell, opensInApp, pagesShown, widestRow } from './viewerRules';
import './files.css';

type Sheet = { name?: string; rows?: string[][]; more?: boolean };
type Preview = {
  name?: string; bytes?: number; kind?: string; note?: string | null; sheets?: Sheet[]; pages?: number; text?: string; why?: string;
};

const enc = encodeURIComponent;

function FilePicture({ agentId, path, alt }: { agentId: string; path: string; alt: string }) {
  const { address, broken } = useFilePicture(agentId, path);
  if (broken) return <p className="viewer-broken muted small">This one couldn’t be shown.</p>;
  return address ? <img src={address} alt={alt} /> : <Skeleton lines={1} />;
}

function SheetGrid({ sheet }: { sheet: Sheet }) {
  const rows = sheet.rows ?? [];
  if (rows.length === 0) return <p className="muted">This sheet is empty.</p>;
  const columns = widestRow(rows);
  return (
    <>
      <div className="sheet-scroll">
        <table className="sheet">
          <thead>
            <tr>
              <th aria-label="Row" />
              {Array.from({ length: columns }, (_, c) => <th key={c} scope="col">{columnLetter(c)}</th>)}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, r) => (
              <tr key={r}>
                <th scope="row">{r + 1}</th>
                {Array.from({ length: columns }, (_, c) => {
                  const cell = row[c] ?? '';
                  return <td key={c} className={cell && isNumericCell(cell) ? 'num' : undefined}>{cell}</td>;
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {sheet.more && <p className="muted small">Only the first rows are shown. Download it for the rest.</p>}
    </>
  );
}

function TableView({ sheets }: { sheets: Sheet[] }) {
  const [index, setIndex] = useState(0);
  const sheet = sheets[index] ?? sheets[0];
  return (
    <div className="viewer-table">
      {sheets.length > 1 && (
        <Segmented label="Sheet" value={String(index)} onChange={(id) => setIndex(Number(id))}
          options={sheets.map((s, i) => ({ id: String(i), label: s.name || `Sheet ${i + 1}` }))} />
      )}
      {sheet ? <SheetGrid sheet={sheet} /> : <p className="muted">This sheet is empty.</p>}
    </div>
  );
}

function PagesView({ agentId, path, pages }: { agentId: string; path: string; pages: number }) {
  const [presses, setPresses] = useState(0);
  const shown = pagesShown(pages, presses);
  return (
    <div className="viewer-pages">
      {Array.from({ length: shown }, (_, i) => (
        <figure key={i} className="viewer-page">
          <FilePicture agentId={agentId} path={`files/preview/page?path=${enc(path)}&n=${i + 1}`} alt={`Page ${i + 1}`} />
          <figcaption className="muted small">{i + 1} of {pages}</figcaption>
        </figure>
      ))}
      {shown < pages && <Button onClick={() => setPresses(presses + 1)}>Show more pages</Button>}
    </div>
  );
}

type Props = { agentId: string; path: string; onClose: () => void };

/** A file of the assistant's workspace, previewed as the service prepares it. */
export function FileViewer({ agentId, path, onClose }: Props) {
  const toast = useToast();
  const fallbackName = path.split('/').pop() || path;
  const preview = useQuery({
    queryKey: [agentId, 'files', 'preview', path],
    queryFn: () => agentApi.px<Preview>(agentId, `files/preview?path=${enc(path)}`, { timeoutMs: 150_000 }),
    staleTime: 60_000,
    retry: false,
  });
  const p = preview.data;
  const name = p?.name || fallbackName;
  const download = async () => {
    if (isDemoMode()) {
      toast('Files aren’t saved in the demo');
      return;
    }
    try {
      if (await saveFile(proxyPath(agentId, downloadPath(path)), name)) toast(`${name} saved`, 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };
  const openInApp = async () => {
    try {
      const opened = await viewFile(proxyPath(agentId, downloadPath(path)), name);
      toast(opened ? `${name} opened in the app this computer uses for it` : 'This kind of file can’t be opened from here. Download it instead.', opened ? 'ok' : 'info');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };

  let body: React.ReactNode;
  if (preview.isPending) {
    body = (
      <div className="viewer-loading">
        <Skeleton lines={6} />
        <p className="muted small">Getting it ready. A long document can take a moment the first time.</p>
      </div>
    );
  } else if (preview.error) {
    body = <ErrorState error={preview.error} onRetry={() => void preview.refetch()} />;
  } else if (p?.kind === 'table') {
    body = <TableView sheets={p.sheets ?? []} />;
  } else if (p?.kind === 'pages') {
    body = <PagesView agentId={agentId} path={path} pages={Math.max(0, Number(p.pages) || 0)} />;
  } else if (p?.kind === 'image') {
    body = <div className="viewer-image"><FilePicture agentId={agentId} path={`files/preview/image?path=${enc(path)}`} alt={name} /></div>;
  } else if (p?.kind === 'text') {
    body = <pre className="viewer-text">{p.text ?? ''}</pre>;
  } else {
    const why = p?.why?.trim().replace(/\.$/, '');
    body = (
      <div className="viewer-none">
        <FileX size={22} aria-hidden />
        <h3>This file can’t be shown here</h3>
        <p className="muted">{why ? `${why.charAt(0).toUpperCase()}${why.slice(1)}. ` : ''}Download it to open it on your computer.</p>
        <Button icon={Download} onClick={() => void download()}>Download</Button>
      </div>
    );
  }

  return (
    <Modal title={name} onClose={onClose} wide className="viewer">
      <header className="viewer-head">
        <div className="viewer-title">
          <h2 className="dialog-title">{name}</h2>
          {typeof p?.bytes === 'number' && <span className="muted small">{formatSize(p.bytes)}</span>}
        </div>
        {!isDemoMode() && opensInApp(name) && <Button size="small" icon={ExternalLink} onClick={() => void openInApp()}>Open in app</Button>}
        <Button size="small" icon={Download} onClick={() => void download()}>Download</Button>
        <IconButton label="Close" icon={X} onClick={onClose} />
      </header>
      <div className="viewer-body">{body}</div>
      {p?.note && <p className="viewer-note muted small">{p.note}</p>}
    </Modal>
  );
}
