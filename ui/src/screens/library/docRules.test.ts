import { describe, expect, it } from 'vitest';
import {
  authorWords, cardPills, commentThreads, docContent, exportFileName, importRefusal, IMPORT_KIND_REFUSAL, IMPORT_SIZE_REFUSAL, isDocId,
  itemAuthor, suggestionChange, uploadOutcome,
} from './docRules';

describe('document rules', () => {
  it.each([
    ['doc_1', true], ['doc_' + 'a'.repeat(40), true], ['doc_' + 'a'.repeat(41), false], ['doc_', false], ['doc_a-b', false], ['pg_1', false],
  ])('id %s is valid: %s', (id, valid) => expect(isDocId(id)).toBe(valid));

  it('reads anything but a document tree with blocks as one empty paragraph', () => {
    const empty = { type: 'doc', content: [{ type: 'paragraph' }] };
    for (const shape of [null, 'text', [], { type: 'paragraph' }, { type: 'doc' }, { type: 'doc', content: [] }]) expect(docContent(shape)).toEqual(empty);
    const tree = { type: 'doc', content: [{ type: 'heading', attrs: { level: 2 } }] };
    expect(docContent(tree)).toBe(tree);
  });

  it.each([
    ['principal', 'you'], ['Owner', 'you'], ['assistant', 'Juniper'], ['agent', 'Juniper'], ['guest: Ines Vale', 'Ines Vale'],
    ['Guest:   Ola', 'Ola'], ['', 'someone'], [null, 'someone'], ['Maren', 'Maren'],
  ])('author %s reads %s', (author, words) => expect(authorWords(author, 'Juniper')).toBe(words));

  it('names who wrote a suggestion or comment', () => {
    expect(itemAuthor({ author_kind: 'principal', author: 'Maren' }, 'Juniper')).toBe('You');
    expect(itemAuthor({ author_kind: 'assistant' }, 'Juniper')).toBe('Juniper');
    expect(itemAuthor({ author_kind: 'guest', author: ' Ines ' }, 'Juniper')).toBe('Ines');
    expect(itemAuthor({}, 'Juniper')).toBe('Someone');
  });

  it('shows card pills with their counts, plural above one', () => {
    expect(cardPills({ id: 'doc_1', open_suggestions: 1, open_comments: 3, links: 2, untrusted: true }).map((p) => [p.text, p.tone])).toEqual([
      ['1 suggestion', 'info'], ['3 comments', 'idle'], ['2 live links', 'accent'], ['Has a guest’s words', 'warn'],
    ]);
    expect(cardPills({ id: 'doc_1', open_suggestions: 0, links: [{}] }).map((p) => p.text)).toEqual(['1 live link']);
  });

  it.each([
    [{ name: 'notes.md', size: 10 }, null],
    [{ name: 'NOTES.Markdown', size: 10 }, null],
    [{ name: 'notes.txt', size: 2_097_152 }, null],
    [{ name: 'notes.md', size: 2_097_153 }, IMPORT_SIZE_REFUSAL],
    [{ name: 'brief.pdf', size: 10 }, IMPORT_KIND_REFUSAL],
    [{ name: 'md', size: 10 }, IMPORT_KIND_REFUSAL],
  ])('importing %o: %s', (file, refusal) => expect(importRefusal(file)).toBe(refusal));

  it.each([
    ['Launch Plan: Q3 (draft)', 'docx', 'launch-plan-q3-draft.docx'],
    ['!!! ???', 'pdf', 'doc.pdf'],
    ['', 'pdf', 'doc.pdf'],
    ['Ærlig talt', 'docx', 'rlig-talt.docx'],
    ['a'.repeat(70), 'pdf', `${'a'.repeat(60)}.pdf`],
  ] as const)('exports %s as %s', (title, format, name) => expect(exportFileName(title, format)).toBe(name));

  it('says what a suggestion changes', () => {
    expect(suggestionChange({ id: 's', find: 'forty', replace: 'fifty' }).kind).toBe('replace');
    expect(suggestionChange({ id: 's', replace: 'More.' }).kind).toBe('add');
    expect(suggestionChange({ id: 's', find: 'Old.' }).kind).toBe('remove');
  });

  it('groups comments into open and resolved threads with their replies', () => {
    const { open, resolved } = commentThreads([
      { id: 'a' }, { id: 'b', resolved_at: 5 }, { id: 'r1', parent_id: 'a' }, { id: 'r2', parent_id: 'b' }, { id: 'r3', parent_id: 'a' },
    ]);
    expect(open.map((t) => [t.comment.id, t.replies.map((r) => r.id)])).toEqual([['a', ['r1', 'r3']]]);
    expect(resolved.map((t) => [t.comment.id, t.replies.map((r) => r.id)])).toEqual([['b', ['r2']]]);
  });

  it('attaches uploaded files without duplicates and names the first failure', () => {
    expect(uploadOutcome([{ path: 'library/a.pdf', title: 'a.pdf' }], ['a.pdf'], ['library/a.pdf'])).toEqual({
      list: ['library/a.pdf'], added: ['a.pdf'], failed: false, message: 'a.pdf added',
    });
    expect(uploadOutcome([{ path: 'library/a.pdf' }, { path: 'library/b.pdf' }], ['a.pdf', 'b.pdf'], []).message).toBe('2 files added');
    const mixed = uploadOutcome(
      [{ path: 'library/a.pdf', title: 'a.pdf' }, { title: 'tool.exe', ok: false, error: 'That kind of file can’t be read.' }], ['a.pdf', 'tool.exe'], [],
    );
    expect(mixed).toEqual({ list: ['library/a.pdf'], added: ['a.pdf'], failed: true, message: 'tool.exe: That kind of file can’t be read.' });
  });
});
