// The rich-text editor, its toolbar and the read-only renderer. This module is loaded only when a
// document opens, so the rest of the Library never carries the editor.
import { TableKit } from '@tiptap/extension-table';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import { Placeholder } from '@tiptap/extensions';
import { EditorContent, useEditor, useEditorState, type Editor } from '@tiptap/react';
import { StarterKit } from '@tiptap/starter-kit';
import { Fragment, useEffect, useRef, type ReactNode } from 'react';
import type { RichNode } from './docRules';

function docExtensions(placeholder: string | null) {
  return [
    // Links stay out: a doc's words must not turn into addresses someone could be sent to.
    StarterKit.configure({ link: false, heading: { levels: [1, 2, 3, 4] } }),
    TableKit.configure({ table: { resizable: false } }),
    TaskList,
    TaskItem.configure({ nested: true }),
    ...(placeholder === null ? [] : [Placeholder.configure({ placeholder })]),
  ];
}

const textAttributes = (label: string, editable: boolean) => ({
  'aria-label': label,
  spellcheck: 'true',
  class: 'doc-prose',
  ...(editable ? { 'aria-multiline': 'true' } : {}),
});

type ToolButton = {
  label: string; title: string; on?: (e: Editor) => boolean; can: (e: Editor) => boolean; run: (e: Editor) => void;
};

const chain = (e: Editor) => e.chain().focus();
const GROUPS: ToolButton[][] = [
  ([1, 2, 3] as const).map((level) => ({
    label: `H${level}`, title: `Heading ${level}`, on: (e) => e.isActive('heading', { level }),
    can: (e) => e.can().chain().focus().toggleHeading({ level }).run(), run: (e) => chain(e).toggleHeading({ level }).run(),
  })),
  [
    { label: 'B', title: 'Bold', on: (e) => e.isActive('bold'), can: (e) => e.can().chain().focus().toggleBold().run(), run: (e) => chain(e).toggleBold().run() },
    { label: 'I', title: 'Italic', on: (e) => e.isActive('italic'), can: (e) => e.can().chain().focus().toggleItalic().run(), run: (e) => chain(e).toggleItalic().run() },
    { label: 'S', title: 'Strikethrough', on: (e) => e.isActive('strike'), can: (e) => e.can().chain().focus().toggleStrike().run(), run: (e) => chain(e).toggleStrike().run() },
  ],
  [
    { label: '•', title: 'Bulleted list', on: (e) => e.isActive('bulletList'), can: (e) => e.can().chain().focus().toggleBulletList().run(), run: (e) => chain(e).toggleBulletList().run() },
    { label: '1.', title: 'Numbered list', on: (e) => e.isActive('orderedList'), can: (e) => e.can().chain().focus().toggleOrderedList().run(), run: (e) => chain(e).toggleOrderedList().run() },
    { label: '☑', title: 'Checklist', on: (e) => e.isActive('taskList'), can: (e) => e.can().chain().focus().toggleTaskList().run(), run: (e) => chain(e).toggleTaskList().run() },
    { label: '“', title: 'Quote', on: (e) => e.isActive('blockquote'), can: (e) => e.can().chain().focus().toggleBlockquote().run(), run: (e) => chain(e).toggleBlockquote().run() },
  ],
  [
    {
      label: 'Table', title: 'Insert a table',
      can: (e) => e.can().chain().focus().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run(),
      run: (e) => chain(e).insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run(),
    },
  ],
  [
    { label: 'Undo', title: 'Undo', can: (e) => e.can().chain().focus().undo().run(), run: (e) => chain(e).undo().run() },
    { label: 'Redo', title: 'Redo', can: (e) => e.can().chain().focus().redo().run(), run: (e) => chain(e).redo().run() },
  ],
];

const TABLE_GROUP: ToolButton[] = [
  { label: '+ Row', title: 'Add a row', can: (e) => e.can().addRowAfter(), run: (e) => chain(e).addRowAfter().run() },
  { label: '+ Column', title: 'Add a column', can: (e) => e.can().addColumnAfter(), run: (e) => chain(e).addColumnAfter().run() },
  { label: '− Row', title: 'Delete this row', can: (e) => e.can().deleteRow(), run: (e) => chain(e).deleteRow().run() },
  { label: '− Column', title: 'Delete this column', can: (e) => e.can().deleteColumn(), run: (e) => chain(e).deleteColumn().run() },
  { label: 'Delete table', title: 'Delete the table', can: (e) => e.can().deleteTable(), run: (e) => chain(e).deleteTable().run() },
];

type ButtonLook = { on: boolean | undefined; can: boolean };

function Tool({ tool, look, editor }: { tool: ToolButton; look: ButtonLook | undefined; editor: Editor | null }) {
  return (
    <button
      type="button"
      className={`doc-tool ${look?.on ? 'on' : ''}`}
      title={tool.title}
      aria-label={tool.title}
      aria-pressed={tool.on ? Boolean(look?.on) : undefined}
      disabled={!editor || !look?.can}
      // Keep the caret in the text: the button acts on the selection there.
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => editor && tool.run(editor)}
    >
      {tool.label}
    </button>
  );
}

function Toolbar({ editor }: { editor: Editor | null }) {
  const looks = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      if (!e || !e.isEditable) return null;
      const look = (t: ToolButton): ButtonLook => ({ on: t.on?.(e), can: t.can(e) });
      return { groups: GROUPS.map((g) => g.map(look)), inTable: e.isActive('table'), table: TABLE_GROUP.map(look) };
    },
  });
  const group = (tools: ToolButton[], lookOf: ButtonLook[] | undefined, label?: string): ReactNode => (
    <span className="doc-tool-group" role={label ? 'group' : undefined} aria-label={label}>
      {tools.map((t, i) => <Tool key={t.title} tool={t} look={lookOf?.[i]} editor={editor} />)}
    </span>
  );
  return (
    <div className="doc-toolbar" role="toolbar" aria-label="Formatting">
      {GROUPS.map((tools, i) => (
        <Fragment key={tools[0].title}>
          {i > 0 && <span className="doc-tool-sep" role="separator" />}
          {group(tools, looks?.groups[i])}
        </Fragment>
      ))}
      {looks?.inTable && (
        <>
          <span className="doc-tool-sep" role="separator" />
          {group(TABLE_GROUP, looks.table, 'Table')}
        </>
      )}
    </div>
  );
}

type EditorProps = {
  initial: RichNode;
  placeholder: string;
  onReady: (editor: Editor | null) => void;
  onChange: () => void;
  onSelection: (text: string) => void;
};

export function DocTextEditor({ initial, placeholder, onReady, onChange, onSelection }: EditorProps) {
  const handlers = useRef({ onChange, onSelection });
  handlers.current = { onChange, onSelection };
  const editor = useEditor({
    extensions: docExtensions(placeholder),
    content: initial,
    injectCSS: false,
    editorProps: { attributes: textAttributes('Doc text', true) },
    onUpdate: () => handlers.current.onChange(),
    onSelectionUpdate: ({ editor: e }) => {
      const { from, to } = e.state.selection;
      handlers.current.onSelection(from === to ? '' : e.state.doc.textBetween(from, to, ' '));
    },
  });
  useEffect(() => {
    onReady(editor);
    return () => onReady(null);
  }, [editor, onReady]);
  return (
    <div className="doc-surface">
      <Toolbar editor={editor} />
      <EditorContent editor={editor} className="doc-text" />
    </div>
  );
}

/** A stored version, shown with the same extensions but nothing to edit. */
export function DocVersionView({ content, label }: { content: RichNode; label: string }) {
  const editor = useEditor({
    extensions: docExtensions(null),
    content,
    editable: false,
    injectCSS: false,
    editorProps: { attributes: textAttributes(label, false) },
  });
  return <EditorContent editor={editor} className="doc-text doc-version-text" />;
}

/** Replaces the text without reporting a change, keeping the caret where it can be. */
export function replaceText(editor: Editor, content: RichNode): void {
  const { from, to } = editor.state.selection;
  editor.commands.setContent(content, { emitUpdate: false });
  const size = editor.state.doc.content.size;
  editor.commands.setTextSelection({ from: Math.min(from, size), to: Math.min(to, size) });
}

export type { Editor };
