// The code editor, loaded on first use: one view for every open file, each file keeping its own
// state (text, selection, undo history, scroll) while its tab stays open.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { bracketMatching, foldGutter, foldKeymap, HighlightStyle, indentOnInput, syntaxHighlighting } from '@codemirror/language';
import { unifiedMergeView } from '@codemirror/merge';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { Annotation, Compartment, EditorState, type Extension } from '@codemirror/state';
import {
  crosshairCursor, drawSelection, dropCursor, EditorView, highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars, keymap,
  lineNumbers, rectangularSelection,
} from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import { useEffect, useRef, useState } from 'react';
import { languageFor } from './languages';

type EditorFile = { path: string; text: string; savedText: string; original: string | null; readOnly: boolean };
type Props = {
  files: EditorFile[];
  active: string;
  mode: 'edit' | 'diff';
  scheme?: 'light' | 'dark';
  onChange: (path: string, text: string) => void;
};
type Scheme = 'light' | 'dark';

const fromOutside = Annotation.define<boolean>();

const PHRASES = EditorState.phrases.of({
  Find: 'Find', Replace: 'Replace', next: 'Next', previous: 'Previous', all: 'All', 'match case': 'Match case', regexp: 'Regex',
  'by word': 'Whole word', replace: 'Replace', 'replace all': 'Replace all', close: 'Close', 'Go to line': 'Go to line', go: 'Go',
  'Folded lines': 'Folded lines', 'Unfolded lines': 'Unfolded lines', 'Fold line': 'Fold line', 'Unfold line': 'Unfold line', 'folded code': 'folded code',
});

function highlight(scheme: Scheme): HighlightStyle {
  const c = (light: string, dark: string) => (scheme === 'light' ? light : dark);
  return HighlightStyle.define([
    { tag: [t.keyword, t.controlKeyword, t.tagName], color: c('#7a1f2b', '#d97f8a') },
    { tag: [t.string, t.inserted], color: c('#3f6b3a', '#a6cc98') },
    { tag: [t.number, t.atom, t.bool, t.attributeName], color: c('#a0560f', '#e2a65f') },
    { tag: t.comment, color: c('#8d8279', '#85786d'), fontStyle: 'italic' },
    { tag: [t.function(t.variableName), t.function(t.propertyName)], color: c('#2f5d8f', '#93b7e0') },
    { tag: [t.typeName, t.className], color: c('#6a4a8c', '#c4a8e6') },
    { tag: t.propertyName, color: c('#4f453e', '#d7cbbd') },
    { tag: [t.variableName, t.definition(t.variableName)], color: c('#1c1714', '#efe9e1') },
    { tag: [t.regexp, t.escape, t.invalid], color: c('#b8401f', '#f08a6c') },
    { tag: [t.meta, t.punctuation], color: c('#6f645b', '#a3968a') },
    { tag: t.heading, color: c('#7a1f2b', '#de8b96'), fontWeight: 'bold' },
    { tag: t.link, color: c('#3b5f8a', '#8fb2dc'), textDecoration: 'underline' },
    { tag: t.deleted, color: '#b8401f' },
    { tag: t.inserted, color: '#3f6b3a' },
  ]);
}

const LOOK = EditorView.theme({
  '&': { height: '100%', fontSize: '12.5px', backgroundColor: 'var(--panel)', color: 'var(--text)' },
  '.cm-scroller': { fontFamily: 'var(--mono)', lineHeight: '1.6', fontVariantLigatures: 'none' },
  '.cm-content': { paddingBottom: '40vh' },
  '.cm-gutters': { backgroundColor: 'var(--panel-2)', color: 'var(--muted)', border: 'none' },
  '.cm-activeLine': { backgroundColor: 'var(--code-active-line)' },
  '.cm-activeLineGutter': { backgroundColor: 'var(--code-active-line)' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: 'var(--code-selection)' },
  '.cm-selectionMatch': { backgroundColor: 'var(--code-match)' },
  '.cm-changedLine': { backgroundColor: 'var(--ok-soft)' },
  '.cm-changedText': { background: 'var(--ok-soft)' },
  '.cm-deletedChunk': { backgroundColor: 'var(--err-soft)' },
  '.cm-deletedChunk .cm-deletedText': { background: 'var(--err-soft)' },
  '.cm-changeGutter': { width: '3px' },
  '.cm-panels': { backgroundColor: 'var(--panel-2)', color: 'var(--text)' },
});

function foldMarker(open: boolean): HTMLElement {
  const mark = document.createElement('span');
  mark.className = `cm-fold-chevron${open ? ' open' : ''}`;
  mark.textContent = '›';
  return mark;
}

function base(path: string, scheme: Compartment, schemeNow: Scheme): Extension[] {
  return [
    PHRASES, lineNumbers(), highlightActiveLineGutter(), highlightSpecialChars(), languageFor(path),
    scheme.of([syntaxHighlighting(highlight(schemeNow)), EditorView.darkTheme.of(schemeNow === 'dark')]), LOOK,
  ];
}

/** A tab turns read-only (or editable again) as later reads of its file allow. */
const locking = (readOnly: boolean): Extension => [EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)];

function editExtensions(file: EditorFile, scheme: Compartment, schemeNow: Scheme, lock: Compartment, report: Extension): Extension[] {
  return [
    ...base(file.path, scheme, schemeNow),
    foldGutter({ markerDOM: foldMarker }), drawSelection(), EditorState.allowMultipleSelections.of(true), bracketMatching(),
    highlightActiveLine(), highlightSelectionMatches(), search({ top: true }), history(), dropCursor(), indentOnInput(),
    closeBrackets(), autocompletion({ icons: false }), rectangularSelection(), crosshairCursor(),
    lock.of(locking(file.readOnly)),
    keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...completionKeymap, indentWithTab]),
    report,
  ];
}

function diffExtensions(file: EditorFile, scheme: Compartment, schemeNow: Scheme): Extension[] {
  return [
    ...base(file.path, scheme, schemeNow),
    foldGutter({ markerDOM: foldMarker }), search({ top: true }),
    EditorState.readOnly.of(true), EditorView.editable.of(false),
    unifiedMergeView({ original: file.original ?? '', mergeControls: false, gutter: true, highlightChanges: true, syntaxHighlightDeletions: true, collapseUnchanged: { margin: 3, minSize: 8 } }),
    keymap.of([...defaultKeymap, ...searchKeymap, ...foldKeymap]),
  ];
}

/** The smallest replacement turning one text into another: between the common prefix and suffix. */
function replacement(from: string, to: string) {
  let start = 0;
  while (start < from.length && start < to.length && from[start] === to[start]) start++;
  let end = 0;
  while (end < from.length - start && end < to.length - start && from[from.length - 1 - end] === to[to.length - 1 - end]) end++;
  return { from: start, to: from.length - end, insert: to.slice(start, to.length - end) };
}

function currentScheme(given?: Scheme): Scheme {
  if (given) return given;
  const attr = document.documentElement.getAttribute('data-theme');
  if (attr === 'light' || attr === 'dark') return attr;
  return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

function useScheme(given?: Scheme): Scheme {
  const [scheme, setScheme] = useState(() => currentScheme(given));
  useEffect(() => {
    const update = () => setScheme(currentScheme(given));
    update();
    const media = window.matchMedia('(prefers-color-scheme: dark)');
    media.addEventListener('change', update);
    const watch = new MutationObserver(update);
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => {
      media.removeEventListener('change', update);
      watch.disconnect();
    };
  }, [given]);
  return scheme;
}

type Kept = { state: EditorState; scroll: number };

export default function CodeEditor({ files, active, mode, scheme: given, onChange }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const kept = useRef(new Map<string, Kept>());
  const shown = useRef<{ path: string; mode: 'edit' | 'diff' } | null>(null);
  const schemeSlot = useRef(new Compartment());
  const lockSlot = useRef(new Compartment());
  const scheme = useScheme(given);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const file = files.find((f) => f.path === active);

  const report = (path: string) =>
    EditorView.updateListener.of((u) => {
      if (u.docChanged && !u.transactions.some((tr) => tr.annotation(fromOutside))) onChangeRef.current(path, u.state.doc.toString());
    });

  const themed = (s: Scheme) => schemeSlot.current.reconfigure([syntaxHighlighting(highlight(s)), EditorView.darkTheme.of(s === 'dark')]);

  const withText = (state: EditorState, text: string) => {
    const now = state.doc.toString();
    return now === text ? state : state.update({ changes: replacement(now, text), annotations: fromOutside.of(true) }).state;
  };

  useEffect(() => {
    const v = new EditorView({ parent: host.current! });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, []);

  // Drop what is kept for tabs that closed.
  useEffect(() => {
    for (const path of kept.current.keys()) if (!files.some((f) => f.path === path)) kept.current.delete(path);
  }, [files]);

  useEffect(() => {
    const v = view.current;
    if (!v || !file) return;
    const before = shown.current;
    if (before?.path === file.path && before.mode === mode) {
      if (mode === 'edit' && v.state.readOnly !== file.readOnly) v.dispatch({ effects: lockSlot.current.reconfigure(locking(file.readOnly)) });
      if (mode === 'edit' && v.state.doc.toString() !== file.text) {
        v.dispatch({ changes: replacement(v.state.doc.toString(), file.text), annotations: fromOutside.of(true) });
      }
      return;
    }
    if (before?.mode === 'edit') kept.current.set(before.path, { state: v.state, scroll: v.scrollDOM.scrollTop });
    const s = currentScheme(given);
    const keptState = kept.current.get(file.path);
    if (mode === 'diff') {
      const text = keptState?.state.doc.toString() ?? file.text;
      v.setState(EditorState.create({ doc: text, extensions: diffExtensions(file, schemeSlot.current, s) }));
    } else {
      const state = keptState
        ? withText(keptState.state.update({ effects: [themed(s), lockSlot.current.reconfigure(locking(file.readOnly))] }).state, file.text)
        : EditorState.create({ doc: file.text, extensions: editExtensions(file, schemeSlot.current, s, lockSlot.current, report(file.path)) });
      v.setState(state);
      if (keptState) requestAnimationFrame(() => (v.scrollDOM.scrollTop = keptState.scroll));
    }
    shown.current = { path: file.path, mode };
  });

  useEffect(() => {
    view.current?.dispatch({ effects: themed(scheme) });
    for (const [path, k] of kept.current) kept.current.set(path, { ...k, state: k.state.update({ effects: themed(scheme) }).state });
  }, [scheme]);

  return <div className="code-editor" ref={host} />;
}
