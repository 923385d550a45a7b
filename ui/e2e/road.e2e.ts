import type { Page } from '@playwright/test';
import { walkBrowser } from './browser';
import { enterDemo, expect, test } from './fixtures';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';

// Chromium draws WebGL 2 in software with these switches.
test.use({
  launchOptions: {
    executablePath: walkBrowser,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-first-run', '--disable-background-networking', '--disable-sync'],
  },
});

const list = (page: Page) => page.getByRole('region', { name: 'Road ahead, as a list' });
const panel = (page: Page) => page.getByRole('complementary', { name: 'Chosen item' });

async function openRoad(page: Page) {
  // Running work pulses; without motion the software-drawn board rests between changes.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.setViewportSize({ width: 1280, height: 820 });
  await enterDemo(page);
  await page.keyboard.press('Control+1');
  await page.getByRole('tab', { name: 'Road ahead' }).click();
}

/** The screen point of a ball: its label starts at the ball's centre. */
async function ballPoint(page: Page, title: string) {
  const box = (await page.locator('.road-label.ball', { hasText: title }).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + 2 };
}

test('the road as a list with the side panel, its time chips and moves', async ({ page }) => {
  await openRoad(page);
  await expect(page.getByText('Times are estimates. Faded ones are defaults: open one to set it.')).toBeVisible();
  const lease = list(page).getByRole('button', { name: /Sign the lease renewal for the workshop/ });
  await expect(lease).toContainText('Yours · Your to-do · 15 min, set by you');
  await expect(list(page)).toContainText('Waiting on others');
  await expect(panel(page)).toContainText('Pick something');
  await lease.click();
  await expect(panel(page).getByRole('heading', { name: 'Sign the lease renewal for the workshop' })).toBeVisible();
  await panel(page).getByRole('button', { name: 'Set your time to 1 hour' }).click();
  await expect(panel(page)).toContainText('1 h, set by you');
  await expect(panel(page).getByRole('button', { name: 'Set your time to 1 hour' })).toHaveAttribute('aria-pressed', 'true');
  await panel(page).getByRole('button', { name: 'Move to Later' }).click();
  await expect(page.getByText(/^Moved to \w{3} \d+ \w{3}$/)).toBeVisible();
  await expect(page.locator('.road-row').filter({ hasText: 'Later' })).toContainText('Sign the lease renewal');

  // A reminder opens on its own page, its row marked.
  await list(page).getByRole('button', { name: /Remind me to call the framer/ }).click();
  await panel(page).getByRole('button', { name: 'Open', exact: true }).click();
  await expect(page.locator('header.bar').getByRole('tab', { name: 'Scheduled', selected: true })).toBeVisible();
  await expect(page.locator('.task-row.highlight')).toContainText('Remind me to call the framer');
  // Today remembers the road as the view last chosen.
  await page.getByRole('button', { name: /^Today/ }).click();
  await expect(list(page)).toContainText('Sign the lease renewal');
  await page.screenshot({ path: `${SCREENSHOTS}/road.png`, fullPage: true });
  await page.setViewportSize({ width: 960, height: 620 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: `${SCREENSHOTS}/road-small-dark.png` });
});

test('the 3D board: a click opens a ball, a drag moves it, and switching views leaves no context behind', async ({ page }) => {
  await page.addInitScript(() => {
    const made: WebGL2RenderingContext[] = [];
    const real = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
      const ctx = (real as (...a: unknown[]) => unknown).call(this, kind, ...rest);
      if ((kind === 'webgl2' || kind === 'webgl') && ctx && !made.includes(ctx as WebGL2RenderingContext)) made.push(ctx as WebGL2RenderingContext);
      return ctx;
    } as typeof real;
    (window as unknown as { __liveContexts: () => number }).__liveContexts = () => made.filter((c) => !c.isContextLost()).length;
  });
  await openRoad(page);
  const stage = page.getByRole('group', { name: 'Road ahead, as a picture' });
  await expect(stage.locator('canvas')).toBeVisible();
  await expect(page.locator('.road-label.ball', { hasText: 'Sign the lease renewal' })).toHaveCount(1);
  await expect(stage.locator('.road-label.total-head')).toHaveText('Your time, per row');
  await expect(stage.getByText('Drawing the road…')).toHaveCount(0);
  await expect(stage).toHaveAttribute('aria-busy', 'false');
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${SCREENSHOTS}/road-board.png` });

  const lease = await ballPoint(page, 'Sign the lease renewal');
  await page.mouse.click(lease.x, lease.y);
  await expect(panel(page).getByRole('heading', { name: 'Sign the lease renewal for the workshop' })).toBeVisible();

  // Dragged onto the Later row, the to-do moves 14 days ahead.
  const later = (await page.locator('.road-label.row', { hasText: 'Later' }).boundingBox())!;
  await page.mouse.move(lease.x, lease.y);
  await page.mouse.down();
  await page.mouse.move(lease.x, lease.y + 20, { steps: 4 });
  await page.mouse.move(lease.x, later.y + later.height / 2, { steps: 10 });
  await page.mouse.up();
  await expect(page.getByText(/^Moved to \w{3} \d+ \w{3}$/)).toBeVisible();
  await expect(page.locator('.road-row').filter({ hasText: 'Later' })).toContainText('Sign the lease renewal');

  for (let i = 0; i < 20; i++) {
    await page.getByRole('tab', { name: i % 2 ? 'Road ahead' : 'Today' }).click();
  }
  await expect(stage.locator('canvas')).toHaveCount(1);
  await expect.poll(() => page.evaluate(() => (window as unknown as { __liveContexts: () => number }).__liveContexts())).toBe(1);
  await page.getByRole('tab', { name: 'Today' }).click();
  await expect.poll(() => page.evaluate(() => (window as unknown as { __liveContexts: () => number }).__liveContexts())).toBe(0);
});

test('without WebGL 2 the list and the panel stay', async ({ page }) => {
  await page.addInitScript(() => {
    const real = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
      return kind === 'webgl2' ? null : (real as (...a: unknown[]) => unknown).call(this, kind, ...rest);
    } as typeof real;
  });
  await openRoad(page);
  await expect(list(page)).toContainText('Sign the lease renewal');
  await expect(panel(page)).toContainText('Pick something');
  await expect(page.getByRole('group', { name: 'Road ahead, as a picture' })).toHaveCount(0);
});

test('running work pulses for a few seconds, then the board stops drawing', async ({ page }) => {
  await page.addInitScript(() => {
    const counted = window as unknown as { frameTimes: number[] };
    counted.frameTimes = [];
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => request((time) => (counted.frameTimes.push(time), callback(time)));
  });
  await page.setViewportSize({ width: 1280, height: 820 });
  await enterDemo(page);
  await page.keyboard.press('Control+1');
  const frameTimes = () => page.evaluate(() => (window as unknown as { frameTimes: number[] }).frameTimes);
  const frames = async () => (await frameTimes()).length;
  // Counted from before the board opens: on a busy machine the pulse may be over by the time the
  // canvas is seen, and its frames still count.
  const first = await frames();
  const opened = await page.evaluate(() => performance.now());
  await page.getByRole('tab', { name: 'Road ahead' }).click();
  await expect(page.getByRole('group', { name: 'Road ahead, as a picture' }).locator('canvas')).toBeVisible();
  // The pulse ends after four seconds, however slowly a busy machine draws its frames.
  const drawnOver = async (ms: number) => {
    const before = await frames();
    await page.waitForTimeout(ms);
    return (await frames()) - before;
  };
  await expect.poll(() => drawnOver(1500)).toBe(0);
  // It pulsed: the board drew until four seconds after its running ball appeared, where a still
  // board draws once per change. A slow machine may draw only a few of those frames, late, but the
  // one that finds the pulse over comes after those four seconds.
  const board = (await frameTimes()).slice(first);
  expect(board.length).toBeGreaterThan(0);
  expect(board[board.length - 1]! - opened).toBeGreaterThanOrEqual(4000);
});

test('in a small window the totals heading stays clear of the hint line', async ({ page }) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.setViewportSize({ width: 960, height: 620 });
  await enterDemo(page);
  await page.keyboard.press('Control+1');
  await page.getByRole('tab', { name: 'Road ahead' }).click();
  const stage = page.getByRole('group', { name: 'Road ahead, as a picture' });
  await expect(stage).toHaveAttribute('aria-busy', 'false');
  const head = stage.locator('.road-label.total-head');
  await expect(head).toHaveText('Your time, per row');
  const hint = (await stage.locator('.road-hint').boundingBox())!;
  await expect.poll(async () => {
    const box = (await head.boundingBox())!;
    return box.y >= hint.y + hint.height || box.x + box.width <= hint.x || box.x >= hint.x + hint.width;
  }).toBe(true);
  await page.screenshot({ path: `${SCREENSHOTS}/road-board-small.png` });
});

// The board's own words at every zoom the window offers: the page of a 1280 × 793 view (the default
// window less its menu bar) divided by the zoom. Each label's text stands whole inside the stage, and
// no text along the front edge (the lane names, the totals' heading) runs into another's, line by
// line as it is drawn.
const labelFaults = async () => {
  const box = document.querySelector<HTMLElement>('.road-stage')!;
  // Not yet fitted to the stage's new size: the labels still stand where the last size put them.
  if (box.querySelector('canvas')?.style.width !== `${box.clientWidth}px`) return null;
  // Placed on the frame after the fit.
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const stage = box.getBoundingClientRect();
  const faults: string[] = [];
  const lines = (el: Element) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return [...range.getClientRects()].filter((r) => r.width > 0);
  };
  const labels = [...box.querySelectorAll('.road-label.row, .road-label.total, .road-label.total-head, .road-label.lane')]
    .filter((el) => el.textContent)
    .map((el) => ({ text: el.textContent!, front: el.matches('.lane, .total-head'), lines: lines(el) }));
  for (const { text, lines: drawn } of labels) {
    const past = Math.max(...drawn.map((r) => Math.max(stage.left - r.left, r.right - stage.right, stage.top - r.top, r.bottom - stage.bottom)));
    if (past > 1) faults.push(`“${text}” is ${Math.round(past)} px past the board`);
  }
  const meet = (a: DOMRect, b: DOMRect) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
  const front = labels.filter((l) => l.front);
  front.forEach((a, i) => front.slice(i + 1).forEach((b) => {
    if (a.lines.some((ra) => b.lines.some((rb) => meet(ra, rb)))) faults.push(`“${a.text}” overlaps “${b.text}”`);
  }));
  return faults;
};

test('at 100, 200 and 300 % the board’s labels stay inside it and those along its front edge apart', async ({ page }) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await enterDemo(page);
  await page.keyboard.press('Control+1');
  await page.getByRole('tab', { name: 'Road ahead' }).click();
  const stage = page.getByRole('group', { name: 'Road ahead, as a picture' });
  await expect(stage).toHaveAttribute('aria-busy', 'false');
  await expect(stage.locator('.road-label.total-head')).toHaveText('Your time, per row');
  for (const zoom of [1, 2, 3]) {
    await page.setViewportSize({ width: Math.floor(1280 / zoom), height: Math.floor(793 / zoom) });
    // The labels follow the board as it fits the new size, a frame later.
    await expect.poll(() => page.evaluate(labelFaults), { message: `at ${zoom * 100} %` }).toEqual([]);
    await page.locator('.road-key').scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${SCREENSHOTS}/road-board-${zoom * 100}.png` });
  }
});
