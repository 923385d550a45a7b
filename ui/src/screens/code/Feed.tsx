import { Bot, Check, ChevronRight, FileEdit, FileSearch, FileText, Globe, ListTodo, Plug, Search, SquareTerminal, Wrench, type LucideIcon } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { Spinner } from '../../controls/Spinner';
import { Markdown } from '../../markdown/Markdown';
import { pendingPlanIndex, stepPill, type FeedItem, type StepItem } from './session';

const STEP_ICONS: Record<string, LucideIcon> = {
  command: SquareTerminal, file_edit: FileEdit, file_read: FileText, search: Search, web: Globe, mcp: Plug, task: Bot, other: Wrench,
};
const PILL_TONES = { ok: 'ok', info: 'info', warn: 'warn', err: 'err' } as const;
const CHANGE_WORDS = { add: 'Added', delete: 'Deleted', update: 'Changed' };

export type FeedActions = {
  planMode: boolean;
  running: boolean;
  sandbox: boolean;
  allowAll: boolean;
  codex: boolean;
  allowed: string[];
  approvePlan: () => void;
  changePlan: () => void;
  allowAllCommands: () => void;
  allowCommand: (rule: string) => void;
  openFile: (path: string) => void;
};

function diffLineClass(line: string): string {
  if (line.startsWith('+++') || line.startsWith('---')) return 'diff-meta';
  if (line.startsWith('@@')) return 'diff-hunk';
  if (line.startsWith('+')) return 'diff-add';
  if (line.startsWith('-')) return 'diff-del';
  return '';
}

function Diff({ text }: { text: string }) {
  return (
    <pre className="code-diff">
      {text.split('\n').map((line, i) => (
        <span key={i} className={diffLineClass(line)}>
          {line}
          {'\n'}
        </span>
      ))}
    </pre>
  );
}

function StepCard({ step, recent, actions }: { step: StepItem; recent: boolean; actions: FeedActions }) {
  const [choice, setChoice] = useState<boolean | null>(null);
  const open = choice ?? (step.files.length > 0 && recent);
  const Icon = STEP_ICONS[step.stepKind] ?? Wrench;
  const pill = stepPill(step, actions.planMode);
  const count = step.files.length;
  return (
    <div className={`code-step${open ? ' open' : ''}`}>
      <button type="button" className="code-step-head" aria-expanded={open} onClick={() => setChoice(!open)}>
        <ChevronRight size={14} className="code-chevron" aria-hidden />
        <Icon size={15} aria-hidden />
        <span className="code-step-title">
          {step.title}
          {count > 0 && <span className="muted">{` · ${count} file${count > 1 ? 's' : ''}`}</span>}
        </span>
        {step.status === 'running' && <Spinner size={13} />}
        <Pill tone={PILL_TONES[pill.tone]}>{pill.text}</Pill>
      </button>
      {open && (
        <div className="code-step-body">
          {step.command && <pre className="code-command">{`$ ${step.command}`}</pre>}
          {step.files.map((f) => (
            <div key={f.path} className="code-file">
              <div className="code-file-head">
                <span className="muted">{CHANGE_WORDS[f.change]}</span>
                <code>{f.path}</code>
                {f.change !== 'delete' && step.status === 'ok' && (
                  <Button size="small" kind="ghost" onClick={() => actions.openFile(f.path)}>
                    Open in editor
                  </Button>
                )}
              </div>
              {f.diff && <Diff text={f.diff} />}
            </div>
          ))}
          {step.output && <pre className="code-output">{step.output}</pre>}
        </div>
      )}
    </div>
  );
}

const toolWords = (tool: string) => (tool === 'Bash' ? null : `“${tool}”`);
const commandOf = (input: unknown) => {
  const c = (input as { command?: unknown } | null)?.command;
  return typeof c === 'string' && c.trim() ? c : null;
};

function Denied({ item, answered, actions }: { item: Extract<FeedItem, { kind: 'denied' }>; answered: boolean; actions: FeedActions }) {
  const command = commandOf(item.input);
  if (actions.planMode) {
    return (
      <p className="code-quiet">
        {`It skipped ${toolWords(item.tool) ?? 'a command'} while planning`}
        {command && <>: <code>{command}</code></>}. Nothing changes until you approve a plan.
      </p>
    );
  }
  const offers = !answered && !actions.running && !actions.codex;
  const freely = actions.sandbox || actions.allowAll;
  const allowed = item.rule !== null && actions.allowed.includes(item.rule);
  const canAllowOne = item.rule !== null && (item.rule.startsWith('Bash(') || item.rule === 'WebFetch');
  return (
    <div className="code-denied">
      <p>
        {`${toolWords(item.tool) ?? 'A command'} wasn’t allowed`}
        {command && <>: <code>{command}</code></>}
      </p>
      {offers && (
        <div className="row-actions">
          {!freely && (
            <Button size="small" onClick={actions.allowAllCommands}>
              {`Allow all commands for this session${actions.sandbox ? '' : ' (no sandbox here)'}`}
            </Button>
          )}
          {allowed ? (
            <span className="muted small">
              <Check size={13} aria-hidden /> Allowed for this session
            </span>
          ) : (
            canAllowOne && (
              <Button size="small" kind="primary" onClick={() => actions.allowCommand(item.rule!)}>
                Allow this command
              </Button>
            )
          )}
        </div>
      )}
    </div>
  );
}

function PlanCard({ item, pending, actions }: { item: Extract<FeedItem, { kind: 'plan' }>; pending: boolean; actions: FeedActions }) {
  return (
    <div className="code-plan">
      <div className="code-plan-head">
        <ListTodo size={15} aria-hidden /> Proposed plan
        {item.decided && <Pill tone={item.decided === 'approved' ? 'ok' : 'idle'}>{item.decided === 'approved' ? 'Approved' : 'Revised'}</Pill>}
      </div>
      {item.text.trim() ? <Markdown text={item.text} /> : <p className="muted">(no details given)</p>}
      {pending && !actions.running && (
        <div className="code-plan-actions">
          <Button kind="primary" onClick={actions.approvePlan}>
            Approve and start
          </Button>
          <Button onClick={actions.changePlan}>Change it</Button>
          <span className="muted small">
            {actions.sandbox
              ? 'It then edits and runs commands without asking, sandboxed to this folder.'
              : 'It then edits files without asking, and asks before commands.'}
          </span>
        </div>
      )}
    </div>
  );
}

export function FeedRow({ item, index, items, actions }: { item: FeedItem; index: number; items: FeedItem[]; actions: FeedActions }) {
  switch (item.kind) {
    case 'user':
      return <div className="code-user">{item.text}</div>;
    case 'assistant':
      return item.streaming ? (
        <div className="code-assistant code-streaming">{`${item.text}▍`}</div>
      ) : (
        <div className="code-assistant">
          <Markdown text={item.text} />
        </div>
      );
    case 'reasoning':
      return (
        <details className="code-reasoning">
          <summary>
            <FileSearch size={13} aria-hidden /> Thinking
          </summary>
          <p>{item.text}</p>
        </details>
      );
    case 'step':
      return <StepCard step={item} recent={index >= items.length - 6} actions={actions} />;
    case 'plan':
      return <PlanCard item={item} pending={pendingPlanIndex(items) === index} actions={actions} />;
    case 'denied':
      return <Denied item={item} answered={items.slice(index + 1).some((i) => i.kind === 'user')} actions={actions} />;
    case 'notice':
      return <p className="code-quiet">{item.text}</p>;
    case 'error':
      return (
        <div className="state-error" role="alert">
          <span>{item.text}</span>
        </div>
      );
    case 'ended':
      return <p className="code-quiet">Stopped.</p>;
  }
}
