import type { Page } from '@playwright/test';
import type { NativeResult } from '../src/bridge/native';
import { emitNative, expect, nativeCalls, test } from './fixtures';
import { appState, fail, fileRead, ok } from './mockBridge';

// Two people of two organisations who follow the same assistant, as a shared office computer sees them.
const PILOT = { id: 'ag_1', name: 'Pilot', online: true, avatar: { style: 'initials', color: 'ocean', shape: 'circle', v: 1 } };
const person = (id: string, name: string, email: string, organisation: string) =>
  ok({ user: { id, email, name, permissions: ['people.read', 'people.manage'] }, tenant: { name: organisation }, agents: [PILOT] });
const ADA = person('u1', 'Ada Lind', 'ada@lind.example', 'Lind Works');
const BOB = person('u2', 'Bob Falk', 'bob@falk.example', 'Falk & Co');
const SIGNED_IN = appState({ signed_in: true });
const SIGNED_OUT = appState();

const answer = (page: Page, name: string, result: NativeResult) =>
  page.evaluate(([n, r]) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer(n, r), [name, result] as const);
const open = (page: Page, section: string) => emitNative(page, 'deep-link', { section, id: null });
const signInScreen = (page: Page) => page.getByRole('heading', { name: 'Sign in to Vorn' });
const shownPerson = (page: Page, name: string) => page.getByRole('button', { name: new RegExp(name) });

/** What a person can type outside a dialog, with the words each one typed, and where it is. */
type Field = { what: string; section: string; field: (page: Page, assistant: string) => ReturnType<Page['getByLabel']>; text: string };
const FIELDS: Field[] = [
  { what: 'Chat composer', section: 'chat', field: (page, a) => page.getByLabel(`Message ${a}`), text: 'Tell HR I am leaving in March' },
  { what: 'Today’s ask', section: 'today', field: (page, a) => page.getByLabel(`Ask ${a}`), text: 'salary of Ines' },
  { what: 'an invite', section: 'organisation', field: (page) => page.getByRole('form', { name: 'Invite someone' }).getByLabel('Their name'), text: 'Ines Vidal' },
  { what: 'a memory', section: 'memory', field: (page, a) => page.getByLabel(`Tell ${a} something to remember`), text: 'My notice period is three months' },
];
const HANDED_TO_CODE = 'build the landing page for the confidential bid';
const IN_A_DIALOG = 'Collect the bid papers from Ines';

const ATTACHED = 'bid-salaries.pdf';
const attached = (page: Page) => page.locator('.file-chip', { hasText: ATTACHED });

/**
 * Types in every kind of field, hands a task to Code from Chat, attaches a file in the composer and
 * leaves a dialog open with text in it.
 */
async function typeEverywhere(page: Page, assistant: string, dialogLeftOpen: boolean) {
  await open(page, 'chat');
  await page.getByLabel(`Message ${assistant}`).fill(`/code ${HANDED_TO_CODE}`);
  await page.getByLabel(`Message ${assistant}`).press('Enter');
  await expect(page.getByText('From chat')).toBeVisible();
  await open(page, 'chat');
  await page.locator('input[type="file"][multiple]').first().setInputFiles({
    name: ATTACHED, mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 salaries'),
  });
  await expect(attached(page)).toBeVisible();
  for (const f of FIELDS) {
    await open(page, f.section);
    await f.field(page, assistant).fill(f.text);
  }
  if (!dialogLeftOpen) return;
  await open(page, 'chat');
  await page.getByRole('button', { name: 'Hand something off' }).click();
  await page.getByLabel(`What should ${assistant} do?`).fill(IN_A_DIALOG);
}

/**
 * Every field shows `typed` (the person's own text) or nothing, the composer holds the attached file
 * or none, and Code offers the hand-over or not.
 */
async function expectTyped(page: Page, assistant: string, typed: boolean) {
  for (const f of FIELDS) {
    await open(page, f.section);
    await expect(f.field(page, assistant), f.what).toHaveValue(typed ? f.text : '');
  }
  await open(page, 'chat');
  if (typed) await expect(attached(page), 'the attached file').toBeVisible();
  else await expect(attached(page), 'the attached file').toHaveCount(0);
  await open(page, 'code');
  await expect(page.getByRole('heading', { name: 'Code', level: 2 })).toBeVisible();
  await expect(page.getByText(HANDED_TO_CODE)).toHaveCount(typed ? 1 : 0);
  await open(page, 'chat');
  await page.getByRole('button', { name: 'Hand something off' }).click();
  await expect(page.getByLabel(`What should ${assistant} do?`)).toHaveValue('');
  await page.keyboard.press('Escape');
}

/** What a person leaves in Library and Code: held, it must reach the same person only, never the next. */
type Work = { what: string; leave: (page: Page) => Promise<void>; expect: (page: Page, kept: boolean, who: string) => Promise<void> };
const DOC_SECRET = ' Salary bands attached.';
const TERMINAL_SECRET = 'A-TERMINAL-SECRET';
const EDIT_SECRET = 'API_KEY=a-secret';
const docText = (page: Page) => page.getByRole('textbox', { name: 'Doc text' });

async function openFolder(page: Page) {
  await page.getByRole('button', { name: /^Library/ }).click();
  await page.getByRole('tab', { name: 'Code' }).click();
  await page.getByRole('button', { name: /site/ }).first().click();
  await expect(page.locator('.tree-row', { hasText: 'README.md' })).toBeVisible();
}

const WORK: Work[] = [
  {
    what: 'a document’s unsaved text',
    leave: async (page) => {
      await page.getByRole('button', { name: /^Library/ }).click();
      await page.getByRole('button', { name: /Launch plan/ }).click();
      await docText(page).click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type(DOC_SECRET);
      await expect(page.locator('.doc-save')).toHaveText(/Not saved yet/);
    },
    expect: async (page, kept) => {
      await page.getByRole('button', { name: /^Library/ }).click();
      await page.getByRole('button', { name: /Launch plan/ }).click();
      await expect(docText(page)).toContainText('Opening at noon.');
      await expect(page.getByText('You have changes from earlier that weren’t saved.', { exact: false })).toHaveCount(kept ? 1 : 0);
      await expect(docText(page)).not.toContainText(DOC_SECRET.trim());
    },
  },
  {
    what: 'a terminal’s command and output',
    leave: async (page) => {
      await openFolder(page);
      await page.getByRole('tab', { name: 'Terminal' }).click();
      await page.getByLabel('Run a command').fill(`echo ${TERMINAL_SECRET}`);
      await page.getByLabel('Run a command').press('Enter');
      await expect.poll(() => nativeCalls(page, 'terminal_run')).toHaveLength(1);
      await emitNative(page, 'terminal-event', { type: 'output', term_id: 't-ada', stream: 'stdout', data: `${TERMINAL_SECRET}\n`, seq: 1 });
      await expect(page.locator('.code-terminal-out')).toContainText(TERMINAL_SECRET);
    },
    // The native side hands a page only what it keeps for the account the page named (the native
    // tests hold that): the page itself shows nothing of a command it did not run or was not handed.
    expect: async (page, _kept, who) => {
      await openFolder(page);
      await page.getByRole('tab', { name: 'Terminal' }).click();
      await expect(page.getByText('Run a command in site')).toBeVisible();
      await expect(page.locator('.code-terminal-out')).not.toContainText(TERMINAL_SECRET);
      const named = await nativeCalls(page, 'page_account');
      expect(named.at(-1)?.account, 'the page named its account').toBe(`https://vorn.molvari.tech ${who}`);
    },
  },
  {
    what: 'the Code editor’s unsaved edits',
    leave: async (page) => {
      await openFolder(page);
      await page.locator('.tree-row', { hasText: 'README.md' }).click();
      await page.locator('.cm-content').click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type(EDIT_SECRET);
      await expect(page.getByRole('button', { name: 'Close README.md (unsaved changes)' })).toBeVisible();
    },
    expect: async (page, kept) => {
      await openFolder(page);
      await expect(page.getByRole('button', { name: 'Close README.md (unsaved changes)' })).toHaveCount(kept ? 1 : 0);
      if (kept) await expect(page.locator('.cm-content')).toContainText(EDIT_SECRET);
      else await expect(page.getByText(EDIT_SECRET)).toHaveCount(0);
    },
  },
];

const PX = '/agents/ag_1/proxy';
const LAUNCH_PLAN = {
  id: 'doc_plan', title: 'Launch plan', version: 3, updated_at: 1_765_000_000, updated_by: 'principal', context_id: null, untrusted: false,
  content: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Opening at noon.' }] }] },
  suggestions: [], comments: [], files: [], live_links: 0,
};
/** The service and the computer both accounts use: one document, one folder with one file. */
const SHARED_COMPUTER = {
  [`portal_api GET ${PX}/docs`]: ok([{ id: 'doc_plan', title: 'Launch plan', updated_at: 1_765_000_000 }]),
  [`portal_api GET ${PX}/docs/doc_plan`]: ok(LAUNCH_PLAN),
  // The service ends the session within the second: the save never lands.
  [`portal_api PUT ${PX}/docs/doc_plan`]: fail({ status: 503, detail: 'Vorn is restarting' }),
  folders_list: ok([{ id: 'fld_1', name: 'site', path: '/home/shared/site' }]),
  fs_tree: ok([{ name: 'README.md', path: 'README.md', dir: false, size: 7 }]),
  fs_read: fileRead('README.md', '# Site\n'),
  page_account: ok(null),
  terminal_list: ok([]),
  terminal_run: ok('t-ada'),
};

/** The sign-in screen, then `who` signs in (the service's sign-in finishing, as single sign-on ends). */
async function signIn(page: Page, who: NativeResult, name: string) {
  await expect(signInScreen(page)).toBeVisible();
  await answer(page, 'portal_api GET /me', who);
  await answer(page, 'app_state', SIGNED_IN);
  await emitNative(page, 'auth-changed', { status: 'signed_in' });
  await expect(shownPerson(page, name)).toBeVisible();
}

test.describe('what one account typed with the desktop shell', () => {
  test.use({
    native: {
      app_state: SIGNED_IN,
      'portal_api GET /me': ADA,
      'portal_api GET /people': ok({
        people: [{ id: 'u1', name: 'Ada Lind', email: 'ada@lind.example', role: 'people_admin', agent_ids: [], activated: true, last_login: null }],
        assistants: [], roles: [{ id: 'principal', grantable: true }],
      }),
      'portal_api GET /agents/ag_1/proxy/memories': ok([]),
      'portal_api GET /agents/ag_1/proxy/config': ok({}),
      ...SHARED_COMPUTER,
    },
  });

  const ways: Array<{ way: string; dialogLeftOpen: boolean; end: (page: Page) => Promise<void>; keptForTheSamePerson: boolean }> = [
    {
      way: 'Sign out',
      // Settings can't be reached with a dialog open, and closing one discards its text.
      dialogLeftOpen: false,
      keptForTheSamePerson: false,
      end: async (page) => {
        await open(page, 'settings');
        await page.getByRole('button', { name: 'Sign out', exact: true }).click();
        await answer(page, 'app_state', SIGNED_OUT);
        await page.getByRole('dialog').getByRole('button', { name: 'Sign out' }).click();
      },
    },
    {
      way: 'a changed server address',
      dialogLeftOpen: false,
      keptForTheSamePerson: false,
      end: async (page) => {
        await emitNative(page, 'deep-link', { section: 'settings', id: 'advanced' });
        await page.getByLabel('Vorn address (leave empty for Vorn)').fill('https://vorn.example.org');
        await answer(page, 'app_state', SIGNED_OUT);
        // Ada's unsaved Code edit is named first; she goes on.
        page.once('dialog', (question) => void question.accept());
        await page.getByRole('button', { name: 'Use', exact: true }).click();
      },
    },
    {
      way: 'the service refusing the session',
      dialogLeftOpen: true,
      keptForTheSamePerson: true,
      end: async (page) => {
        await answer(page, 'app_state', SIGNED_OUT);
        await emitNative(page, 'auth-changed', { status: 'signed_out' });
      },
    },
  ];

  for (const { way, dialogLeftOpen, end, keptForTheSamePerson } of ways) {
    test(`after ${way}, the next account sees nothing the first typed`, async ({ page }) => {
      await page.goto('/');
      await expect(shownPerson(page, 'Ada Lind')).toBeVisible();
      for (const w of WORK) await w.leave(page);
      await typeEverywhere(page, 'Pilot', dialogLeftOpen);
      await end(page);
      await signIn(page, BOB, 'Bob Falk');
      await expectTyped(page, 'Pilot', false);
      for (const w of WORK) await w.expect(page, false, 'u2');

      // Bob's session ends the same way; Ada signing in again finds her text only when she did not sign out.
      await end(page);
      await signIn(page, ADA, 'Ada Lind');
      await expectTyped(page, 'Pilot', keptForTheSamePerson);
      for (const w of WORK) await w.expect(page, keptForTheSamePerson, 'u1');
    });
  }

  test('Sign out names unsaved Code edits before it discards them, and Cancel keeps them', async ({ page }) => {
    await page.goto('/');
    await expect(shownPerson(page, 'Ada Lind')).toBeVisible();
    const edit = WORK.find((w) => w.what === 'the Code editor’s unsaved edits')!;
    await edit.leave(page);
    await open(page, 'settings');
    await page.getByRole('button', { name: 'Sign out', exact: true }).click();
    await expect(page.getByRole('dialog')).toContainText('README.md has changes that aren’t saved. Signing out discards them.');
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await edit.expect(page, true, 'u1');
  });

  test('another account signing in while one is shown sees nothing the first typed', async ({ page }) => {
    await page.goto('/');
    await expect(shownPerson(page, 'Ada Lind')).toBeVisible();
    for (const w of WORK) await w.leave(page);
    await typeEverywhere(page, 'Pilot', true);
    await answer(page, 'portal_api GET /me', BOB);
    await emitNative(page, 'auth-changed', { status: 'signed_in' });
    await expect(shownPerson(page, 'Bob Falk')).toBeVisible();
    await expectTyped(page, 'Pilot', false);
    for (const w of WORK) await w.expect(page, false, 'u2');
  });
});

test.describe('what was typed in the demo with the desktop shell', () => {
  const DEMO = appState({ demo: true });
  test.use({ native: { app_state: DEMO } });

  test('after leaving the demo, the demo entered again shows nothing typed before', async ({ page }) => {
    await page.goto('/');
    await expect(shownPerson(page, 'Maren Holt')).toBeVisible();
    await typeEverywhere(page, 'Juniper', false);
    await open(page, 'settings');
    await page.getByRole('button', { name: 'Leave the demo' }).click();
    await answer(page, 'app_state', SIGNED_OUT);
    await page.getByRole('button', { name: 'Leave', exact: true }).click();
    await expect(signInScreen(page)).toBeVisible();
    await answer(page, 'app_state', DEMO);
    await page.getByRole('button', { name: 'Try the demo' }).click();
    await expect(shownPerson(page, 'Maren Holt')).toBeVisible();
    await expectTyped(page, 'Juniper', false);
  });
});

test.describe('an answer that does not say who is signed in', () => {
  test.use({ native: { app_state: SIGNED_IN, 'portal_api GET /me': ok({ agents: [PILOT] }) } });

  test('is said, with a way to try again and to sign out, instead of a blank window', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('heading', { name: 'Vorn didn’t answer' })).toBeVisible();
    await expect(page.getByText('Vorn’s answer didn’t say who is signed in.')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Try again' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Sign out' })).toBeVisible();
  });
});
