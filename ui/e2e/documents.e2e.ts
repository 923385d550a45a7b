import type { Page } from '@playwright/test';
import { enterDemo, expect, nativeCalls, test } from './fixtures';
import { fail, ok, signedInShell } from './mockBridge';

const SHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const text = (page: Page) => page.getByRole('textbox', { name: 'Doc text' });
const panel = (page: Page) => page.getByRole('complementary', { name: 'Suggestions, comments, history and sharing' });
const saveMark = (page: Page) => page.locator('.doc-save');

async function openLibrary(page: Page) {
  await page.getByRole('button', { name: /^Library/ }).click();
  await expect(page.getByRole('heading', { name: 'Documents', level: 1 })).toBeVisible();
}

async function openDocuments(page: Page) {
  await enterDemo(page);
  await openLibrary(page);
}

async function openDoc(page: Page, title: string) {
  await page.getByRole('button', { name: new RegExp(title) }).click();
  await expect(text(page)).toBeVisible();
  // Every save state the header shows is kept, however briefly it was there.
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __saveStates: string[] }).__saveStates = seen;
    const mark = document.querySelector('.doc-save')!;
    new MutationObserver(() => seen.push(mark.textContent ?? '')).observe(mark, { childList: true, subtree: true, characterData: true });
  });
}

const seenStates = (page: Page) => page.evaluate(() => (window as unknown as { __saveStates: string[] }).__saveStates);

test.describe('Library › Documents in the demo', () => {
  test.beforeEach(async ({ page }) => openDocuments(page));

  test('lists documents without loading the editor, and a new doc opens with its placeholder', async ({ page }) => {
    const editorChunks: string[] = [];
    page.on('request', (r) => /DocTiptap/.test(r.url()) && editorChunks.push(r.url()));
    await expect(page.getByText('Documents you and Juniper write together, and share when they’re ready.')).toBeVisible();
    const card = page.getByRole('button', { name: /Fjordlys lobby: concept notes/ });
    await expect(card).toContainText('2 suggestions');
    await expect(card).toContainText('Has a guest’s words');
    await expect(card).toContainText(/Updated \d+ h ago, by Juniper/);
    await expect(page.getByRole('button', { name: /Studio handbook/ })).toContainText('1 comment');
    await page.screenshot({ path: `${SHOTS}/docs-list.png` });
    expect(editorChunks).toEqual([]);

    await page.getByRole('button', { name: 'New doc' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New doc' });
    await expect(dialog.getByRole('button', { name: 'Create' })).toBeDisabled();
    await dialog.getByLabel('Title').fill('Opening night');
    await dialog.getByLabel('Business').selectOption({ label: 'Holt & Aske Studio' });
    await dialog.getByRole('button', { name: 'Create' }).click();
    await expect(page.getByRole('textbox', { name: 'Title' })).toHaveValue('Opening night');
    await expect(page.locator('.doc-prose p.is-editor-empty')).toHaveAttribute('data-placeholder', 'Start writing, or ask Juniper to draft it…');
    expect(editorChunks.length).toBeGreaterThan(0);
    await page.screenshot({ path: `${SHOTS}/docs-new.png` });
    // Return in the title goes on into the text.
    await page.getByRole('textbox', { name: 'Title' }).press('Enter');
    await page.keyboard.type('Doors open at six.');
    await expect(text(page).locator('p').first()).toHaveText('Doors open at six.');
    await expect(page.getByRole('textbox', { name: 'Title' })).toHaveValue('Opening night');
  });

  test('typing saves by itself, and the toolbar makes bold text and tables', async ({ page }) => {
    await openDoc(page, 'Studio handbook');
    await expect(saveMark(page)).toHaveText('Saved');
    await text(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Bold' }).click();
    await expect(page.getByRole('button', { name: 'Bold' })).toHaveAttribute('aria-pressed', 'true');
    await page.keyboard.type('Bring your own mug.');
    // The edit shows, however briefly it stays on a busy machine, and its save follows.
    await expect.poll(() => seenStates(page)).toContain('Edited');
    await expect(saveMark(page)).toHaveText('Saved');
    await expect(text(page).locator('strong')).toHaveText('Bring your own mug.');

    await page.getByRole('button', { name: 'Insert a table' }).click();
    await expect(text(page).locator('table tr')).toHaveCount(3);
    await expect(text(page).locator('table th')).toHaveCount(3);
    const table = page.getByRole('group', { name: 'Table' });
    await table.getByRole('button', { name: 'Add a row' }).click();
    await expect(text(page).locator('table tr')).toHaveCount(4);
    await page.keyboard.type('Kettle');
    await expect(saveMark(page)).toHaveText('Saved');
    await page.screenshot({ path: `${SHOTS}/docs-editor.png` });
    expect(await seenStates(page)).toEqual(expect.arrayContaining(['Edited', 'Saving…', 'Saved']));
  });

  test('importing refuses other kinds and oversized files, and a Markdown file becomes the doc', async ({ page }) => {
    await page.getByRole('button', { name: 'New doc' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New doc' });
    const field = dialog.getByLabel('File to import');
    await field.setInputFiles({ name: 'brief.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.7') });
    await expect(page.getByText('Import a Markdown or plain text file (.md or .txt).')).toBeVisible();
    await field.setInputFiles({ name: 'huge.md', mimeType: 'text/markdown', buffer: Buffer.alloc(2_097_153, 'a') });
    await expect(page.getByText('That file is too large to import. The limit is 2 MB.')).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Create' })).toBeDisabled();

    await field.setInputFiles({ name: 'Gallery walk.MD', mimeType: 'text/markdown', buffer: Buffer.from('# Gallery walk\n\nStart at the quay.\n\nEnd at the bakery.') });
    await expect(dialog.getByRole('button', { name: 'Gallery walk.MD' })).toBeVisible();
    await dialog.getByRole('button', { name: 'Import' }).click();
    await expect(page.getByRole('textbox', { name: 'Title' })).toHaveValue('Gallery walk');
    await expect(text(page).locator('p')).toHaveText(['Gallery walk', 'Start at the quay.', 'End at the bakery.']);
  });

  test('suggestions accepted and turned down, and a guest’s words marked as read', async ({ page }) => {
    await openDoc(page, 'Fjordlys lobby');
    await expect(page.getByText('This doc has words from someone you shared it with (or from emails)', { exact: false })).toBeVisible();
    const suggestions = panel(page);
    await expect(suggestions.getByRole('tab', { name: /Suggestions/ })).toContainText('2');
    const guest = suggestions.getByRole('listitem').filter({ hasText: 'Seating for forty-five' });
    await expect(guest).toContainText('Replace “Seating for forty” with “Seating for forty-five”');
    await expect(guest.getByText('from Ines Vale')).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/docs-suggestions.png` });
    // Text typed just before accepting is saved first, and stays.
    await text(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' Lamps low.');
    await guest.getByRole('button', { name: 'Accept' }).click();
    await expect(page.getByText('Change made')).toBeVisible();
    await expect(text(page)).toContainText('Seating for forty-five, in three islands. Lamps low.');

    const wool = suggestions.getByRole('listitem').filter({ hasText: 'wool' });
    await expect(wool).toContainText('Juniper');
    await wool.getByRole('button', { name: 'Turn down' }).click();
    await expect(page.getByText('Suggestion turned down')).toBeVisible();
    await expect(text(page)).not.toContainText('wool');
    await expect(suggestions.getByText(/No suggestions waiting\./)).toBeVisible();
    await suggestions.getByText('Decided (2)').click();
    await expect(suggestions.getByText('Accepted by you', { exact: false })).toBeVisible();
    await expect(suggestions.getByText('Turned down by you', { exact: false })).toBeVisible();

    await page.getByRole('button', { name: 'I’ve read it' }).click();
    const ask = page.getByRole('dialog', { name: 'Mark this doc as read?' });
    await expect(ask).toContainText('You’ve read it. Juniper stops treating its words as someone else’s.');
    await ask.getByRole('button', { name: 'Yes, I’ve read it' }).click();
    await expect(page.getByText('Doc marked as read')).toBeVisible();
    await expect(page.getByRole('button', { name: 'I’ve read it' })).toHaveCount(0);
  });

  test('comments on selected text, replies, resolves and reopens', async ({ page }) => {
    await openDoc(page, 'Studio handbook');
    await page.getByRole('tab', { name: /Comments/ }).click();
    const comments = panel(page);
    await expect(comments.getByText('Select some text in the doc to comment on it.')).toBeVisible();
    // The line is selected by dragging across it: the editor counts a triple click by its own 500 ms
    // clock, which three presses sent to a busy browser can miss.
    const line = await text(page).getByText('We answer clients within one working day.').boundingBox();
    if (!line) throw new Error('the line is not on screen');
    await page.mouse.move(line.x + 1, line.y + line.height / 2);
    await page.mouse.down();
    await page.mouse.move(line.x + line.width - 1, line.y + line.height / 2, { steps: 5 });
    await page.mouse.up();
    await expect(comments.getByText('On the text')).toBeVisible();
    await expect(comments.locator('.doc-quote-pick blockquote')).toHaveText('We answer clients within one working day.');
    await expect(comments.getByRole('button', { name: 'Comment' })).toBeDisabled();
    await comments.getByLabel('Add a comment').fill('  Even on Fridays?  ');
    await comments.getByLabel('Add a comment').press('Control+Enter');
    await expect(page.getByText('Comment added')).toBeVisible();
    const thread = comments.getByRole('listitem').filter({ hasText: 'Even on Fridays?' });
    await expect(thread.locator('blockquote')).toHaveText('We answer clients within one working day.');
    await expect(thread).toContainText('You');
    await expect(comments.getByRole('tab', { name: '2 open' })).toBeVisible();

    await thread.getByRole('button', { name: 'Reply' }).click();
    await expect(thread.getByLabel('Reply')).toBeFocused();
    await thread.getByLabel('Reply').fill('Yes, even then.');
    await thread.getByRole('button', { name: 'Send' }).click();
    await expect(thread.locator('.doc-reply')).toContainText('Yes, even then.');
    await page.screenshot({ path: `${SHOTS}/docs-comments.png` });

    await thread.getByRole('button', { name: 'Resolve' }).click();
    await expect(comments.getByText('Resolved (1)')).toBeVisible();
    await comments.getByText('Resolved (1)').click();
    const resolved = comments.getByRole('listitem').filter({ hasText: 'Even on Fridays?' });
    // A resolved thread takes no replies until it is reopened.
    await expect(resolved.getByRole('button', { name: 'Reply' })).toHaveCount(0);
    await resolved.getByRole('button', { name: 'Reopen' }).click();
    await expect(comments.getByText(/Resolved \(/)).toHaveCount(0);
    await expect(comments.getByRole('listitem').filter({ hasText: 'Even on Fridays?' }).getByRole('button', { name: 'Reply' })).toBeVisible();
  });

  test('an earlier version is looked at read-only and restored', async ({ page }) => {
    await openDoc(page, 'Studio handbook');
    await page.getByRole('tab', { name: 'History' }).click();
    const version = panel(page).getByRole('listitem').filter({ hasText: 'Version 11' });
    await expect(version).toContainText('Tidied the opening');
    await version.getByRole('button', { name: 'Look' }).click();
    const dialog = page.getByRole('dialog', { name: 'Version 11' });
    const old = dialog.getByRole('textbox', { name: 'Version 11, read only' });
    await expect(old).toContainText('within two working days');
    await expect(old).toHaveAttribute('contenteditable', 'false');
    await expect(dialog).toContainText('. Read only.');
    await page.screenshot({ path: `${SHOTS}/docs-version.png` });
    await dialog.getByRole('button', { name: 'Restore this version' }).click();
    await expect(dialog).toContainText('The doc goes back to how it was then. The text it has now stays in the history.');
    await dialog.getByRole('button', { name: 'Restore', exact: true }).click();
    await expect(page.getByText('Version 11 restored')).toBeVisible();
    await expect(dialog).toHaveCount(0);
    await expect(text(page)).toContainText('We answer clients within two working days.');
    await expect(page.getByText(/^Version 13, saved/)).toBeVisible();
    await expect(panel(page).getByRole('listitem').filter({ hasText: 'Version 12' })).toBeVisible();
  });

  test('a share link is made, the Share tab counts it, and exports say the demo keeps nothing', async ({ page, context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await openDoc(page, 'Studio handbook');
    await page.getByRole('tab', { name: 'Share' }).click();
    await expect(panel(page)).toContainText('Not shared. Share to let someone view, comment on or edit it, with or without their own assistant.');
    await panel(page).getByRole('button', { name: 'Share…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Share “Studio handbook”' });
    await expect(dialog).toContainText('A link opens this doc and nothing else of yours.');
    await expect(dialog.getByText('Not shared yet')).toBeVisible();
    // With no link yet, the form is open at once.
    await dialog.getByRole('textbox', { name: /^Name/ }).fill('For Ines');
    await dialog.getByRole('radio', { name: /Only people I name/ }).check();
    await dialog.getByRole('button', { name: 'Create link' }).click();
    await expect(dialog.getByText('Add the email address of each person who may open it.')).toBeVisible();
    await dialog.getByLabel('Their email addresses').fill('ines@fjordlys.example');
    await dialog.getByRole('button', { name: 'Create link' }).click();
    await expect(page.getByText('Link created and copied')).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(/^https:\/\/vorn\.molvari\.tech\/s\/[0-9a-f]{24}$/);
    const card = dialog.getByRole('listitem').filter({ hasText: 'For Ines' });
    await expect(card).toContainText('Can comment');
    await expect(card).toContainText('Only ines@fjordlys.example · works until');
    await expect(card).toContainText('not opened yet');
    await page.screenshot({ path: `${SHOTS}/docs-share.png` });
    await dialog.getByRole('button', { name: 'Done' }).click();
    await expect(panel(page)).toContainText('1 link working now.');
    await expect(page.locator('.doc-meta')).toContainText('1 live link');

    await panel(page).getByRole('button', { name: 'Share…' }).click();
    await card.getByRole('button', { name: 'Edit' }).click();
    await dialog.getByRole('radio', { name: /Edit Change it directly/ }).check();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByText('Saved: the link works this way now')).toBeVisible();
    await expect(card).toContainText('Can edit');
    await card.getByRole('button', { name: 'Stop sharing' }).click();
    await expect(page.getByText('That link no longer works')).toBeVisible();
    await expect(dialog.getByText('Not shared yet')).toBeVisible();
    await dialog.getByRole('button', { name: 'Done' }).click();
    await expect(panel(page)).toContainText('Not shared.');

    await panel(page).getByRole('button', { name: 'Word' }).click();
    await expect(page.getByText('Exports aren’t saved in the demo')).toBeVisible();
  });

  test('unsaved changes survive a reload of the window and can be brought back', async ({ page }) => {
    await openDoc(page, 'Studio handbook');
    await text(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' Bring cake.');
    await page.reload();
    await openLibrary(page);
    await openDoc(page, 'Studio handbook');
    await expect(page.getByText(/You have changes from earlier that weren’t saved\. From just now\./)).toBeVisible();
    await expect(text(page)).not.toContainText('Bring cake.');
    await page.getByRole('button', { name: 'Bring them back' }).click();
    await expect(text(page)).toContainText('Fridays are for drawing. Bring cake.');
    await expect(saveMark(page)).toHaveText('Saved');
    await expect(page.getByRole('button', { name: 'Bring them back' })).toHaveCount(0);
  });
  test('files for a guest’s assistant are chosen, uploaded and removed, and a doc is deleted', async ({ page }) => {
    await openDoc(page, 'Studio handbook');
    await page.getByRole('tab', { name: 'Share' }).click();
    await panel(page).getByRole('button', { name: 'Choose files' }).click();
    const picker = page.getByRole('dialog', { name: 'Files for their assistant' });
    await expect(picker).toContainText('A guest’s assistant can read these files beside the doc, and nothing else of yours.');
    await picker.getByRole('checkbox', { name: /lighting-suppliers\.md/ }).check();
    await picker.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByText('Files saved')).toBeVisible();
    await expect(picker).toHaveCount(0);
    const attached = panel(page).locator('.doc-files');
    await expect(attached.getByText('lighting-suppliers.md')).toBeVisible();

    await panel(page).getByLabel('Files to upload').setInputFiles([
      { name: 'floor-plan.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.7') },
      { name: 'setup.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') },
    ]);
    await expect(page.getByText('setup.exe: That kind of file can’t be read.')).toBeVisible();
    await expect(attached.getByText('floor-plan.pdf')).toBeVisible();
    await panel(page).getByRole('button', { name: 'Save floor-plan.pdf' }).click();
    await expect(page.getByText('Files aren’t saved in the demo')).toBeVisible();
    await panel(page).getByRole('button', { name: 'Remove lighting-suppliers.md' }).click();
    await expect(page.getByText('lighting-suppliers.md removed')).toBeVisible();
    await expect(attached.getByText('lighting-suppliers.md')).toHaveCount(0);

    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    const ask = page.getByRole('dialog', { name: 'Delete “Studio handbook”?' });
    await expect(ask).toContainText('It and its history are removed for good, and every link to it stops working.');
    await ask.getByRole('button', { name: 'Delete' }).click();
    await expect(page.getByText('Doc deleted')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Documents', level: 1 })).toBeVisible();
    await expect(page.getByRole('button', { name: /Studio handbook/ })).toHaveCount(0);
  });
});

test('the documents screens look finished at both window sizes, light and dark', async ({ page }) => {
  await enterDemo(page);
  for (const [width, height] of [[1280, 820], [960, 620]]) {
    for (const scheme of ['light', 'dark'] as const) {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      const tag = `${width}-${scheme}`;
      await openLibrary(page);
      await expect(page.getByRole('button', { name: /Studio handbook/ })).toBeVisible();
      await page.screenshot({ path: `${SHOTS}/docs-list-${tag}.png` });
      await openDoc(page, 'Fjordlys lobby');
      await page.screenshot({ path: `${SHOTS}/docs-editor-${tag}.png` });
      await page.getByRole('button', { name: 'Share', exact: true }).click();
      await expect(page.getByRole('button', { name: 'Create link' })).toBeVisible();
      await page.screenshot({ path: `${SHOTS}/docs-share-${tag}.png` });
      await page.getByRole('button', { name: 'Done' }).click();
      await page.getByRole('button', { name: 'All docs' }).click();
    }
  }
});

const PX = '/agents/ag_1/proxy';
const stored = (version: number, extra: Record<string, unknown> = {}) => ({
  id: 'doc_plan', title: 'Launch plan', version, updated_at: 1_765_000_000, updated_by: 'principal', context_id: null, untrusted: false,
  content: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Opening at noon.' }] }] },
  suggestions: [], comments: [], files: [], live_links: 0, ...extra,
});

test.describe('the document editor against the desktop shell', () => {
  test.use({
    native: {
      ...signedInShell(),
      [`portal_api GET ${PX}/docs`]: ok([
        { id: 'doc_plan', title: 'Launch plan', updated_at: 1_765_000_000 }, { id: 'doc_gone', title: 'Old minutes' }, { id: 'bad id', title: 'Hidden' },
      ]),
      [`portal_api GET ${PX}/docs/doc_plan`]: ok(stored(3)),
      [`portal_api PUT ${PX}/docs/doc_plan`]: [
        fail({ status: 409, detail: 'the doc changed since you opened it', data: { current: stored(4, { updated_by: 'guest: Ines Vale' }) } }),
        ok({ version: 5, updated_at: 1_765_000_100 }),
      ],
      [`portal_api GET ${PX}/docs/doc_gone`]: fail({ status: 404, detail: 'no such doc' }),
      [`portal_api GET ${PX}/docs/doc_plan/versions`]: ok([{ id: 'v2', version: 2, title: 'Plan', by: 'assistant', created_at: 1_764_900_000, note: null }]),
      [`portal_api GET ${PX}/docs/doc_plan/versions/v2`]: ok({ id: 'v2', version: 2, title: 'Plan', by: 'assistant', created_at: 1_764_900_000, content: 'not a tree' }),
      [`portal_api POST ${PX}/docs/doc_plan/versions/v2/restore`]: fail({ status: 409, detail: 'the doc changed since you opened it' }),
      [`portal_api GET ${PX}/docs/doc_plan/shares`]: ok([
        { id: 'a'.repeat(24), label: '', copyable: false, url: null, access: 'link', people: [], expires_at: null, created_at: 1_764_900_000, views: 2,
          last_viewed: null, role: 'view', ai: true, cap_usd: 2, spent_usd: 0.5, visitors: [{ who: 'Ines Vale', at: 1_764_950_000 }] },
      ]),
      [`portal_api POST ${PX}/docs/doc_plan/shares/${'a'.repeat(24)}/replace`]: ok({ id: 'b'.repeat(24), url: 'https://vorn.molvari.tech/s/new', replaced: 'a'.repeat(24) }),
      portal_save: ok(true),
    },
  });

  test('a save refused because someone else saved opens the conflict banner, and “Keep mine” saves over theirs', async ({ page }) => {
    await page.goto('/');
    await openLibrary(page);
    await expect(page.getByRole('button', { name: /Hidden/ })).toHaveCount(0);
    await openDoc(page, 'Launch plan');
    await text(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' Doors at eleven.');
    const banner = page.getByRole('alert').filter({ hasText: 'Someone else changed this doc while you were editing.' });
    await expect(banner).toContainText('Ines Vale saved it');
    await expect(banner).toContainText('Your changes are still here, not saved yet.');
    await expect(saveMark(page)).toHaveText('Not saved');
    await expect(text(page)).toContainText('Doors at eleven.');
    await page.screenshot({ path: `${SHOTS}/docs-conflict.png` });

    // Side-panel actions wait until a version is chosen.
    await page.getByRole('tab', { name: 'Share' }).click();
    await panel(page).getByRole('button', { name: 'PDF' }).click();
    await expect(page.getByText('Choose which version to keep first.')).toBeVisible();

    await banner.getByRole('button', { name: 'Keep mine' }).click();
    await expect(saveMark(page)).toHaveText('Saved');
    await expect(banner).toHaveCount(0);
    const puts = (await nativeCalls(page, 'portal_api')).map((c) => c.req as { method: string; body: { base_version?: number } }).filter((r) => r.method === 'PUT');
    expect(puts.map((r) => r.body.base_version)).toEqual([3, 4]);
  });

  test('“Use their version” copies the text on screen first; marking as read after someone changed it says so', async ({ page, context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.goto('/');
    await page.evaluate((answers) => {
      const mock = (window as unknown as { __mock: { answer: (k: string, r: unknown) => void } }).__mock;
      for (const [key, result] of answers) mock.answer(key, result);
    }, [
      [`portal_api GET ${PX}/docs/doc_plan`, { ok: true, value: stored(3, { untrusted: true }) }],
      [`portal_api PATCH ${PX}/docs/doc_plan`, { ok: false, error: { status: 409, detail: 'the doc changed since you checked it' } }],
    ] as Array<[string, unknown]>);
    await openLibrary(page);
    await openDoc(page, 'Launch plan');
    await page.getByRole('button', { name: 'I’ve read it' }).click();
    await page.getByRole('dialog', { name: 'Mark this doc as read?' }).getByRole('button', { name: 'Yes, I’ve read it' }).click();
    await expect(page.getByText('The doc changed while you were reading. Read the new version, then try again.')).toBeVisible();

    await text(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' Doors at eleven.');
    await page.getByRole('button', { name: 'Use their version' }).click();
    await expect(page.getByText('Your version is copied: paste it anywhere to keep it')).toBeVisible();
    await expect(text(page)).toHaveText('Opening at noon.');
    await expect(saveMark(page)).toHaveText('Saved');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Opening at noon. Doors at eleven.');
  });

  test('a failing save keeps trying, and leaving with it unsaved says how to get the text back', async ({ page }) => {
    await page.goto('/');
    await openLibrary(page);
    await openDoc(page, 'Launch plan');
    await page.evaluate((key) => (window as unknown as { __mock: { answer: (k: string, r: unknown) => void } }).__mock.answer(
      key, { ok: false, error: { status: 503, detail: 'no answer' } },
    ), `portal_api PUT ${PX}/docs/doc_plan`);
    await text(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' Doors at eleven.');
    await expect(saveMark(page)).toHaveText('Not saved yet: trying again');
    await page.getByRole('button', { name: 'All docs' }).click();
    await expect(page.getByText('Your last changes to “Launch plan” weren’t saved. Open the doc again to get them back.')).toBeVisible();
    await openDoc(page, 'Launch plan');
    await page.getByRole('button', { name: 'Bring them back' }).click();
    await expect(text(page)).toContainText('Opening at noon. Doors at eleven.');
  });

  test('restoring after someone else saved says so, and an old link without an address is replaced', async ({ page, context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.goto('/');
    await openLibrary(page);
    await openDoc(page, 'Launch plan');
    await page.getByRole('tab', { name: 'History' }).click();
    await panel(page).getByRole('button', { name: 'Look' }).click();
    const dialog = page.getByRole('dialog', { name: 'Version 2' });
    await expect(dialog).toContainText('Pilot, ');
    // A version whose content isn't a document tree shows as an empty one.
    await expect(dialog.getByRole('textbox', { name: 'Version 2, read only' })).toHaveText('');
    await dialog.getByRole('button', { name: 'Restore this version' }).click();
    await dialog.getByRole('button', { name: 'Restore', exact: true }).click();
    await expect(page.getByText('Someone changed the doc just now. Look at it again, then restore.')).toBeVisible();
    await expect(dialog).toHaveCount(0);

    await page.getByRole('button', { name: 'Share', exact: true }).click();
    const share = page.getByRole('dialog', { name: 'Share “Launch plan”' });
    const card = share.getByRole('listitem').filter({ hasText: 'Link made' });
    await expect(card).toContainText('Can view');
    await expect(card).toContainText('Assistant · $0.50 of $2');
    await expect(card).toContainText('Anyone with the link · no end date · opened 2 times');
    await expect(card).toContainText('Made before links could be copied again. Replace it to get one you can copy');
    await card.getByText('Who opened it').click();
    await expect(card).toContainText('Ines Vale');
    await card.getByRole('button', { name: 'Replace link' }).click();
    await expect(card).toContainText('Anyone using the old address loses access. The new one keeps these settings.');
    await card.getByRole('button', { name: 'Replace it' }).click();
    await expect(page.getByText('New link made and copied: the old one no longer works')).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('https://vorn.molvari.tech/s/new');
  });

  test('export saves under a name made from the title, and a missing doc says so', async ({ page }) => {
    await page.goto('/');
    await openLibrary(page);
    await openDoc(page, 'Launch plan');
    await page.getByRole('textbox', { name: 'Title' }).fill('!!! ???');
    await expect(saveMark(page)).toHaveText('Not saved');
    await page.getByRole('button', { name: 'Keep mine' }).click();
    await expect(saveMark(page)).toHaveText('Saved');
    await page.getByRole('tab', { name: 'Share' }).click();
    await panel(page).getByRole('button', { name: 'PDF' }).click();
    await expect(page.locator('.toast').filter({ hasText: /^Saved$/ })).toBeVisible();
    const saves = await nativeCalls(page, 'portal_save');
    expect(saves).toEqual([{ path: `${PX}/docs/doc_plan/export?format=pdf`, name: 'doc.pdf' }]);

    await page.getByRole('button', { name: 'All docs' }).click();
    await page.getByRole('button', { name: /Old minutes/ }).click();
    await expect(page.getByRole('heading', { name: 'That doc is gone' })).toBeVisible();
    await expect(page.getByText('It may have been deleted.')).toBeVisible();
  });
});
