import type { Page } from '@playwright/test';
import { emitNative, enterDemo, expect, nativeCalls, test } from './fixtures';
import { ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';

async function looks(page: Page, name: string) {
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png` });
  await page.setViewportSize({ width: 960, height: 620 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: `${SCREENSHOTS}/${name}-small-dark.png` });
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.emulateMedia({ colorScheme: 'light' });
}

test.describe('Assistant › Help in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await enterDemo(page);
    await page.keyboard.press('Control+5');
    await page.getByRole('tab', { name: 'Help' }).click();
  });

  test('tutorials: posters, the player’s words in the demo, the transcript and the list', async ({ page }) => {
    await expect(page.getByText('Short videos, about a minute each, on everything Juniper can do for you.')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Welcome and home' })).toBeVisible();
    await expect(page.getByText('Tutorial 1 of 9')).toBeVisible();
    await expect(page.getByText('Next: Talking to your assistant')).toBeVisible();
    const cards = page.getByRole('region', { name: 'All tutorials' });
    await expect(cards).toContainText('0 of 9 watched');
    await expect(cards.getByRole('button')).toHaveCount(9);
    await expect(cards.getByRole('button').first()).toContainText('1:35');
    // Posters are decoded from the chunked files and drawn.
    await expect.poll(() => cards.locator('img').first().evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
    await looks(page, 'help-tutorials');

    await page.getByRole('button', { name: 'Play Welcome and home' }).click();
    await expect(page.getByText('Videos play in the Vorn app. Here, you can read the transcript below.')).toBeVisible();
    await page.getByText('Transcript', { exact: true }).click();
    await expect(page.getByText('Home shows what needs you today.')).toBeVisible();

    await cards.getByRole('button', { name: /Approvals/ }).click();
    await expect(page.getByRole('heading', { name: 'Approvals', exact: true })).toBeVisible();
    await expect(page.getByText('Tutorial 3 of 9')).toBeVisible();
    await page.getByRole('button', { name: 'Send feedback' }).click();
    await expect(page.getByRole('dialog').getByText('Taken just now, as you opened this box.')).toBeVisible();
    await page.getByLabel('Your feedback').fill('A tutorial on the road ahead would help.');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await expect(page.getByText('Thanks. Your feedback was sent.')).toBeVisible();
    const sent = await page.evaluate(() => (window as unknown as { __vornLastFeedback: Record<string, unknown> }).__vornLastFeedback);
    expect(sent).toMatchObject({ page: 'assistant/help', text: 'A tutorial on the road ahead would help.' });
    expect(String(sent.screenshot)).toMatch(/^data:image\//);
  });

  test('setup and reviews: the topics, the score chart, and setup opening its conversation ready to send', async ({ page }) => {
    await page.getByRole('tab', { name: 'Setup & reviews' }).click();
    const setup = page.getByRole('region', { name: 'Setup' });
    await expect(setup).toContainText('Set Juniper up by chatting');
    await expect(setup).toContainText('Not started');
    await expect(setup).toContainText('Your day: brief and quiet hours');
    const reviews = page.getByRole('region', { name: 'Monthly performance review' });
    await expect(reviews.getByRole('img', { name: 'Scores over time. January 2026: 5 out of 10, February 2026: 8 out of 10' })).toBeVisible();
    await expect(reviews).toContainText('Approved 92% of 25 asked · replies helpful 88% · 2 corrections · 1 failed task');
    await expect(reviews.getByText('8/10')).toBeVisible();
    await looks(page, 'help-setup');

    await setup.getByRole('button', { name: 'Start setup' }).click();
    await expect(page.getByRole('heading', { name: 'Chat', level: 1 })).toBeVisible();
    await expect(page.getByRole('navigation', { name: 'Conversations' })).toContainText('Setting up');
    await expect(page.getByLabel('Message Juniper')).toHaveValue('Let’s set things up. What should I never do without asking?');

    await page.keyboard.press('Control+5');
    await page.getByRole('tab', { name: 'Help' }).click();
    await page.getByRole('tab', { name: 'Setup & reviews' }).click();
    await expect(page.getByRole('region', { name: 'Setup' })).toContainText('4 of 6 to go');
    await expect(page.getByRole('region', { name: 'Setup' }).getByRole('button', { name: 'Carry on' })).toBeVisible();
  });
});

test.describe('Assistant › Help inside the desktop shell', () => {
  const PX = '/agents/ag_1/proxy';
  test.use({
    native: {
      ...signedInShell(),
      [`portal_api POST ${PX}/interviews`]: ok({ thread_id: 'th_rev', first_message: 'March: you approved 9 of 10. Shall we start?' }),
      [`portal_api GET ${PX}/threads`]: ok([{ id: 'th_rev', title: 'Monthly review' }]),
    },
  });

  test('the review’s address starts one review conversation, ready to send', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Today/ })).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'setup', id: 'review' });
    await expect(page.getByLabel('Message Pilot')).toHaveValue('March: you approved 9 of 10. Shall we start?');
    await expect(page.getByRole('navigation', { name: 'Conversations' })).toContainText('Monthly review');
    const posts = (await nativeCalls(page, 'portal_api')).map((c) => c.req as { method: string; path: string, body?: unknown })
      .filter((r) => r.method === 'POST' && r.path === `${PX}/interviews`);
    expect(posts.map((r) => r.body)).toEqual([{ kind: 'review' }]);
  });

  type TutorialFiles = Record<string, { mime: string; data_b64: string }>;
  const b64 = (text: string) => Buffer.from(text).toString('base64');
  const manifest = b64(JSON.stringify({ tutorials: [
    { id: 'first', num: '01', title: 'Your first day', subtitle: 'What Pilot does', seconds: 64, poster: 'tutorials/first.svg', video: 'tutorials/first.mp4' },
    { id: 'second', num: '02', title: 'Approvals', seconds: 81, poster: 'tutorials/second.svg', video: 'tutorials/second.mp4' },
  ] }));

  /**
   * The shell answers `tutorial_file` from window.__tutorialFiles (which a test may fill later) and records what was asked.
   * A file named in window.__tutorialHeld is answered only once its promise settles.
   */
  async function serveTutorials(page: Page, files: TutorialFiles) {
    await page.addInitScript((answers) => {
      const w = window as unknown as {
        __VORN_NATIVE__: { invoke: (n: string, a: unknown) => Promise<unknown> };
        __tutorialFiles: TutorialFiles; __tutorialAsks: string[]; __tutorialHeld: Record<string, Promise<void>>;
      };
      const invoke = w.__VORN_NATIVE__.invoke.bind(w.__VORN_NATIVE__);
      w.__tutorialFiles = answers;
      w.__tutorialAsks = [];
      w.__tutorialHeld = {};
      w.__VORN_NATIVE__.invoke = async (name, args) => {
        if (name !== 'tutorial_file') return invoke(name, args);
        const file = String((args as { name: string }).name);
        w.__tutorialAsks.push(file);
        await w.__tutorialHeld[file];
        const answer = w.__tutorialFiles[file];
        return answer ? { ok: true, value: answer } : { ok: false, error: { status: 404, detail: 'no such file' } };
      };
    }, files);
  }

  const openHelp = async (page: Page) => {
    await page.getByRole('button', { name: /^Assistant/ }).click();
    await page.getByRole('tab', { name: 'Help' }).click();
  };

  test('tutorial files longer than one piece are decoded whole, each fetched once', async ({ page }) => {
    // A poster whose Base64 runs past the first 1,048,576-character piece; its last shape is drawn only when the whole file arrived.
    const poster = `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><!--${'x'.repeat(900_000)}--><rect width="320" height="180" fill="#2a6"/></svg>`;
    const files: TutorialFiles = {
      'manifest.json': { mime: 'application/json', data_b64: manifest },
      'first.svg': { mime: 'image/svg+xml', data_b64: b64(poster) },
      'second.svg': { mime: 'image/svg+xml', data_b64: b64(poster) },
    };
    expect(files['first.svg'].data_b64.length).toBeGreaterThan(1_048_576);
    await serveTutorials(page, files);
    await page.goto('/');
    await openHelp(page);
    await expect(page.getByText('Tutorial 1 of 2')).toBeVisible();
    const cards = page.getByRole('region', { name: 'All tutorials' });
    await expect(cards.getByRole('button')).toHaveCount(2);
    for (const img of [cards.locator('img').first(), cards.locator('img').nth(1), page.locator('.tutorial-start img')]) {
      await expect.poll(() => img.evaluate((el: HTMLImageElement) => el.complete && el.naturalWidth)).toBe(320);
    }
    const asked = await page.evaluate(() => (window as unknown as { __tutorialAsks: string[] }).__tutorialAsks);
    expect(asked.sort()).toEqual(['first.svg', 'manifest.json', 'second.svg']);
  });

  test('a tutorial played to its end counts as watched and the next one starts', async ({ page }) => {
    await serveTutorials(page, { 'manifest.json': { mime: 'application/json', data_b64: manifest } });
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Assistant/ })).toBeVisible();
    // A second of video, recorded here from a canvas: this machine has no video encoder of its own.
    await page.evaluate(async () => {
      const canvas = Object.assign(document.createElement('canvas'), { width: 160, height: 90 });
      const draw = canvas.getContext('2d')!;
      const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm' });
      const parts: Blob[] = [];
      recorder.ondataavailable = (e) => parts.push(e.data);
      const stopped = new Promise((r) => (recorder.onstop = r));
      recorder.start();
      const t0 = performance.now();
      await new Promise<void>((done) => {
        const frame = () => {
          draw.fillStyle = `hsl(${(performance.now() - t0) / 4}, 60%, 50%)`;
          draw.fillRect(0, 0, 160, 90);
          if (performance.now() - t0 < 1_000) requestAnimationFrame(frame);
          else done();
        };
        frame();
      });
      recorder.stop();
      await stopped;
      const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
      let binary = '';
      bytes.forEach((b) => (binary += String.fromCharCode(b)));
      const video = { mime: 'video/webm', data_b64: btoa(binary) };
      const w = window as unknown as { __tutorialFiles: object; __tutorialHeld: Record<string, Promise<void>>; __releaseSecond: () => void };
      Object.assign(w.__tutorialFiles, { 'first.mp4': video, 'second.mp4': video });
      // The next video arrives only when the test has looked at the count after the first: a
      // second of video may otherwise end before a slow machine looks.
      w.__tutorialHeld['second.mp4'] = new Promise((release) => (w.__releaseSecond = release));
    });
    await openHelp(page);
    const cards = page.getByRole('region', { name: 'All tutorials' });
    await expect(cards).toContainText('0 of 2 watched');
    await page.getByRole('button', { name: 'Play Your first day' }).click();
    await expect(page.getByText('Tutorial 2 of 2')).toBeVisible();
    await expect(cards).toContainText('1 of 2 watched');
    await expect(cards.getByRole('button', { name: /Your first day/ })).toContainText('Watched');
    // The next one plays by itself, and counts once it ends too.
    await page.evaluate(() => (window as unknown as { __releaseSecond: () => void }).__releaseSecond());
    await expect(cards).toContainText('2 of 2 watched');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vorn.tutorials.watched') ?? '[]'))).toEqual(['first', 'second']);
  });
});
