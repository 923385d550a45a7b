import type { Comment, Suggestion } from './docRules';

// What the document's side panel and its tabs share.

export type DocPanelDoc = {
  id: string; version?: number; title?: string; untrusted?: boolean; live_links?: unknown; files?: unknown;
  suggestions?: Suggestion[]; comments?: Comment[];
};

export type PanelProps = {
  doc: DocPanelDoc;
  agentId: string;
  assistant: string;
  quote: string;
  settle: () => Promise<boolean>;
  reload: () => Promise<unknown>;
  editorModule: typeof import('./DocTiptap') | null;
  onShare: () => void;
};

export const docPath = (doc: { id: string }) => `docs/${encodeURIComponent(doc.id)}`;
