import { Square, SquareTerminal } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { userMessage } from '../../bridge/errors';
import { Button } from '../../controls/Button';
import { EmptyState } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { leftOutLine } from './terminal';
import { tailBlocks, type BlockSpan } from './terminalBlocks';
import { runCommand, stopCommand, useFolderTerminal } from './terminalStore';

const CHIPS = ['npm install', 'npm run build', 'ls -la'];

const sameSpans = (a: { spans: BlockSpan[] }, b: { spans: BlockSpan[] }) =>
  a.spans.length === b.spans.length && a.spans.every((span, i) => span.stream === b.spans[i].stream && span.data === b.spans[i].data);

/** One block of the tail: drawn again only when its text changed, laid out only while in sight (code.css). */
const TailBlock = memo(function TailBlock({ spans }: { spans: BlockSpan[] }) {
  return (
    <span className="term-block">
      {spans.map((span, i) => (
        <span key={i} className={`term-${span.stream}`}>
          {span.data}
        </span>
      ))}
    </span>
  );
}, sameSpans);

/** Runs commands with the login shell in the folder, several at once if asked; output shows as it arrives. */
export function Terminal({ folderId, folderName, onBusy }: { folderId: string; folderName: string; onBusy: (busy: boolean) => void }) {
  const toast = useToast();
  const { tail, running, starting } = useFolderTerminal(folderId);
  const [input, setInput] = useState('');
  const out = useRef<HTMLDivElement>(null);
  const busy = running.length > 0 || starting;
  const newest = running.at(-1)?.termId ?? null;
  const leftOut = leftOutLine(tail);
  const blocks = useMemo(() => tailBlocks(tail), [tail]);

  useEffect(() => onBusy(busy), [busy, onBusy]);
  useEffect(() => {
    const view = out.current;
    if (view) view.scrollTop = view.scrollHeight;
  }, [tail]);
  // A hidden view cannot scroll: the end is brought into view each time it is shown (its tab
  // chosen, its folder come back to).
  useEffect(() => {
    const view = out.current;
    if (!view) return;
    let shown = view.clientHeight > 0;
    const watch = new ResizeObserver(() => {
      if (view.clientHeight > 0 && !shown) showTheEnd(view);
      shown = view.clientHeight > 0;
    });
    watch.observe(view);
    return () => watch.disconnect();
  }, []);

  const run = (command: string) => {
    if (!command.trim() || starting) return;
    setInput('');
    void runCommand(folderId, command);
  };
  const stop = (termId: string) => stopCommand(termId).catch((f) => toast(userMessage(f, 'Something went wrong'), 'err'));
  // Ctrl+C stops the newest running command, as in a terminal; with text selected it copies.
  const onKeyDown = (e: KeyboardEvent) => {
    if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey || e.key.toLowerCase() !== 'c' || newest === null) return;
    const field = e.target instanceof HTMLInputElement ? e.target : null;
    const selected = field ? field.selectionStart !== field.selectionEnd : Boolean(window.getSelection()?.toString());
    if (selected) return;
    e.preventDefault();
    void stop(newest);
  };

  return (
    <div className="code-terminal" onKeyDown={onKeyDown}>
      <div className="code-terminal-out" tabIndex={0} ref={out}>
        {tail.pieces.length === 0 && !leftOut ? (
          <EmptyState
            icon={SquareTerminal}
            title={`Run a command in ${folderName}`}
            text="Your own terminal, in this folder. Output shows here."
            actions={CHIPS.map((c) => (
              <Button key={c} size="small" onClick={() => run(c)}>
                {c}
              </Button>
            ))}
          />
        ) : (
          <pre>
            {leftOut && <span className="term-meta">{`${leftOut}\n`}</span>}
            {blocks.map((block) => (
              <TailBlock key={block.key} spans={block.spans} />
            ))}
          </pre>
        )}
      </div>
      {running.length > 0 && (
        <ul className="code-terminal-running" aria-label="Running commands">
          {running.map(({ termId, command }) => (
            <li key={termId}>
              <span className="term-cmd">{`$ ${command}`}</span>
              <Button kind="danger" size="small" icon={Square} onClick={() => void stop(termId)}>
                Stop
              </Button>
            </li>
          ))}
        </ul>
      )}
      <form
        className="code-terminal-form"
        onSubmit={(e) => {
          e.preventDefault();
          run(input);
        }}
      >
        <span aria-hidden>$</span>
        <input aria-label="Run a command" placeholder="npm run build" spellCheck={false} value={input} onChange={(e) => setInput(e.target.value)} />
        <Button kind="primary" size="small" type="submit" disabled={!input.trim() || starting}>
          Run
        </Button>
      </form>
    </div>
  );
}

/** Scrolls a view just shown to its end, and again once the blocks that came into sight were laid out at their own height. */
function showTheEnd(view: HTMLElement) {
  view.scrollTop = view.scrollHeight;
  requestAnimationFrame(() => {
    view.scrollTop = view.scrollHeight;
  });
}
