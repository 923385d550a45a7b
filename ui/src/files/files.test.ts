import { describe, expect, it } from 'vitest';
import { addChosen, chosenBlock, driveFile, libraryFile, toggleChosen, toServiceFiles, workspaceFile, workspaceOrigin } from './chosen';
import { columnLetter, isNumericCell, opensInApp, pagesShown } from './viewerRules';

describe('spreadsheet columns and cells', () => {
  it.each([[0, 'A'], [25, 'Z'], [26, 'AA'], [27, 'AB'], [51, 'AZ'], [52, 'BA'], [701, 'ZZ'], [702, 'AAA']])('column %i is %s', (n, letters) =>
    expect(columnLetter(n)).toBe(letters));

  it.each([
    ['42', true], ['-3.5', true], ['+7', true], ['1,234,567.89', true], ['$1,200', true], ['€9.99', true], ['£0.5', true],
    ['12%', true], ['(1,200)', true], ['($40.00)', true], [' 8 ', true],
    ['', false], ['abc', false], ['12 000', false], ['1.2.3', false], ['$', false], ['-(5)', false], ['2026-03-05', false], ['1e5', false],
  ])('%j numeric: %s', (cell, numeric) => expect(isNumericCell(cell)).toBe(numeric));

  it('shows six pages first, then twelve more at a time', () => {
    expect([0, 1, 2].map((presses) => pagesShown(20, presses))).toEqual([6, 18, 20]);
    expect(pagesShown(3, 0)).toBe(3);
  });

  it('opens common documents in an app, by name', () => {
    expect(['a.PDF', 'b.xlsx', 'c.jpeg', 'd.numbers'].every(opensInApp)).toBe(true);
    expect(['e.zip', 'f.exe', 'pdf'].some(opensInApp)).toBe(false);
  });
});

describe('chosen files', () => {
  const many = Array.from({ length: 20 }, (_, i) => libraryFile(`lib_${i}`, `f${i}`, 'Uploaded'));

  it('toggles, and refuses a 21st', () => {
    const one = libraryFile('lib_x', 'x', 'Uploaded');
    expect(toggleChosen([], one).list).toEqual([one]);
    expect(toggleChosen([one], one).list).toEqual([]);
    expect(toggleChosen(many, one)).toEqual({ list: many, refused: true });
    expect(addChosen(many.slice(0, 19), [many[0], one, libraryFile('lib_y', 'y', 'Uploaded')])).toMatchObject({ refused: true });
    expect(addChosen(many.slice(0, 19), [many[0], one]).list).toHaveLength(20);
  });

  it('travels to the service as drive or library entries', () => {
    const drive = driveFile('acc_google', 'gf_1', 'Plan.pdf', 'Google Workspace');
    expect(drive.key).toBe('d:acc_google:gf_1');
    expect(toServiceFiles([drive, libraryFile('lib_1', 'Q', 'Uploaded')])).toEqual([
      { account: 'acc_google', file_id: 'gf_1', name: 'Plan.pdf' }, { doc_id: 'lib_1' },
    ]);
  });

  it('names the chosen files in a closing block, leaving out ids that are not safe', () => {
    expect(chosenBlock([driveFile('acc_google', 'gf_1', 'P', 'G'), libraryFile('lib_1', 'Q', 'U'), libraryFile('x]; rm', 'R', 'U')]))
      .toBe('\n\n[Files I chose: drive_fetch account=acc_google file_id=gf_1; document_read doc_id=lib_1]');
    expect(chosenBlock([libraryFile('a'.repeat(301), 'long', 'U')])).toBe('');
    expect(chosenBlock([workspaceFile('notes/a.md', 'Workspace')])).toBe('');
  });

  it.each([
    ['drive/acc_google/plan.pdf', 'From Google Workspace'], ['drive/acc_gone/x.pdf', 'From your connected accounts'],
    ['library/q.pdf', 'Uploaded'], ['inbox/photo.jpg', 'Sent in a chat'], ['notes/a.md', 'Prepared by Juniper'],
  ])('%s is listed under %s', (path, origin) =>
    expect(workspaceOrigin(path, (id) => (id === 'acc_google' ? 'Google Workspace' : null), 'Juniper')).toBe(origin));
});
