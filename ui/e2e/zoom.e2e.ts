import type { Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

// 200 % zoom in a 1280 × 820 window leaves the page 640 × 410 CSS pixels at twice the density.
test.use({ viewport: { width: 640, height: 410 }, deviceScaleFactor: 2 });

const PLACES = [
  'Today', 'Road ahead', 'Chat', 'Work', 'Commitments', 'Running', 'Scheduled', 'Goals', 'Projects', 'Library',
  'Documents', 'Dashboards', 'Files', 'Apps', 'Code', 'Assistant', 'What it knows', 'Connections', 'Businesses',
  'Routines', 'Help', 'Settings', 'Organisation',
];

/**
 * Content the zoom cut: the page scrolling sideways, a box clipping text it has no ellipsis for, a
 * text squeezed to a few letters a line, or the place's own column narrower than a phone's.
 */
const cutContent = (page: Page) => page.evaluate(() => {
  const found: string[] = [];
  const name = (el: Element) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} “${(el.textContent ?? '').trim().slice(0, 30)}”`;
  const root = document.scrollingElement!;
  if (root.scrollWidth > innerWidth + 1) found.push(`the page scrolls sideways (${root.scrollWidth} px)`);
  for (const el of document.querySelectorAll<HTMLElement>('body *')) {
    if (el.closest('[aria-hidden="true"], .cm-editor, canvas, svg, pre, code, table')) continue;
    const style = getComputedStyle(el);
    // Hidden, or shown to screen readers only.
    if (style.display === 'none' || style.visibility === 'hidden' || el.getClientRects().length === 0 || el.clientWidth <= 2) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent ?? '').join('').trim();
    const clips = style.overflowX === 'hidden' || style.overflowX === 'clip';
    if (clips && own && style.textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1) found.push(`${name(el)} is cut at its side`);
    const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.3;
    if (own.length >= 12 && el.clientWidth < parseFloat(style.fontSize) * 4
      && el.getBoundingClientRect().height > lineHeight * 3) found.push(`${name(el)} is squeezed to ${el.clientWidth} px`);
  }
  const main = document.querySelector<HTMLElement>('main');
  if (main && main.getBoundingClientRect().width < 300) found.push(`the place's column is ${Math.round(main.getBoundingClientRect().width)} px wide`);
  return found;
});

test('at 200 % every place keeps its content', async ({ page }) => {
  await enterDemo(page);
  const found: string[] = [];
  for (const place of PLACES) {
    await page.keyboard.press('Control+K');
    await page.getByPlaceholder('Search, or jump to…').fill(place);
    await page.getByRole('option', { name: new RegExp(`^${place}`) }).first().click();
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(page.locator('[aria-busy="true"]')).toHaveCount(0);
    // Today's widest lines, the ideas with their three actions, arrive after the rest of the place.
    if (place === 'Today') await expect(page.getByText(/^An idea from/).first()).toBeVisible();
    found.push(...(await cutContent(page)).map((f) => `${place}: ${f}`));
  }
  expect(found).toEqual([]);
});
