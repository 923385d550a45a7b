import type { Page } from '@playwright/test';
import { emitNative, enterDemo, expect, nativeCalls, test } from './fixtures';
import { appState, fileRead, ok } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';

async function openWorkspace(page: Page) {
  await page.keyboard.press('Control+4');
  await page.getByRole('tab', { name: 'Code' }).click();
  await expect(page.getByRole('heading', { name: 'Coding engines' })).toBeVisible();
  await page.getByRole('button', { name: /studio-site/ }).click();
  await expect(page.getByRole('heading', { name: 'What should it build or change?' })).toBeVisible();
  await expect(page.getByText('Working in the demo’s made-up folder studio-site: nothing here is on this computer.')).toBeVisible();
  await expect(page.getByText('Ctrl+Enter to send · demo session')).toBeVisible();
}

test.describe('local coding in the demo', () => {
  test.beforeEach(async ({ page }) => enterDemo(page));

  test('the folder list shows folders and the engines', async ({ page }) => {
    await page.keyboard.press('Control+4');
    await page.getByRole('tab', { name: 'Code' }).click();
    // Outside the desktop window the folder is the demo's, and says so.
    await expect(page.getByRole('button', { name: /studio-site/ })).toContainText('made up for the demo');
    const engines = page.locator('.code-engines li');
    await expect(engines).toHaveCount(4);
    await expect(engines.nth(1)).toContainText('Ready');
    // A hint's commands show as code, not between backticks.
    await expect(engines.nth(2)).toContainText('Install Codex (npm i -g @openai/codex), run codex once and sign in.');
    await expect(engines.nth(2).locator('code')).toHaveText(['npm i -g @openai/codex', 'codex']);
    await expect(engines.nth(3)).toContainText('Add key');
    await page.screenshot({ path: `${SCREENSHOTS}/code-folders.png` });
  });

  test('a plan turn is approved and the build turn shows its steps, plan and changed files', async ({ page }) => {
    await openWorkspace(page);
    await page.getByLabel('Prompt').fill('Move the footer into its own file');
    await page.getByRole('button', { name: 'Send' }).click();
    await expect(page.getByText('Proposed plan')).toBeVisible();
    await expect(page.getByText('Read src/main.js')).toBeVisible();
    await page.getByRole('button', { name: 'Approve and start' }).click();
    await expect(page.getByText('The footer now comes from')).toBeVisible();
    await expect(page.getByText('Approved', { exact: true })).toBeVisible();
    const build = page.locator('.code-step', { hasText: 'Run npm run build' });
    await expect(build.getByText('exit 0')).toBeVisible();
    await expect(page.locator('.code-step', { hasText: 'Create src/footer.js' }).getByText('Done')).toBeVisible();
    await expect(page.getByRole('tab', { name: 'Plan 2/3' })).toBeVisible();
    await expect(page.locator('.tree-row', { hasText: 'src' })).toBeVisible();
    await page.screenshot({ path: `${SCREENSHOTS}/code-turn.png` });

    // The changed file opens with its changes against the text from before.
    await page.locator('.code-step', { hasText: 'Edit src/main.js' }).getByRole('button', { name: 'Open in editor' }).click();
    await expect(page.getByRole('tab', { name: 'Changes' })).toHaveAttribute('aria-selected', 'true');
    await expect(page.locator('.cm-deletedChunk')).toContainText('new Date().getFullYear()');
    await page.screenshot({ path: `${SCREENSHOTS}/code-changes.png` });
  });

  test('a turn keeps being recorded while the person is elsewhere', async ({ page }) => {
    await openWorkspace(page);
    await page.getByRole('tab', { name: 'Just do it' }).click();
    await page.getByLabel('Prompt').fill('Move the footer');
    await page.getByRole('button', { name: 'Send' }).click();
    await expect(page.getByText('Vorn is working…')).toBeVisible();
    await page.getByRole('button', { name: 'Code', exact: true }).click();
    await expect(page.getByRole('heading', { name: 'Coding engines' })).toBeVisible();
    await page.getByRole('button', { name: /studio-site/ }).click();
    await expect(page.getByText('The footer now comes from')).toBeVisible();
    await expect(page.getByText('Vorn is working…')).toHaveCount(0);
    await page.locator('.tree-row', { hasText: 'src' }).click();
    await expect(page.locator('.tree-row', { hasText: 'footer.js' }).locator('.mark-add')).toHaveText('A');
    await expect(page.locator('.tree-row', { hasText: 'main.js' }).locator('.mark-update')).toHaveText('M');
  });

  test('a file opens, is edited and saved, and a change on disk shows the banner', async ({ page }) => {
    await openWorkspace(page);
    await page.locator('.tree-row', { hasText: 'README.md' }).click();
    const editor = page.locator('.cm-content');
    await expect(editor).toContainText('The public site of Holt & Aske Studio.');
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Made in Oslo.');
    await expect(page.getByRole('button', { name: 'Close README.md (unsaved changes)' })).toBeVisible();
    await page.keyboard.press('Control+s');
    await expect(page.getByText('Saved README.md')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Close README.md', exact: true })).toBeVisible();

    await page.keyboard.type(' Again.');
    await page.evaluate(() =>
      (window as unknown as { __vornDemo: { forceFailure: (n: string, f: unknown) => void } }).__vornDemo.forceFailure(
        'fs_write', 'the file changed on disk since you opened it',
      ),
    );
    await page.keyboard.press('Control+s');
    await expect(page.getByText('README.md changed on disk while you were editing it.')).toBeVisible();
    await page.screenshot({ path: `${SCREENSHOTS}/code-editor.png` });
    await page.getByRole('button', { name: 'Keep mine' }).click();
    await expect(page.getByRole('alert')).toHaveCount(0);
    await expect(editor).toContainText('Again.');
  });

  test('a terminal command shows its output and exit line', async ({ page }) => {
    await openWorkspace(page);
    await page.getByRole('tab', { name: 'Terminal' }).click();
    await expect(page.getByText('Run a command in studio-site')).toBeVisible();
    const input = page.getByLabel('Run a command');
    await expect(page.getByRole('button', { name: 'Run', exact: true })).toBeDisabled();
    await input.fill('ls -la');
    await input.press('Enter');
    const out = page.locator('.code-terminal-out');
    await expect(out).toContainText('$ ls -la');
    await expect(out).toContainText('(preview) ls -la');
    await expect(out).toContainText('[exit 0]');
    await page.screenshot({ path: `${SCREENSHOTS}/code-terminal.png` });
  });

  test('a running command stays with its folder while the person is elsewhere, and Ctrl+C stops it', async ({ page }) => {
    await openWorkspace(page);
    await page.getByRole('tab', { name: 'Terminal' }).click();
    const input = page.getByLabel('Run a command');
    await input.fill('npm run dev');
    await input.press('Enter');
    const out = page.locator('.code-terminal-out');
    await expect(out).toContainText('Local: http://localhost:5173/');

    await page.keyboard.press('Control+1');
    await expect(page.getByRole('button', { name: 'Fix in Connections' })).toBeVisible();
    await openWorkspace(page);
    await page.getByRole('tab', { name: 'Terminal •' }).click();
    await expect(out).toContainText('$ npm run dev');
    await expect(out).toContainText('Local: http://localhost:5173/');
    await expect(page.getByRole('button', { name: 'Stop' })).toBeVisible();

    await input.press('Control+c');
    await expect(out).toContainText('[stopped]');
    await expect(page.getByRole('button', { name: 'Run', exact: true })).toBeVisible();
  });
});


/** Code in the desktop window, its engines detected: the demo entered from the sign-in screen. */
async function openCodeInWindow(page: Page) {
  await page.goto('/');
  await page.getByRole('button', { name: 'Try the demo' }).click();
  await page.getByRole('button', { name: /^Library/ }).click();
  await page.getByRole('tab', { name: 'Code' }).click();
  await expect(page.locator('.code-engines li').nth(2)).toContainText('Ready');
}

// A signed-in desktop window (and its demo) with one folder and Codex the one engine found.
const oneFolderWithCodex = {
  app_state: [appState(), appState({ demo: true })],
  folders_list: ok([{ id: 'fld_1', name: 'site', path: '/home/ada/site' }]),
  agents_detect: ok([
    { agent: 'claude', found: false, path: null, version: null, install_hint: 'Install Claude Code.', missing_sign_in: null },
    { agent: 'codex', found: true, path: '/usr/bin/codex', version: '0.1', install_hint: 'Install Codex.', missing_sign_in: null },
    { agent: 'opencode', found: false, path: null, version: null, install_hint: 'Install OpenCode.', own_provider: false },
  ]),
};

test.describe('saves in the desktop window', () => {
  test.use({
    native: {
      ...oneFolderWithCodex,
      fs_tree: ok([
        { name: 'README.md', path: 'README.md', dir: false, size: 210_000 },
        { name: 'notes.txt', path: 'notes.txt', dir: false, size: 5 },
      ]),
      // Opened whole; after the turn, README.md's disk stops part-way and notes.txt holds a byte that isn't UTF-8.
      fs_read: [
        fileRead('README.md', '# Site\n'),
        fileRead('notes.txt', 'café\n'),
        fileRead('README.md', '# Site\nthe first part', { size: 210_000, truncated: true, hash: null }),
        fileRead('notes.txt', 'caf\ufffd\n', { hash: null }),
      ],
      session_start: ok('s1'),
    },
  });

  test('a re-read that is cut short or not UTF-8 makes the tab read-only and nothing is saved over the file', async ({ page }) => {
    await openCodeInWindow(page);
    await page.getByRole('button', { name: /site/ }).first().click();
    const editor = page.locator('.cm-content');
    await page.locator('.tree-row', { hasText: 'README.md' }).click();
    await expect(editor).toContainText('# Site');
    await page.locator('.tree-row', { hasText: 'notes.txt' }).click();
    await expect(editor).toContainText('café');
    // Edits that aren't saved yet when the turn ends.
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('mine');
    await expect(page.getByRole('button', { name: 'Close notes.txt (unsaved changes)' })).toBeVisible();

    await page.getByLabel('Prompt').fill('Tidy the notes');
    await page.getByRole('button', { name: 'Send' }).click();
    await expect.poll(() => nativeCalls(page, 'session_start')).toHaveLength(1);
    await emitNative(page, 'session-event', { v: 1, session_id: 's1', seq: 1, event: { type: 'session.ended' } });

    const cases = [
      { tab: 'notes.txt', shown: 'cafémine', note: 'This file isn’t UTF-8 text: it’s shown with stand-ins for some characters, so it can’t be saved from here.' },
      { tab: 'README.md', shown: 'the first part', note: 'Only part of this file could be read (its disk stopped answering), so it can’t be saved from here. Close it and open it again to edit it.' },
    ];
    for (const c of cases) {
      await page.getByRole('tab', { name: c.tab }).click();
      await expect(page.getByRole('status').filter({ hasText: c.note })).toBeVisible();
      await expect(page.locator('.editor-bar').getByText('Read only')).toBeVisible();
      await expect(editor).toHaveAttribute('contenteditable', 'false');
      await expect(editor).toContainText(c.shown);
      await page.keyboard.press('Control+s');
    }
    await expect(page.getByText(/^Saved /)).toHaveCount(0);
    expect(await nativeCalls(page, 'fs_write')).toEqual([]);

    // Read whole again after the next turn: both tabs can be edited, and the edits kept are saved over what they started from.
    await page.evaluate((answers) => {
      const mock = (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock;
      mock.answer('fs_read', answers.reads);
      mock.answer('fs_write', answers.written);
    }, { reads: [fileRead('README.md', '# Site\nall of it\n'), fileRead('notes.txt', 'café\n')], written: fileRead('notes.txt', 'café\nmine') });
    await emitNative(page, 'session-event', { v: 1, session_id: 's1', seq: 2, event: { type: 'session.ended' } });
    await page.getByRole('tab', { name: 'README.md' }).click();
    await expect(editor).toContainText('all of it');
    await expect(editor).toHaveAttribute('contenteditable', 'true');
    await page.getByRole('tab', { name: 'notes.txt' }).click();
    await expect(editor).toHaveAttribute('contenteditable', 'true');
    await expect(page.locator('.editor-banner')).toHaveCount(0);
    await page.keyboard.press('Control+s');
    await expect(page.getByText('Saved notes.txt')).toBeVisible();
    expect(await nativeCalls(page, 'fs_write')).toEqual([{ folderId: 'fld_1', path: 'notes.txt', text: 'café\nmine', base: 'h-notes.txt-5' }]);
  });

  test('a save asks nothing, and closing unsaved changes asks in the application\'s own dialog', async ({ page }) => {
    await openCodeInWindow(page);
    await page.evaluate((answers) => {
      const mock = (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock;
      mock.answer('fs_read', answers.read);
      mock.answer('fs_write', answers.writes);
    }, { read: fileRead('notes.txt', 'café\n'), writes: [fileRead('notes.txt', 'café\nmine')] });
    const asked: string[] = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      void dialog.dismiss();
    });
    await page.getByRole('button', { name: /site/ }).first().click();
    await page.locator('.tree-row', { hasText: 'notes.txt' }).click();
    const editor = page.locator('.cm-content');
    await expect(editor).toContainText('café');
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('mine');
    await page.keyboard.press('Control+s');
    await expect(page.getByText('Saved notes.txt')).toBeVisible();
    // How the file is written is the native side's to choose, by what the file is.
    expect(await nativeCalls(page, 'fs_write')).toEqual([{ folderId: 'fld_1', path: 'notes.txt', text: 'café\nmine', base: 'h-notes.txt-5' }]);

    await page.keyboard.type('!');
    await page.getByRole('button', { name: 'Close notes.txt (unsaved changes)' }).click();
    const question = page.getByRole('dialog', { name: 'Close notes.txt?' });
    await expect(question).toContainText('notes.txt has changes that aren’t saved.');
    await question.getByRole('button', { name: 'Cancel' }).click();
    await expect(question).toHaveCount(0);
    await expect(editor).toContainText('mine!');
    await page.getByRole('button', { name: 'Close notes.txt (unsaved changes)' }).click();
    await page.getByRole('dialog', { name: 'Close notes.txt?' }).getByRole('button', { name: 'Close without saving' }).click();
    await expect(page.locator('.editor-tab', { hasText: 'notes.txt' })).toHaveCount(0);
    expect(asked).toEqual([]);
  });

  test('files made from the terminal or another program show in the tree without opening the folder again', async ({ page }) => {
    await openCodeInWindow(page);
    await page.getByRole('button', { name: /site/ }).first().click();
    const tree = page.getByRole('navigation', { name: 'Files' });
    await expect(tree.locator('.tree-row', { hasText: 'notes.txt' })).toBeVisible();
    const folderNow = (names: string[]) => page.evaluate((rows) => {
      (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer('fs_tree', { ok: true, value: rows });
    }, names.map((name) => ({ name, path: name, dir: false, size: 1 })));

    // While the command runs the tree stays as it was; once it ends, what it made is there.
    await page.getByRole('tab', { name: 'Terminal' }).click();
    await page.evaluate(() => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer('terminal_run', { ok: true, value: 't1' }));
    await page.getByLabel('Run a command').fill('touch made.txt');
    await page.getByLabel('Run a command').press('Enter');
    await expect(page.getByRole('button', { name: 'Stop' })).toBeVisible();
    await folderNow(['README.md', 'notes.txt', 'made.txt']);
    await emitNative(page, 'terminal-event', { type: 'exit', term_id: 't1', code: 0 });
    await expect(page.locator('.code-terminal-out')).toContainText('[exit 0]');
    await expect(tree.locator('.tree-row', { hasText: 'made.txt' })).toBeVisible();

    // Made by another program while the window was elsewhere: there once the window has focus again.
    await folderNow(['README.md', 'notes.txt', 'made.txt', 'from-elsewhere.txt']);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect(tree.locator('.tree-row', { hasText: 'from-elsewhere.txt' })).toBeVisible();
  });
});

test.describe('Claude Code sessions in the demo', () => {
  test.beforeEach(async ({ page }) => enterDemo(page));

  test('a stored session opens in the workspace and a later engine change starts fresh', async ({ page }) => {
    await openWorkspace(page);
    await page.getByRole('button', { name: 'Continue a Claude Code session' }).click();
    const dialog = page.getByRole('dialog', { name: 'Continue a Claude Code session' });
    await expect(dialog.getByText('Sessions Claude Code has for studio-site (made up for the demo).', { exact: false })).toBeVisible();
    await expect(dialog.getByRole('button', { name: /Add the year to the footer/ })).toContainText('3 h ago · 18 KB');
    await dialog.getByRole('button', { name: /Add the year to the footer/ }).click();
    await expect(dialog).toHaveCount(0);
    await expect(page.getByText('Add the current year to the footer.')).toBeVisible();
    await expect(page.getByText('Claude Code session', { exact: true })).toBeVisible();
    await expect(page.getByRole('button', { name: /Claude Code/ }).first()).toBeVisible();

    await page.getByRole('button', { name: /Claude Code/ }).first().click();
    await page.getByRole('group', { name: 'Coding engine' }).getByRole('button', { name: /Vorn/ }).click();
    await expect(page.getByText('Started fresh: a Claude Code session continues with Claude Code')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'What should it build or change?' })).toBeVisible();
  });
});

test.describe('engines and previews in the desktop window', () => {
  test.use({
    native: {
      app_state: [appState(), appState({ demo: true })],
      folders_list: ok([{ id: 'fld_1', name: 'site', path: '/home/ada/site' }]),
      agents_detect: ok([
        { agent: 'claude', found: true, path: '/usr/bin/claude', version: '2.1.0', install_hint: 'Install Claude Code.',
          missing_sign_in: 'Claude Code isn’t signed in on this computer: run `claude` in a terminal, sign in with /login, then come back.' },
        { agent: 'codex', found: true, path: '/usr/bin/codex', version: '0.1', install_hint: 'Install Codex.', missing_sign_in: null },
        { agent: 'opencode', found: true, path: '/usr/bin/opencode', version: '1.0', install_hint: 'Install OpenCode.', own_provider: false },
      ]),
      preview_start: [ok({ url: 'http://127.0.0.1:41234/', opened: false, problem: 'no browser is set up' }),
        ok({ url: 'http://127.0.0.1:41235/', opened: true, problem: null })],
    },
  });

  test('"Ready" only where a turn can start, a preview always leaves its address, and turns are not the demo\'s', async ({ page }) => {
    await page.goto('/');
    await page.getByRole('button', { name: 'Try the demo' }).click();
    await expect(page.getByText('Demo: nothing is sent anywhere')).toBeVisible();
    await page.getByRole('button', { name: /^Library/ }).click();
    await page.getByRole('tab', { name: 'Code' }).click();
    const engines = page.locator('.code-engines li');
    // Turns run for real here, and the demo has no Vorn account to pay for Vorn's model.
    await expect(engines.nth(0)).toContainText('The demo has no Vorn account behind it: sign in to Vorn to use Vorn’s model here.');
    await expect(engines.nth(0)).toContainText('Not available');
    await expect(engines.nth(1)).toContainText('Claude Code isn’t signed in on this computer: run claude in a terminal, sign in with /login, then come back.');
    await expect(engines.nth(1)).not.toContainText('Ready');
    await expect(engines.nth(2)).toContainText('Ready');

    await page.getByRole('button', { name: /site/ }).first().click();
    await page.getByRole('button', { name: 'Preview', exact: true }).click();
    await expect(page.getByText('Your browser didn’t open (no browser is set up). Copy the address below into a browser to see the preview.')).toBeVisible();
    await expect(page.getByRole('textbox', { name: 'Preview address' })).toHaveValue('http://127.0.0.1:41234/');
    // A browser that opened may still die at once (Chromium as root): the address stays in view.
    await page.getByRole('button', { name: 'Preview', exact: true }).click();
    await expect(page.getByText('The preview is at http://127.0.0.1:41235/. It was handed to your browser: nothing opened? Copy the address into a browser.')).toBeVisible();
    await expect(page.getByRole('textbox', { name: 'Preview address' })).toHaveValue('http://127.0.0.1:41235/');
    // The desktop window's turns run for real, demo or not.
    await expect(page.getByText('Ctrl+Enter to send', { exact: true })).toBeVisible();
  });
});

test.describe('the terminal in the desktop window', () => {
  test.use({
    native: {
      ...oneFolderWithCodex,
      fs_tree: ok([{ name: 'README.md', path: 'README.md', dir: false, size: 7 }]),
      terminal_list: ok([]),
      terminal_run: ok('t-long'),
    },
  });

  test('long lines draw only the end the view shows, and a scroll up draws the rest where the rows were', async ({ page }) => {
    await openCodeInWindow(page);
    await page.getByRole('button', { name: /site/ }).first().click();
    await page.getByRole('tab', { name: 'Terminal' }).click();
    await page.getByLabel('Run a command').fill('cat long-lines');
    await page.getByLabel('Run a command').press('Enter');
    await expect(page.getByRole('button', { name: 'Stop' })).toBeVisible();
    // 2,000 lines of 150 characters, the tail's whole length, in chunks as the native side sends them.
    await page.evaluate(() => {
      const mock = (window as unknown as { __mock: { emit: (e: string, p: unknown) => void } }).__mock;
      const lines = Array.from({ length: 2_000 }, (_, i) => `${String(i).padStart(5, '0')} ${'x'.repeat(143)}\n`).join('');
      for (let at = 0, seq = 1; at < lines.length; at += 8_192, seq++)
        mock.emit('terminal-event', { type: 'output', term_id: 't-long', stream: 'stdout', data: lines.slice(at, at + 8_192), seq });
      mock.emit('terminal-event', { type: 'exit', term_id: 't-long', code: 0, stopped: false });
    });
    const out = page.locator('.code-terminal-out');
    await expect(out).toContainText('[exit 0]');
    await expect(out).toContainText('01999 xxx');
    const drawn = () => out.locator('.term-block').count();
    expect(await drawn(), 'the blocks drawn at the end').toBeLessThan(30);
    expect(await out.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(4);

    // The line at the view's top, by its number.
    const topLine = () => out.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const at = document.caretRangeFromPoint(box.left + 20, box.top + 20);
      const text = at?.startContainer.textContent ?? '';
      const start = text.lastIndexOf('\n', (at?.startOffset ?? 0) - 1) + 1;
      return Number(text.slice(start, start + 5));
    });
    await out.hover();
    await page.mouse.wheel(0, -300);
    await expect.poll(drawn, { message: 'all of the tail once the person scrolled' }).toBeGreaterThan(250);
    // Still near the end, where the person was, not thrown to the tail's start.
    expect(await topLine()).toBeGreaterThan(1_900);
  });
});
