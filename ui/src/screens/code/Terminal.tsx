import { Square, SquareTerminal } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invokeCommand, listenEvent } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { Button } from '../../controls/Button';
import { EmptyState } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { commandPiece, pieceFor, type Piece, type TerminalEvent } from './terminal';

const CHIPS = ['npm install', 'npm run build', 'ls -la'];

/** Runs one command at a time with the login shell in the folder; output shows as it arrives. */
export function Terminal({ folderId, folderName, onBusy }: { folderId: string; folderName: string; onBusy: (busy: boolean) => void }) {
  const toast = useToast();
  const [pieces, setPieces] = useState<Piece[]>([]);
  const [termId, setTermId] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [input, setInput] = useState('');
  // Events that arrive before the id is known are held and matched once it is.
  const early = useRef<TerminalEvent[]>([]);
  const current = useRef<string | null>(null);
  const end = useRef<HTMLDivElement>(null);
  const busy = termId !== null || starting;

  useEffect(() => onBusy(busy), [busy, onBusy]);
  useEffect(() => {
    end.current?.scrollIntoView({ block: 'end' });
  }, [pieces]);

  const take = (event: TerminalEvent) => {
    const { piece, ended } = pieceFor(event);
    if (piece) setPieces((list) => [...list, piece]);
    if (ended) {
      current.current = null;
      setTermId(null);
    }
  };

  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    void listenEvent('terminal-event', (payload) => {
      const event = payload as TerminalEvent;
      if (current.current === null) {
        early.current.push(event);
        return;
      }
      if (event?.term_id === current.current) take(event);
    }).then((un) => (gone ? un() : (stop = un)));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const run = async (command: string) => {
    if (!command.trim() || busy) return;
    setInput('');
    setPieces((list) => [...list, commandPiece(command)]);
    setStarting(true);
    early.current = [];
    try {
      const id = await invokeCommand<string>('terminal_run', { folderId, command });
      current.current = id;
      setTermId(id);
      const held = early.current.filter((e) => e?.term_id === id);
      early.current = [];
      held.forEach(take);
    } catch (failure) {
      setPieces((list) => [...list, { stream: 'stderr', data: `${userMessage(failure, 'Something went wrong')}\n` }]);
    } finally {
      setStarting(false);
    }
  };

  return (
    <div className="code-terminal">
      <div className="code-terminal-out" tabIndex={0}>
        {pieces.length === 0 ? (
          <EmptyState
            icon={SquareTerminal}
            title={`Run a command in ${folderName}`}
            text="Your own terminal, in this folder. Output shows here."
            actions={CHIPS.map((c) => (
              <Button key={c} size="small" onClick={() => void run(c)}>
                {c}
              </Button>
            ))}
          />
        ) : (
          <pre>
            {pieces.map((p, i) => (
              <span key={i} className={`term-${p.stream}`}>
                {p.data}
              </span>
            ))}
          </pre>
        )}
        <div ref={end} />
      </div>
      <form
        className="code-terminal-form"
        onSubmit={(e) => {
          e.preventDefault();
          void run(input);
        }}
      >
        <span aria-hidden>$</span>
        <input aria-label="Run a command" placeholder="npm run build" spellCheck={false} value={input} onChange={(e) => setInput(e.target.value)} />
        {termId ? (
          <Button kind="danger" size="small" icon={Square} onClick={() => invokeCommand('terminal_stop', { termId }).catch((f) => toast(userMessage(f, 'Something went wrong'), 'err'))}>
            Stop
          </Button>
        ) : (
          <Button kind="primary" size="small" type="submit" disabled={!input.trim() || busy}>
            Run
          </Button>
        )}
      </form>
    </div>
  );
}
