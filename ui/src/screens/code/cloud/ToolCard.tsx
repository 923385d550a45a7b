import { Bot, ChevronRight, FileEdit, FilePlus, FileText, Globe, MessageCircleQuestion, Search, Sparkles, SquareTerminal, Wrench, type LucideIcon } from 'lucide-react';
import { useState } from 'react';
import { Pill, type Tone } from '../../../controls/choices';
import { Spinner } from '../../../controls/Spinner';
import type { ToolItem } from './projectEvents';

const ICONS: Record<string, LucideIcon> = {
  read: FileText, write: FilePlus, edit: FileEdit, command: SquareTerminal, search: Search, web: Globe, agent: Bot, skill: Sparkles, question: MessageCircleQuestion,
};

/** The pill a tool's state shows, and its tone. */
export function toolPill(tool: Pick<ToolItem, 'status' | 'exit'>): { label: string; tone: Tone } {
  switch (tool.status) {
    case 'preparing': return { label: 'Preparing', tone: 'info' };
    case 'running': return { label: 'Running', tone: 'info' };
    case 'done': return tool.exit !== null && tool.exit !== 0 ? { label: `Exit ${tool.exit}`, tone: 'warn' } : { label: 'Done', tone: 'ok' };
    case 'rejected': return { label: 'Not allowed', tone: 'warn' };
    case 'stopped': return { label: 'Stopped', tone: 'warn' };
    default: return { label: 'Failed', tone: 'err' };
  }
}

const META = /^(Index:|====|--- |\+\+\+ )/;
function lineClass(line: string): string {
  if (line.startsWith('@@')) return 'diff-hunk';
  if (line.startsWith('+')) return 'diff-add';
  if (line.startsWith('-')) return 'diff-del';
  return '';
}

function Patch({ text }: { text: string }) {
  return (
    <pre className="code-diff">
      {text.split('\n').filter((line) => !META.test(line)).map((line, i) => (
        <span key={i} className={lineClass(line)}>{line}{'\n'}</span>
      ))}
    </pre>
  );
}

export function ToolCard({ tool }: { tool: ToolItem }) {
  const [choice, setChoice] = useState<boolean | null>(null);
  const byItself = tool.status === 'rejected' || tool.status === 'failed' || (tool.diffs.length > 0 && tool.tool !== 'write');
  const open = choice ?? byItself;
  const Icon = ICONS[tool.type] ?? Wrench;
  const pill = toolPill(tool);
  const working = tool.status === 'preparing' || tool.status === 'running';
  return (
    <div className={`code-step${open ? ' open' : ''}`}>
      <button type="button" className="code-step-head" aria-expanded={open} onClick={() => setChoice(!open)}>
        <ChevronRight size={14} className="code-chevron" aria-hidden />
        <Icon size={15} aria-hidden />
        <span className={`code-step-title${tool.type === 'command' ? ' mono' : ''}`}>{tool.title}</span>
        {working && <Spinner size={14} />}
        <Pill tone={pill.tone}>{pill.label}</Pill>
      </button>
      {open && (
        <div className="code-step-body">
          {tool.diffs.map((d, i) => (
            <div key={i} className="cloud-diff">
              <div className="code-file-head">
                <strong className="mono">{d.file}</strong>
                <span className="diff-add">{`+${d.additions}`}</span>
                <span className="diff-del">{`-${d.deletions}`}</span>
              </div>
              {d.patch && <Patch text={d.patch} />}
            </div>
          ))}
          {tool.diffs.length === 0 && tool.output && (
            <pre className="code-output">{tool.output}{tool.truncated ? '\n…' : ''}</pre>
          )}
          {tool.error && <p className="cloud-error-line">{tool.error}</p>}
          {tool.diffs.length === 0 && !tool.output && !tool.error && <p className="muted small">Nothing to show.</p>}
        </div>
      )}
    </div>
  );
}
