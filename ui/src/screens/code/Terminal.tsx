import { Square, SquareTerminal } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { userMessage } from '../../bridge/errors';
import { Button } from '../../controls/Button';
import { EmptyState } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { leftOutLine } from './terminal';
import { firstDrawn, leastRows, tailBlocks, type BlockSpan } from './terminalBlocks';
import { runCommand, stopCommand, useFolderTerminal } from './terminalStore';

const CHIPS = ['npm install', 'npm run build', 'ls -la'];

// The output's type (code.css): its rows' height, and a narrower character than any it shows, so
// that rows are never overcounted for the width.
const ROW_PX = 18.6;
const NARROWEST_CHAR_PX = 6;
// At its end the view draws what fills it this many times over, so that a scroll starts in drawn rows.
const SCREENS_DRAWN = 2;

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
  const [size, setSize] = useState({ width: 1280, height: 820 });
  // The tail the person scrolled away from its end in, with how far from the end they were: all of
  // it is drawn until the next output brings the end back, as each addition does.
  const [readingIn, setReadingIn] = useState<{ tail: typeof tail; fromEnd: number } | null>(null);
  const reading = readingIn?.tail === tail;
  // A flood replaces the whole tail between two frames: drawing all of it each frame cost what the
  // tail holds (long lines, a binary: hundreds of blocks), where the end costs what the view shows.
  const columns = Math.max(1, size.width / NARROWEST_CHAR_PX);
  const first = reading ? 0 : firstDrawn(blocks, SCREENS_DRAWN * Math.ceil(size.height / ROW_PX), columns);
  const aboveRows = useMemo(() => blocks.slice(0, first).reduce((rows, block) => rows + leastRows(block, columns), 0), [blocks, first, columns]);

  useEffect(() => onBusy(busy), [busy, onBusy]);
  useEffect(() => {
    const view = out.current;
    if (view) view.scrollTop = view.scrollHeight;
  }, [tail]);
  // Drawn whole, the view keeps the rows the person looked at where they were.
  useLayoutEffect(() => {
    const view = out.current;
    if (view && reading && readingIn) view.scrollTop = view.scrollHeight - view.clientHeight - readingIn.fromEnd;
  }, [reading, readingIn]);
  // A hidden view cannot scroll: the end is brought into view each time it is shown (its tab
  // chosen, its folder come back to).
  useEffect(() => {
    const view = out.current;
    if (!view) return;
    let shown = view.clientHeight > 0;
    const watch = new ResizeObserver(() => {
      if (view.clientHeight > 0 && !shown) showTheEnd(view);
      shown = view.clientHeight > 0;
      if (shown) setSize((was) => (was.width === view.clientWidth && was.height === view.clientHeight ? was : { width: view.clientWidth, height: view.clientHeight }));
    });
    watch.observe(view);
    return () => watch.disconnect();
  }, []);
  const onScroll = () => {
    const view = out.current;
    if (!view || reading || first === 0) return;
    const fromEnd = view.scrollHeight - view.scrollTop - view.clientHeight;
    if (fromEnd > 2) setReadingIn({ tail, fromEnd });
  };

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
      <div className="code-terminal-out" tabIndex={0} ref={out} onScroll={onScroll}>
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
            {first > 0 && <span className="term-above" style={{ height: `${aboveRows * ROW_PX}px` }} />}
            {blocks.slice(first).map((block) => (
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
