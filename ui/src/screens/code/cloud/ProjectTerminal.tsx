import { useEffect, useRef, useState } from 'react';
import { userMessage } from '../../../bridge/errors';
import { Button } from '../../../controls/Button';
import { useToast } from '../../../controls/toasts';
import type { ProjectConnection } from './projectConnection';
import { openedTerminal, reduceTerminal, terminalOff, type PtyEvent, type TerminalState } from './projectTerminal';

/** An interactive shell on the project's computer; it opens by itself when first shown. */
export function ProjectTerminal({ conn, active, onOpen }: { conn: ProjectConnection; active: boolean; onOpen: (open: boolean) => void }) {
  const toast = useToast();
  const [term, setTerm] = useState<TerminalState>(terminalOff);
  const [line, setLine] = useState('');
  const termRef = useRef(term);
  const held = useRef<PtyEvent[]>([]);
  const out = useRef<HTMLPreElement>(null);
  const change = (next: TerminalState) => {
    termRef.current = next;
    setTerm(next);
  };

  useEffect(() => onOpen(term.state === 'open'), [term.state, onOpen]);
  useEffect(() => {
    const box = out.current?.parentElement;
    if (box) box.scrollTop = box.scrollHeight;
  }, [term.out, term.state]);

  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    void conn.listenTerminal((event) => {
      const t = termRef.current;
      if (t.state === 'opening') held.current.push(event);
      else change(reduceTerminal(t, event));
    }).then((un) => (gone ? un() : (stop = un)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [conn]);

  useEffect(() => {
    if (!active || term.state !== 'off' || term.error) return;
    change({ ...termRef.current, state: 'opening' });
    held.current = [];
    conn.openTerminal().then(
      (id) => {
        change(openedTerminal(termRef.current, id, held.current));
        held.current = [];
      },
      (failure) => {
        held.current = [];
        if (termRef.current.state === 'opening') change({ ...termRef.current, state: 'off', error: userMessage(failure, 'Something went wrong') });
      },
    );
  }, [active, term.state, term.error, conn]);

  const send = (data: string) => {
    const id = termRef.current.id;
    if (!id) return;
    conn.terminalInput(id, data).catch((failure) => toast(userMessage(failure, 'Something went wrong'), 'err'));
  };

  return (
    <div className="code-terminal">
      <div className="code-terminal-out">
        <pre ref={out} tabIndex={0} aria-label="Terminal output">
          {term.out}
          {term.state === 'opening' && <span className="term-meta">Starting a terminal in the project…</span>}
        </pre>
        {term.error && (
          <div className="state-error" role="alert">
            <span>{term.error}</span>
            <Button size="small" onClick={() => change({ ...terminalOff(), out: termRef.current.out })}>Try again</Button>
          </div>
        )}
      </div>
      {term.state === 'closed' ? (
        <div className="code-terminal-form cloud-terminal-closed">
          <span>The terminal closed.</span>
          <Button size="small" onClick={() => change({ ...terminalOff(), out: termRef.current.out })}>Open a new one</Button>
        </div>
      ) : (
        <form className="code-terminal-form" onSubmit={(e) => {
          e.preventDefault();
          send(`${line}\n`);
          setLine('');
        }}>
          <span aria-hidden>$</span>
          <input aria-label="Command" placeholder="Type a command and press Enter" autoComplete="off" spellCheck={false} autoCorrect="off" autoCapitalize="off"
            disabled={term.state !== 'open'} value={line} onChange={(e) => setLine(e.target.value)} />
          <Button size="small" title="Stop the running command" disabled={term.state !== 'open'} onClick={() => send('\u0003')}>Ctrl-C</Button>
        </form>
      )}
    </div>
  );
}
