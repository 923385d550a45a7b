import type { Page } from '@playwright/test';
import type { NativeResult } from '../src/bridge/native';
import { emitNative, expect, test } from './fixtures';
import { ok, signedInShell } from './mockBridge';

const TRANSCRIPT = 'portal_api GET /agents/ag_1/proxy/transcript';
const transcript = (count: number) =>
  ok(Array.from({ length: count }, (_, i) => ({
    id: `m${i}`, role: i % 2 ? 'assistant' : 'user', channel: 'web', created_at: 1_780_000_000 + i * 60,
    text: `Message ${i}. ${'A line about the plans for the week, to read at leisure. '.repeat(3)}`,
  })));

const answer = (page: Page, name: string, result: NativeResult) =>
  page.evaluate(([n, r]) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer(n, r), [name, result] as const);
const event = (page: Page, body: Record<string, unknown>) => emitNative(page, 'agent-event', { agent_id: 'ag_1', event: { conversation: null, ...body } });

/**
 * Where the conversation's view stands: how far above its end, and the message at its top (the
 * first reaching into the view) with how far below the view's top that message starts.
 */
function where(page: Page, label?: string) {
  return page.evaluate((named) => {
    const scrolls = (el: Element | null): el is HTMLElement =>
      el instanceof HTMLElement && el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY);
    const box = [document.querySelector('.messages'), document.querySelector('.conversation-scroll')].find(scrolls)!;
    const top = box.getBoundingClientRect().top;
    const messages = [...document.querySelectorAll('.msg')];
    const read = messages.find((m) => (named ? m.textContent?.includes(`${named}.`) : m.getBoundingClientRect().bottom > top))!;
    const padding = parseFloat(getComputedStyle(document.querySelector('.messages')!).paddingBottom) || 0;
    return {
      fromEnd: box.scrollHeight - box.scrollTop - box.clientHeight - padding,
      reading: /Message \d+/.exec(read.textContent ?? '')![0],
      offset: read.getBoundingClientRect().top - top,
    };
  }, label);
}

async function scrollUp(page: Page, by: number) {
  // Over the messages, in the tall layout and the short one alike.
  const { x, y, width, height } = (await page.locator('.conversation').boundingBox())!;
  await page.mouse.move(x + width / 2, y + height * 0.4);
  await page.mouse.wheel(0, -by);
}

test.describe('the conversation stays where the person scrolled', () => {
  test.use({ native: { ...signedInShell(), [TRANSCRIPT]: transcript(30) } });

  for (const [width, height] of [[1280, 820], [960, 520]]) {
    test(`steps and a reply arriving leave the view where it was, with a mark: ${width}×${height}`, async ({ page }) => {
      await page.setViewportSize({ width, height });
      await page.goto('/');
      await expect(page.getByText('Message 29.')).toBeInViewport();
      await scrollUp(page, 400);
      await expect.poll(async () => (await where(page)).fromEnd).toBeGreaterThan(150);
      const before = await where(page);

      await event(page, { kind: 'agent.working', steps: ['web_search'] });
      await expect(page.locator('.msg.working')).toBeAttached();
      await answer(page, TRANSCRIPT, transcript(32));
      await event(page, { kind: 'agent.working', steps: [] });
      await expect(page.getByText('Message 31.')).toBeAttached();
      await expect(page.locator('.msg.working')).toHaveCount(0);

      const after = await where(page, before.reading);
      expect(Math.abs(after.offset - before.offset)).toBeLessThanOrEqual(2);
      // Pressed from the keyboard, the mark leaves the keyboard with the messages, not the page's top.
      const mark = page.getByRole('button', { name: 'New messages below' });
      await mark.focus();
      await page.keyboard.press('Enter');
      await expect(page.getByText('Message 31.')).toBeInViewport();
      await expect(mark).toHaveCount(0);
      await expect(page.locator('.messages')).toBeFocused();
    });
  }

  test('the first scroll up after new messages at the end is the person’s', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByText('Message 29.')).toBeInViewport();
    await answer(page, TRANSCRIPT, transcript(32));
    await event(page, { kind: 'message.in', channel: 'whatsapp' });
    // At the end, the end stays in view as messages arrive.
    await expect(page.getByText('Message 31.')).toBeInViewport();
    await scrollUp(page, 200);
    await expect.poll(async () => (await where(page)).fromEnd).toBeGreaterThan(100);
  });

  test('reading above the end, the short layout keeps the message being read in its place', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByText('Message 29.')).toBeInViewport();
    await scrollUp(page, 300);
    await expect.poll(async () => (await where(page)).fromEnd).toBeGreaterThan(150);
    const before = await where(page);
    await page.setViewportSize({ width: 1280, height: 500 });
    await expect(page.locator('.conversation-scroll')).toHaveCSS('overflow-y', 'auto');
    await expect.poll(async () => Math.abs((await where(page, before.reading)).offset - before.offset)).toBeLessThanOrEqual(2);
  });
});
